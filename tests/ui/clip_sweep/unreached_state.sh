#!/usr/bin/env bash
# The screenshot tool against a service whose node configuration always
# fails: the walk's "home/connected" state never comes, so the run must end
# with exit status 3, name the state and what was missing, and print the end
# of the client's log (which says why) before its temporary HOME goes.
#
#   unreached_state.sh PATH_TO_corvane-screenshots
set -uo pipefail
TOOL="$1"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/corvane-unreached-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$WORK/err" >&2; exit 1; }

# Slow enough that the connecting state is seen; then the service fails.
FAULT='{"path":"/vpn/node/config/v5","status":500,"delayMs":5000,"count":100}'
"$TOOL" --check --lang en --walk home --sim-fault "$FAULT" >"$WORK/out" 2>"$WORK/err"
status=$?
[ "$status" -eq 3 ] || fail "exit status $status, expected 3"
grep -q "en · home/connected: state not reached: the connection is .*, expected connected" "$WORK/err" ||
  fail "the unreached state is not named"
grep -q -- "----- last lines of .*/log/app.log -----" "$WORK/err" || fail "no end of the client's log"
grep -q "Failed to start VPN" "$WORK/err" || fail "the log's end does not say why"
# The states before it were reached and checked.
grep -q "home/connecting" "$WORK/err" && fail "the connecting state was not reached"
echo "the walk stopped at home/connected and printed the end of the client's log"
