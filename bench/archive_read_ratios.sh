#!/usr/bin/env bash
# The archive's read path beside the logs' own: csv and json --archive of a
# whole SQLite archive against csv and json of the log that holds the same
# records, medians of several runs taken in turns, on one thread and on two
# (the default). Two archives are measured, made once and kept out of the
# source tree:
#
# - plain: `quorvex-loggen large --bytes 300M` (1,902,014 records), imported
#   by `quorvex-cli archive import`: one station, one reception a frame;
# - hard: `hard_archive_maker` (500,000 records): frames of 108 to 1,021
#   bytes with other kinds' frames of 3 to 107 bytes between, each heard by
#   one to eight of 40 stations, some twice, stored station after station;
# - newest: the same, each station's receptions stored newest first, as
#   SatNOGS exports come, so the frames' ids run against their times.
#
# Before the runs, each archive's csv output is compared with its log's
# (they must be the same bytes) and json's without the stations.
#
#   bench/archive_read_ratios.sh [--cli PATH] [--maker PATH] [--loggen PATH]
#                                [--folder DIR] [--archives plain|hard|newest] [--runs N]
#
# Wall time is printed beside CPU time (user + system); on a machine shared
# with other work the CPU time is the steadier figure.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/quorvex-cli
maker=$here/build/bin/hard_archive_maker
loggen=$here/build/bin/quorvex-loggen
folder=$here/build
kinds="plain hard newest"
runs=7
usage="usage: $0 [--cli PATH] [--maker PATH] [--loggen PATH] [--folder DIR] [--archives plain|hard|newest] [--runs N]"
while [ $# -gt 0 ]; do
  case $1 in
    --cli) cli=$2; shift 2 ;;
    --maker) maker=$2; shift 2 ;;
    --loggen) loggen=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --archives)
      case $2 in plain|hard|newest) kinds=$2 ;; *) echo "$usage" >&2; exit 2 ;; esac
      shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

timing=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$timing" "$scratch"' EXIT

. "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

# Runs the log's command and the archive's in turn, $runs times; prints the
# medians of their wall and CPU seconds and of the wall ratio taken run by run.
measure() {
  local logWalls=() logCpus=() walls=() cpus=() ratios=() logWall logCpu wall cpu
  for _ in $(seq "$runs"); do
    read -r logWall logCpu < <(run_once "$cli" "$@" "$log")
    read -r wall cpu < <(run_once "$cli" "$@" --archive "$archive")
    logWalls+=("$logWall") logCpus+=("$logCpu") walls+=("$wall") cpus+=("$cpu")
    ratios+=("$(echo "$wall / $logWall" | bc -l)")
  done
  echo "$(printf '%s\n' "${logWalls[@]}" | median) $(printf '%s\n' "${logCpus[@]}" | median)" \
    "$(printf '%s\n' "${walls[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

for kind in $kinds; do
  log=$folder/archive-read-$kind.kss
  archive=$folder/archive-read-$kind.sqlite
  if [ ! -f "$archive" ]; then
    echo "making $archive" >&2
    rm -f "$log" "$archive" "$archive-wal" "$archive-shm"
    if [ "$kind" = plain ]; then
      "$loggen" large --bytes 300M --seed 7 -o "$log" >&2
      "$cli" archive import "$archive" "$log" >&2
    elif [ "$kind" = hard ]; then
      "$maker" --frames 500000 --seed 7 "$log" "$archive" >&2
    else
      "$maker" --frames 500000 --seed 7 --newest-first "$log" "$archive" >&2
    fi
  fi
  cat "$log" "$archive" > /dev/null  # into the page cache

  "$cli" csv -o "$scratch/log.csv" "$log"
  "$cli" csv --archive "$archive" -o "$scratch/archive.csv"
  cmp -s "$scratch/log.csv" "$scratch/archive.csv" || { echo "csv --archive differs from csv of the log" >&2; exit 1; }
  "$cli" json -o "$scratch/log.jsonl" "$log"
  "$cli" json --archive "$archive" -o "$scratch/archive.jsonl"
  sed 's/,"stations":\[[^]]*\]}$/}/' "$scratch/archive.jsonl" | cmp -s - "$scratch/log.jsonl" ||
    { echo "json --archive differs from json of the log" >&2; exit 1; }
  records=$(($(wc -l < "$scratch/log.jsonl")))
  rm -f "$scratch"/*

  echo "$kind: $archive ($(stat -c %s "$archive") bytes, $records records), $runs runs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-28s %9s %9s %9s %9s %8s\n' command "log wall" "log cpu" "arch wall" "arch cpu" "x wall"
  for command in "csv" "json"; do
    for threads in 1 2; do
      read -r logWall logCpu wall cpu ratio < <(measure "$command" -o /dev/null --threads "$threads")
      printf '%-28s %9.3f %9.2f %9.3f %9.2f %8.2f\n' "$command --threads $threads" \
        "$logWall" "$logCpu" "$wall" "$cpu" "$ratio"
    done
  done
done
