# shellcheck shell=bash
# Shared by bench/run and bench/ablate (sourced, not run): the inputs both
# time, and how one command is timed.

# Makes the inputs in the current folder:
#   map1.raw   1 MiB raw map, material codes 0 to 15 at random, as BF1942
#              maps hold them
#   map64.raw  64 MiB raw map of the same kind (map1.raw is its first MiB)
#   map.bmp    4096 x 4096, 24 bits, bottom-up, no palette: 54 header bytes
#              and 48 MiB of random pixels
make_inputs() {
  local codes16='\000-\017' w=4096 pixels
  for _ in 1 2 3 4; do codes16="$codes16$codes16"; done  # 16 copies cover 256 bytes
  head -c 67108864 /dev/urandom | tr '\000-\377' "$codes16" >map64.raw
  head -c 1048576 map64.raw >map1.raw
  pixels=$((w * w * 3))
  {
    printf 'BM'; le32 $((54 + pixels)); le32 0; le32 54
    le32 40; le32 $w; le32 $w; printf '\x01\x00\x18\x00'; le32 0; le32 $pixels
    le32 2835; le32 2835; le32 0; le32 0
    head -c $pixels /dev/urandom
  } >map.bmp
}
# A number as 4 little-endian bytes.
le32() { printf '%b' "$(printf '\\0%03o' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }

# Microseconds taken by one command (the command, its source, its
# destination, and any further arguments); the destination is removed
# beforehand, and the file system is settled with sync outside the timed
# span.  Without it, whatever the command before left unwritten (a peer's
# cached copy, the removal of the old destination) is written during the
# next command that flushes, and is counted as its time.
elapsed_us() {
  rm -f "$3"
  sync
  local t0=${EPOCHREALTIME/[.,]/}
  "$@"
  local t1=${EPOCHREALTIME/[.,]/}
  echo $((t1 - t0))
}

# The 1-minute load average, or "unknown".
load1() { cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown; }
