#!/usr/bin/env bash
# quorvex-cli plot of generated 1 GB logs: medians of several runs of wall
# time, CPU time (user + system) and the process's peak resident memory
# (/usr/bin/time -v), with the window's two parameters (Battery Volt, Battery
# Temp) and with three (Battery Volt, -Y Temp, RX RSSI), for a log of
# realistic values and one whose values spread over each field's whole raw
# range (about every other frame with an escape). Logs this script
# generates are removed when it ends; logs given with --log are kept.
#
#   bench/plot_1g.sh [--cli PATH] [--loggen PATH] [--log PATH]
#                    [--full-range-log PATH] [--runs N]
#
# On a machine shared with other work the CPU time is the steadier figure.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/quorvex-cli
loggen=$here/build/bin/quorvex-loggen
realistic_log=
full_range_log=
runs=5
usage="usage: $0 [--cli PATH] [--loggen PATH] [--log PATH] [--full-range-log PATH] [--runs N]"
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift 2 ;;
    --loggen) loggen=$2; shift 2 ;;
    --log) realistic_log=$2; shift 2 ;;
    --full-range-log) full_range_log=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-plot-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -z "$realistic_log" ]; then
  realistic_log=$work/realistic.kss
  "$loggen" large --bytes 1G --seed 7 --values realistic -o "$realistic_log" >&2
fi
if [ -z "$full_range_log" ]; then
  full_range_log=$work/full-range.kss
  "$loggen" large --bytes 1G --seed 7 --values full-range -o "$full_range_log" >&2
fi

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Runs quorvex-cli plot $runs times; prints the medians of wall seconds, CPU
# seconds and peak resident MB.
measure() {
  local walls=() cpus=() rss=() report=$work/time.txt
  for _ in $(seq "$runs"); do
    /usr/bin/time -v -o "$report" "$cli" plot "$@" -o "$work/plot.png" > /dev/null 2>&1
    walls+=("$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$report")")
    cpus+=("$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$report")")
    rss+=("$(awk -F': ' '/Maximum resident/ {print $2 / 1024}' "$report")")
  done
  echo "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${rss[@]}" | median)"
}

two=("--param=Battery Volt" "--param=Battery Temp")
three=("--param=Battery Volt" "--param=-Y Temp" "--param=RX RSSI")
for log in "$realistic_log" "$full_range_log"; do
  cat "$log" > /dev/null  # into the page cache
  echo "$log ($(stat -c %s "$log") bytes), $runs runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-12s %9s %9s %12s\n' parameters "wall s" "cpu s" "peak RSS MB"
  read -r wall cpu rss < <(measure "${two[@]}" -- "$log")
  printf '%-12s %9.2f %9.2f %12.0f\n' two "$wall" "$cpu" "$rss"
  read -r wall cpu rss < <(measure "${three[@]}" -- "$log")
  printf '%-12s %9.2f %9.2f %12.0f\n' three "$wall" "$cpu" "$rss"
done
