#!/usr/bin/env bash
# Start-up of quorvex-cli: CPU time (user + system, perf's task-clock) and
# wall time of one run of `info` on an empty log and of `--version`, beside
# `wc -l` on the same log, means of many runs; and the libraries each loads
# at its start (ldd). push and archives on a PostgreSQL server load their
# modules only when they run, so they do not count here.
#
#   bench/cli_startup.sh [--cli PATH] [--runs N]
#
# Needs perf (Debian: linux-perf). On a machine shared with other work the
# CPU time is the steadier figure; say the load average with the figures.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/quorvex-cli
runs=300
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: $0 [--cli PATH] [--runs N]" >&2; exit 2 ;;
  esac
done
command -v perf >/dev/null 2>&1 || { echo "$0: perf is missing (apt-get install linux-perf)" >&2; exit 1; }

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
: > "$folder/empty.kss"

# Prints the mean CPU milliseconds and wall milliseconds of "$@" over $runs runs.
measure() {
  perf stat -x, -r "$runs" -e task-clock -o "$folder/stat" "$@" > /dev/null 2>&1
  local start end
  start=$EPOCHREALTIME
  for ((i = 0; i < runs; ++i)); do "$@" > /dev/null 2>&1; done
  end=$EPOCHREALTIME
  awk -F, -v start="$start" -v end="$end" -v runs="$runs" \
    '$3 == "task-clock" {printf "%8.2f ms CPU  %8.2f ms wall", $1, (end - start) * 1000 / runs}' \
    "$folder/stat"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $runs runs each"
printf '%-40s %s  %s\n' "command" "mean per run" "libraries"
libraries=$(ldd "$cli" | wc -l)
printf '%-40s %s  %s\n' "quorvex-cli info EMPTY" "$(measure "$cli" info "$folder/empty.kss")" \
  "$libraries"
printf '%-40s %s  %s\n' "quorvex-cli --version" "$(measure "$cli" --version)" "$libraries"
printf '%-40s %s\n' "wc -l EMPTY" "$(measure wc -l "$folder/empty.kss")"
