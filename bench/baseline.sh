#!/usr/bin/env bash
# Builds the benchmarks of an earlier commit (by default e19920b, before the
# stream readers moved to simdjson and the run's line hand-off was reworked)
# into build/baseline/<commit>, so a benchmark can print the old figure beside
# the new one in one run. Prints the directory holding the built benchmarks.
#   bench/baseline.sh [commit]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=$(git rev-parse --short "${1:-e19920b}")
dir=$PWD/build/baseline/$rev
if [ ! -f "$dir/src/CMakeLists.txt" ]; then
  mkdir -p "$dir/src"
  git archive "$rev" | tar -x -C "$dir/src"
fi
# The latency benchmark measures the old runtime the way the current one does.
cp bench/run_latency_bench.cpp "$dir/src/bench/"
cmake -S "$dir/src" -B "$dir/build" -G Ninja -DVOSTREL_PROFILE=local -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVOSTREL_BUILD_SHELL=OFF -DVOSTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir/build" -j4 --target parse_stream_line_bench claude_stream_bench run_latency_bench >&2
echo "$dir/build/bench"
