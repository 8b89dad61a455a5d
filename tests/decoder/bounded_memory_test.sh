#!/bin/sh
# bounded_memory_test.sh QUORVEX_CLI
#
# One FEND followed by several hundred megabytes without another: the decoder
# keeps a frame's first 512 bytes and counts the rest, so reading it through
# a pipe, or from a file, stays within a small address-space limit. The frame is a telemetry
# frame whose body mixes escape pairs and plain bytes, so escapes are split
# by the reader's reads.
set -eu
cli=$1
blocks=400            # of 768 KiB each: 300 MiB
headroom_mib=64       # above what the program needs to start at all

# The sanitizers reserve terabytes of address space; a limit means nothing there.
if grep -q __asan_init "$cli" 2>/dev/null; then
  echo "skipped: sanitizer build"
  exit 77
fi

# The program's own start (its libraries mapped) sets the base of the limit.
base_mib=16
while ! prlimit --as=$((base_mib * 1024 * 1024)) -- "$cli" --version >/dev/null 2>&1; do
  base_mib=$((base_mib + 8))
  [ $base_mib -le 1024 ] || { echo "FAIL: does not start within 1 GiB"; exit 1; }
done
limit_mib=$((base_mib + headroom_mib))

# 6 bytes doubled 17 times: 768 KiB of FESC TFESC, A, FESC TFEND, B.
block=$(printf '\333\335A\333\334B')
i=0
while [ $i -lt 17 ]; do block=$block$block; i=$((i + 1)); done

# The log: one FEND, then one frame of $blocks blocks without another.
write_log() {
  printf '\300\000\242\242\152\260\262\264\340'
  i=0
  while [ $i -lt $blocks ]; do printf '%s' "$block"; i=$((i + 1)); done
}

expected_bytes=$((9 + blocks * 786432))
check() {  # check WHAT STATUS OUTPUT
  printf '%s\n' "$3"
  [ "$2" -eq 0 ] || { echo "FAIL ($1): exit status $2"; exit 1; }
  printf '%s\n' "$3" | grep -Eq "^  bytes +$expected_bytes\$" || { echo "FAIL ($1): not $expected_bytes bytes"; exit 1; }
  printf '%s\n' "$3" | grep -Eq '^  frames +1$' || { echo "FAIL ($1): not one frame"; exit 1; }
  printf '%s\n' "$3" | grep -Eq '^  records +1$' || { echo "FAIL ($1): not one record"; exit 1; }
}

status=0
out=$(write_log | prlimit --as=$((limit_mib * 1024 * 1024)) -- "$cli" info /dev/stdin) || status=$?
check pipe $status "$out"
echo "a frame of $((blocks * 3 / 4)) MiB read from a pipe within $limit_mib MiB of address space"

# The same log as a regular file, read through mapped windows that are let
# go one after the other; and with room for no window at all, where reading
# falls back to the buffer.
log=$(mktemp "${TMPDIR:-/tmp}/bounded-memory-XXXXXX.kss")
trap 'rm -f "$log"' EXIT
write_log > "$log"
for headroom in $headroom_mib 4; do
  status=0
  out=$(prlimit --as=$(((base_mib + headroom) * 1024 * 1024)) -- "$cli" info --threads 1 "$log") || status=$?
  check "file, $headroom MiB" $status "$out"
  echo "the same frame read from a file within $((base_mib + headroom)) MiB of address space"
done
