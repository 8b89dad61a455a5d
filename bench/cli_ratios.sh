#!/usr/bin/env bash
# Throughput of quorvex-cli on generated 1 GB logs beside `wc -l` on the same
# file: medians of several runs of info, csv and json, each on one thread and
# on two (the default), as ratios to wc -l run just before each run. Two logs
# are measured: passes of realistic, slowly changing values, whose frames
# seldom hold an escape, and passes whose values spread over each field's
# whole raw range, about every other frame with an escape and every value
# text a different one. The logs are generated once and kept out of the
# source tree.
#
#   bench/cli_ratios.sh [--cli PATH] [--loggen PATH] [--log PATH]
#                       [--full-range-log PATH] [--values KIND] [--runs N] [--threads N]
#
# --values realistic or full-range measures only that log; --threads N runs
# each command only with that many threads.
#
# Wall time is printed beside CPU time (user + system); on a machine shared
# with other work the CPU time is the steadier figure.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/quorvex-cli
loggen=$here/build/bin/quorvex-loggen
realistic_log=$here/build/bench-1g.kss
full_range_log=$here/build/bench-1g-full-range.kss
kinds="realistic full-range"
runs=7
thread_counts="1 2"
usage="usage: $0 [--cli PATH] [--loggen PATH] [--log PATH] [--full-range-log PATH] [--values realistic|full-range] [--runs N] [--threads N]"
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift 2 ;;
    --loggen) loggen=$2; shift 2 ;;
    --log) realistic_log=$2; shift 2 ;;
    --full-range-log) full_range_log=$2; shift 2 ;;
    --values)
      case $2 in realistic|full-range) kinds=$2 ;; *) echo "$usage" >&2; exit 2 ;; esac
      shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --threads) thread_counts=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

timing=$(mktemp)
trap 'rm -f "$timing"' EXIT

. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

# Runs wc -l and "$@" in turn, $runs times, so that both see the machine as it
# is at that moment; prints the medians of the command's wall and CPU
# seconds, of wc's wall seconds and of the two ratios taken run by run.
measure() {
  local walls=() cpus=() wcs=() ratios=() cpuRatios=() wall cpu wcWall wcCpu
  for _ in $(seq "$runs"); do
    read -r wcWall wcCpu < <(run_once wc -l "$log")
    read -r wall cpu < <(run_once "$@")
    walls+=("$wall") cpus+=("$cpu") wcs+=("$wcWall")
    ratios+=("$(echo "$wall / $wcWall" | bc -l)")
    cpuRatios+=("$(echo "$cpu / $wcCpu" | bc -l)")
  done
  echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${wcs[@]}" | median) $(printf '%s\n' "${ratios[@]}" | median)" \
    "$(printf '%s\n' "${cpuRatios[@]}" | median)"
}

for kind in $kinds; do
  log=$realistic_log
  [ "$kind" = full-range ] && log=$full_range_log
  if [ ! -f "$log" ]; then
    echo "generating $log" >&2
    "$loggen" large --bytes 1G --seed 7 --values "$kind" -o "$log"
  fi
  cat "$log" > /dev/null  # into the page cache

  echo "$kind values: $log ($(stat -c %s "$log") bytes), $runs runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-28s %9s %9s %9s %8s %8s\n' command "wall s" "cpu s" "wc -l s" "x wall" "x cpu"
  for command in "info" "csv -o /dev/null" "json"; do
    # An older build without --threads on a command runs it once as it is.
    counts=$thread_counts
    # shellcheck disable=SC2086
    "$cli" ${command%% *} --help | grep -q -- --threads || counts=default
    for threads in $counts; do
      arguments=(--threads "$threads")
      [ "$threads" = default ] && arguments=()
      # shellcheck disable=SC2086
      read -r wall cpu wcWall ratio cpuRatio < <(measure "$cli" $command "${arguments[@]}" "$log")
      printf '%-28s %9.3f %9.2f %9.3f %8.2f %8.2f\n' "$command ${arguments[*]}" \
        "$wall" "$cpu" "$wcWall" "$ratio" "$cpuRatio"
    done
  done
done
