#!/usr/bin/env bash
# Runs each stream benchmark twice in one go: built from e19920b (the figures
# before the stream work; see bench/baseline.sh) and from the build at hand,
# with the load average before and after. Each benchmark prints its anchor (nlohmann, curl -N, Node.js) too.
#   bench/compare.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
new=${1:-build/test}/bench
old=$(bench/baseline.sh)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for b in parse_stream_line_bench claude_stream_bench run_latency_bench; do
  echo "=== $b, before (e19920b)"
  "$old/$b"
  echo "=== $b, now"
  "$new/$b"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
