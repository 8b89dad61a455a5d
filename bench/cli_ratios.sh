#!/usr/bin/env bash
# Throughput of quorvex-cli on a generated 1 GB log beside `wc -l` on the same
# file: medians of several runs of info, csv and json, each on one thread and
# on two (the default), as ratios to wc -l. The log is generated once and
# kept out of the source tree.
#
#   bench/cli_ratios.sh [--cli PATH] [--log PATH] [--runs N] [--threads N]
#
# --threads N runs each command only with that many threads.
#
# Wall time is printed beside CPU time (user + system); on a machine shared
# with other work the CPU time is the steadier figure.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/quorvex-cli
loggen=$here/build/bin/quorvex-loggen
log=$here/build/bench-1g.kss
runs=7
thread_counts="1 2"
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) thread_counts=$2; shift 2 ;;
    *) echo "usage: $0 [--cli PATH] [--log PATH] [--runs N] [--threads N]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$log" ]; then
  echo "generating $log" >&2
  "$loggen" large --bytes 1G --seed 7 -o "$log"
fi
cat "$log" > /dev/null  # into the page cache

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

# Runs "$@" $runs times; prints the median wall and CPU seconds.
measure() {
  local walls=() cpus=() out
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$timing" -f "%e %U %S" "$@" > /dev/null 2>&1 || true
    out=$(tail -1 "$timing")
    walls+=("$(echo "$out" | awk '{print $1}')")
    cpus+=("$(echo "$out" | awk '{print $2 + $3}')")
  done
  local wall cpu
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  echo "$wall $cpu"
}

echo "log: $log ($(stat -c %s "$log") bytes), $runs runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
read -r wcWall wcCpu < <(measure wc -l "$log")
printf '%-28s %8s s wall %8s s cpu\n' "wc -l" "$wcWall" "$wcCpu"
for command in "info" "csv -o /dev/null" "json"; do
  for threads in $thread_counts; do
    # shellcheck disable=SC2086
    read -r wall cpu < <(measure "$cli" $command --threads "$threads" "$log")
    printf '%-28s %8s s wall %8s s cpu   %6.2fx wall %6.2fx cpu\n' "$command --threads $threads" \
      "$wall" "$cpu" "$(echo "$wall / $wcWall" | bc -l)" "$(echo "$cpu / $wcCpu" | bc -l)"
  done
done
