#!/usr/bin/env bash
# Median time of the Clash config patch in C++ (transformConfig) and in Python
# on the same ~2 MB input, and their ratio.
#   bench/config_transformer/run.sh [build-dir]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
bin="$build/bin/bench_config_transformer"
reps="${REPS:-15}"
if [[ ! -x "$bin" ]]; then
    echo "error: $bin not found; build it with: cmake --build $build --target bench_config_transformer" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin" --write-clash-config="$work/clash.json" >/dev/null
"$bin" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_format=json --benchmark_out="$work/cpp.json" --benchmark_out_format=json >/dev/null
python3 "$here/compare.py" "$work/clash.json" --runs "$reps" >"$work/py.txt"

python3 - "$work/cpp.json" "$work/py.txt" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
medians = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") == "median":
        assert b["time_unit"] == "ms", b["time_unit"]
        medians[b["run_name"]] = b["real_time"]
py = None
for line in open(sys.argv[2]):
    if line.startswith("python_median_ms"):
        py = float(line.split()[1])
cpp = medians.get("BM_TransformClash2MB/real_time")
sb = medians.get("BM_TransformSingBoxLarge/real_time")
if cpp is None or py is None:
    sys.exit("error: a median is missing from the benchmark output")
print("clash ~2MB   C++ transformConfig median: %8.2f ms" % cpp)
print("clash ~2MB   Python json patch median:   %8.2f ms" % py)
print("ratio C++/Python:                        %8.2f" % (cpp / py))
if sb is not None:
    print("sing-box     C++ transformConfig median: %8.2f ms" % sb)
PY
