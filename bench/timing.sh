# The timing the ratio scripts share; sourced, with $timing naming a
# scratch file of the caller's.

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Runs "$@" once; prints its wall seconds (to the microsecond) and its CPU
# seconds (user + system).
run_once() {
  local start end
  start=$EPOCHREALTIME
  /usr/bin/time -o "$timing" -f "%U %S" "$@" > /dev/null 2>&1 || true
  end=$EPOCHREALTIME
  echo "$start $end $(tail -1 "$timing")" | awk '{printf "%.6f %.2f\n", $2 - $1, $3 + $4}'
}
