#!/usr/bin/env bash
# The .deb as a user gets it: built with CPack from this build folder,
# checked by Debian's own tools (lintian, desktop-file-validate), unpacked
# into a temporary root with dpkg -x, checked for the files a desktop needs,
# and its client started offscreen from there until it logs "app start",
# with the libraries it loaded coming from the package.
#
#   check_installed_package.sh BUILD_DIR
# Exit status 77 (skipped) only when dpkg-deb is missing.
set -euo pipefail
BUILD_DIR="$1"
command -v dpkg-deb >/dev/null || { echo "dpkg-deb missing: skipped"; exit 77; }
command -v cpack >/dev/null || { echo "cpack missing"; exit 1; }
for tool in lintian desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "$tool missing: run scripts/setup"; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/corvane-package-XXXXXX")"
CLIENT_PID=""
cleanup() {
  if [ -n "$CLIENT_PID" ] && kill -0 "$CLIENT_PID" 2>/dev/null; then
    kill -TERM "$CLIENT_PID" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$CLIENT_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$CLIENT_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Its own package folder: nothing of a scripts/package run is touched.
(cd "$BUILD_DIR" && cpack -G DEB -B "$WORK/out" >"$WORK/cpack.log" 2>&1) ||
  { cat "$WORK/cpack.log" >&2; fail "cpack could not build the package"; }
DEB="$(ls "$WORK"/out/corvane_*.deb)"
echo "package: $(basename "$DEB") ($(du -h "$DEB" | cut -f1))"

# Debian's package checker: no error and no warning. Its informational
# notes (hardening hints and the like) are not failures.
LINTIAN=(lintian --fail-on error,warning --display-level ">=warning")
# CI runs as root, where lintian runs only when told it may.
[ "$(id -u)" -ne 0 ] || LINTIAN+=(--allow-root)
if ! "${LINTIAN[@]}" "$DEB" >"$WORK/lintian.out" 2>&1 || grep -q '^[EW]: ' "$WORK/lintian.out"; then
  cat "$WORK/lintian.out" >&2
  fail "lintian finds errors or warnings in the package"
fi
echo "lintian: no error, no warning"

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
# The desktop entry as the package installs it: not a single remark, hints
# included.
DESKTOP="$ROOT/usr/share/applications/com.corvane.Corvane.desktop"
if [ -e "$DESKTOP" ]; then
  desktop-file-validate "$DESKTOP" >"$WORK/desktop.out" 2>&1 || true
  if [ -s "$WORK/desktop.out" ]; then
    cat "$WORK/desktop.out" >&2
    fail "desktop-file-validate finds fault with the desktop entry"
  fi
fi
for f in usr/lib/corvane/Corvane usr/lib/corvane/libApp.so usr/lib/corvane/libclash_ffi.so \
         usr/lib/corvane/clash-rs usr/lib/corvane/corvane-helper \
         usr/lib/systemd/system/corvane-helper.service \
         usr/share/applications/com.corvane.Corvane.desktop \
         usr/share/metainfo/com.corvane.Corvane.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/com.corvane.Corvane.svg \
         usr/share/doc/corvane/copyright usr/share/doc/corvane/changelog.gz \
         usr/share/man/man1/corvane.1.gz; do
  [ -e "$ROOT/$f" ] || fail "$f is not in the package"
done
# Built only where Qt WebEngine is found; then the package carries it too.
if [ -e "$BUILD_DIR/bin/libcorvane_websignin.so" ]; then
  [ -e "$ROOT/usr/lib/corvane/libcorvane_websignin.so" ] || fail "the web sign-in library is not in the package"
fi
for size in 16 24 32 48 64 128 256 512; do
  icon="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/com.corvane.Corvane.png"
  [ -s "$icon" ] || fail "no ${size}x${size} icon"
  # A PNG's width and height sit at bytes 16-23 of its header.
  dims="$(od -An -tu1 -j16 -N8 "$icon" | tr -s ' ' | sed 's/^ //')"
  [ "$dims" = "0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))" ] ||
    fail "the ${size}x${size} icon measures otherwise ($dims)"
done
[ "$(readlink "$ROOT/usr/bin/corvane")" = "../lib/corvane/Corvane" ] || fail "usr/bin/corvane is not a link to the client"
# Installed, never enabled: no wants/ link in the package.
[ -z "$(find "$ROOT" -path '*.wants*' -print -quit)" ] || fail "the helper unit is enabled"
depends="$(dpkg-deb -f "$DEB" Depends)"
for dep in libqt6core6 libqt6qml6 qml6-module-qtquick-controls qt6-qpa-plugins; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done

# Started as a user would, with a private HOME and the service out of reach.
HOME_DIR="$WORK/home"
RUNTIME="$HOME_DIR/Library/Application Support/com.corvane"
mkdir -p "$RUNTIME"
printf '{"serviceBaseUrl":"http://127.0.0.1:9","systemProxyBackend":"none"}\n' >"$RUNTIME/settings.json"
env -i PATH=/usr/bin:/bin HOME="$HOME_DIR" XDG_RUNTIME_DIR="$HOME_DIR" QT_QPA_PLATFORM=offscreen \
  QTWEBENGINE_DISABLE_SANDBOX=1 "$ROOT/usr/bin/corvane" >"$WORK/client.out" 2>&1 &
CLIENT_PID=$!
LOG="$RUNTIME/log/app.log"
for _ in $(seq 900); do
  grep -q "app start" "$LOG" 2>/dev/null && break
  kill -0 "$CLIENT_PID" 2>/dev/null || { cat "$WORK/client.out" >&2; fail "the installed client exited early"; }
  sleep 0.1
done
grep -q "app start" "$LOG" 2>/dev/null || { cat "$WORK/client.out" >&2; fail "no \"app start\" in $LOG"; }
grep -q "$ROOT/usr/lib/corvane/libApp.so" "/proc/$CLIENT_PID/maps" ||
  fail "the client did not load the package's libApp.so"
echo "the installed client started and logged \"app start\""
