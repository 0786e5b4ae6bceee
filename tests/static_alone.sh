#!/bin/sh
# The statically linked program needs nothing from the system it runs on: in
# a root folder that holds only matconv and a map (no /lib, /usr, /proc or
# /dev, so no dynamic loader, shared library, locale or gconv module), it
# converts the map to the same bytes and prints the same trace as a normal
# run, and leaves nothing but its destination.  A named locale in the
# environment changes nothing.  Skipped (status 77) where no chroot can be
# made (root, or a user namespace for anyone else).
#
#   sh static_alone.sh <matconv>
set -eu
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"
matconv=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/alone" "$work/normal"

# Every code, twice over, so the whole table is used.
i=0
while [ $i -lt 256 ]; do printf "\\$(printf '%03o' $i)"; i=$((i + 1)); done > "$work/codes"
cat "$work/codes" "$work/codes" > "$work/normal/map.raw"
cp "$work/normal/map.raw" "$work/alone/map.raw"
cp "$matconv" "$work/alone/matconv"

(cd "$work/normal" && "$matconv" map.raw map.mat > trace)

# chroot runs from the host; once it has changed the root, only the static
# program is started.
status=0
if [ "$(id -u)" = 0 ]; then
    (cd "$work/alone" && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 chroot . /matconv map.raw map.mat > ../trace) || status=$?
elif unshare -r true 2>/dev/null; then
    (cd "$work/alone" && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 unshare -r chroot . /matconv map.raw map.mat > ../trace) ||
        status=$?
else
    skip "no chroot here (not root, and no user namespace with unshare -r)"
fi
[ "$status" -eq 0 ] || { cat "$work/trace"; echo "FAILED: matconv alone ended with status $status"; exit 1; }

cmp "$work/normal/map.mat" "$work/alone/map.mat" || { echo "FAILED: the destination differs"; exit 1; }
cmp "$work/normal/trace" "$work/trace" || { echo "FAILED: the trace differs"; exit 1; }
listing=$(cd "$work/alone" && ls -A | tr '\n' ' ')
[ "$listing" = "map.mat map.raw matconv " ] || { echo "FAILED: the folder holds $listing"; exit 1; }
echo "matconv alone in its root: $(wc -c < "$work/alone/map.mat") bytes, as a normal run"
