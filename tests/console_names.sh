#!/bin/sh
# What a console shows of names outside ASCII, checked under wine: in a
# terminal (a tmux pane) matconv.exe has a console of its own, as after a
# double-click on Windows, and writes its lines there with WriteConsoleW.
# The pane must show the names as typed: the path lines of a run, and the
# lines convert-here.bat prints around a map dropped from a Cyrillic folder.
# A name sent as UTF-8 bytes through the C runtime would show as mojibake
# instead.  Each of these runs waits for a key at its end, which the script
# sends once the last line is there and the run is seen still going.  Runs
# of matconv.exe in the pane with output to a file or input from /dev/null
# must end by themselves, without a key: only a run whose input and output
# are both its console waits.
#
#   console_names.sh <matconv.exe> <convert-here.bat> <command that runs a Windows program...>
#
# Says SKIPPED and ends with status 77 when tmux (Debian: tmux) is missing.
set -eu
# shellcheck source=tests/skip.sh
. "$(dirname "$0")/skip.sh"
exe=$(realpath "$1")
bat=$(realpath "$2")
shift 2

if ! command -v tmux >/dev/null 2>&1; then
  skip "tmux not found (Debian: tmux); the console text of names outside ASCII is not checked"
fi

work=$(mktemp -d)
# A tmux server of this script's own, on its own socket.
socket=matconv-console-$$
t() { tmux -L "$socket" -f /dev/null "$@"; }
trap 't kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# inpane <folder> <last line> <command...>: runs the command in a pane of
# 250 columns in that folder, waits (at most two minutes) for its last line,
# failing when the command ends before it or has ended by the time the line
# is seen (it must be waiting for a key), presses Enter, and keeps the
# pane's text in $work/pane and the exit status in $status.  With $typed
# set, it first types that text and waits for the console to echo it on a
# line of its own, the run still going: what waits is a read of the
# console.  The text includes the pane's history: the line tmux adds when
# the command has ended can push the first line out of the pane.
#
# The status comes from a shell in the pane that runs the command and writes
# its status to a file, not from tmux: under load, tmux 3.3 now and then
# never reaps a pane's process (it stays a zombie, and the pane is dead with
# no status), so tmux's own pane_dead_status cannot be waited for.
inpane() {
  dir=$1
  last=$2
  shift 2
  startpane "$dir" "$@"
  awaitpane has_last "no \"$last\""
  # Looked at after the pane was read: the run had not ended when its last
  # line was already there.
  if [ -e "$work/status" ]; then
    cat "$work/pane" >&2
    fail "ended by itself after \"$last\" (status $(cat "$work/status")), without waiting for a key"
  fi
  if [ -n "${typed:-}" ]; then
    t send-keys -l "$typed"
    awaitpane echoed_typed "\"$typed\" typed after \"$last\" was not echoed by a run still waiting"
    [ ! -e "$work/status" ] || fail "ended after \"$typed\" was typed, before Enter"
  fi
  t send-keys Enter
  endpane "still running after Enter"
}
has_last() { grep -qF -- "$last" "$work/pane"; }
echoed_typed() { tr -d '\r' < "$work/pane" | grep -v '^$' | tail -n 1 | grep -qxF -- "$typed"; }

# alone <folder> <command...>: runs the command in a pane as inpane does,
# but presses no key: it must end by itself within two minutes.  Keeps the
# pane's text in $work/pane and the exit status in $status.
alone() {
  dir=$1
  shift
  startpane "$dir" "$@"
  endpane "still running after two minutes with no key pressed: it waits although redirected"
}

# startpane <folder> <command...>: runs the command in a new pane of 250
# columns in that folder, through a shell that writes the command's exit
# status to $work/status when it ends.
startpane() {
  dir=$1
  shift
  rm -f "$work/status"
  t -u new-session -d -x 250 -y 50 -c "$dir" sh -c '"$@"; echo "$?" > "$0"' "$work/status" "$@"
  t set-option -g remain-on-exit on
}

# awaitpane <check> <what>: reads the pane into $work/pane every half second
# until the check (a function) holds; fails, saying what was awaited, when
# the run ends first or two minutes pass.
awaitpane() {
  i=0
  until t capture-pane -p -J -S - > "$work/pane" 2>/dev/null && "$1"; do
    i=$((i + 1))
    if [ "$i" -ge 240 ] || [ -e "$work/status" ]; then
      cat "$work/pane" >&2
      fail "$2 (status $(cat "$work/status" 2>/dev/null))"
    fi
    sleep 0.5
  done
}

# endpane <what>: waits (at most two minutes) for the run to end, failing
# with what when it does not, then keeps the pane's text in $work/pane and
# the exit status in $status.
endpane() {
  i=0
  until [ -s "$work/status" ]; do
    i=$((i + 1))
    if [ "$i" -ge 240 ]; then
      t capture-pane -p -J -S - 2>/dev/null | grep -v "^$" >&2 || true
      fail "$1"
    fi
    sleep 0.5
  done
  t capture-pane -p -J -S - > "$work/pane"
  # A command ended by a signal has 128 + the signal's number.
  status=$(cat "$work/status")
  t kill-server
}

# shown <text>: the pane holds these lines, one after the other.
shown() {
  printf '%s\n' "$1" > "$work/want"
  tr -d '\r' < "$work/pane" | grep -v '^$' > "$work/got" || true
  # The lines wanted, as one block somewhere in the pane.
  n=$(wc -l < "$work/want")
  found=0
  total=$(wc -l < "$work/got")
  start=1
  while [ "$start" -le "$total" ]; do
    if sed -n "${start},$((start + n - 1))p" "$work/got" | cmp -s - "$work/want"; then
      found=1
      break
    fi
    start=$((start + 1))
  done
  if [ "$found" -ne 1 ]; then
    echo "--- wanted:" >&2
    cat "$work/want" >&2
    echo "--- the pane:" >&2
    cat "$work/pane" >&2
    fail "the console does not show the lines wanted"
  fi
}

# A run with a Cyrillic folder, a source with the euro sign and a CJK
# destination.  The pane keeps no trailing blanks, so the two lines of
# values end without theirs.
mkdir "$work/Сталинград dir"
printf '\000\001\002\003' > "$work/Сталинград dir/€map.raw"
typed=x inpane "$work" "Press Enter to close this window." \
  "$@" "$exe" 'Сталинград dir\€map.raw' 'Сталинград dir\地图 Œ.mat'
[ "$status" = 0 ] || { cat "$work/pane" >&2; fail "matconv.exe ended with status $status"; }
shown 'Сталинград dir\€map.raw is the inpath
Сталинград dir\地图 Œ.mat is the outpath
didn'"'"'t find conversiontable.hex,using built-in
found 1 file to open
filesize is 4
0 1 2 3 0 0 0 0 0 0 0 0
0 1 6 5 0 0 0 0 0 0 0 0 0 0 0 0 4 bytes written
Press Enter to close this window.'
[ "$(od -An -tx1 "$work/Сталинград dir/地图 Œ.mat" | tr -d ' \n')" = 00010605 ] ||
  fail "the destination does not hold the converted bytes"
echo "matconv.exe: the console shows the names as typed"

# A source that is not there, named in Cyrillic: the line on standard error,
# which is the console too, names it as typed, with the system's reason,
# between the trace and the fault's message.
typed=x inpane "$work" "Press Enter to close this window." \
  "$@" "$exe" 'Сталинград dir\нет €.raw' 'Сталинград dir\地图 Œ.mat'
[ "$status" = 7 ] || { cat "$work/pane" >&2; fail "matconv.exe on a missing source ended with status $status"; }
shown 'Сталинград dir\нет €.raw is the inpath
Сталинград dir\地图 Œ.mat is the outpath
didn'"'"'t find conversiontable.hex,using built-in
found 0 file to open
matconv: Сталинград dir\нет €.raw: No such file or directory
Error opening input file.
Press Enter to close this window.'
echo "matconv.exe: the console shows a fault's line with the name as typed"

# The same run with its output to a file (matconv.exe > file in the pane):
# the file gets the lines, names as UTF-8 bytes and lines ended by CR LF,
# and the run ends without a key.
rm "$work/Сталинград dir/地图 Œ.mat"
alone "$work" sh -c 'exec "$@" > "$0"' "$work/redirected" \
  "$@" "$exe" 'Сталинград dir\€map.raw' 'Сталинград dir\地图 Œ.mat'
[ "$status" = 0 ] || { cat "$work/pane" >&2; fail "matconv.exe > file ended with status $status"; }
printf '%s\r\n' 'Сталинград dir\€map.raw is the inpath' 'Сталинград dir\地图 Œ.mat is the outpath' \
  "didn't find conversiontable.hex,using built-in" 'found 1 file to open' 'filesize is 4' \
  '0 1 2 3 0 0 0 0 0 0 0 0 ' '0 1 6 5 0 0 0 0 0 0 0 0 0 0 0 0 4 bytes written' > "$work/want-redirected"
cmp "$work/redirected" "$work/want-redirected" || { od -c "$work/redirected" >&2; fail "matconv.exe > file wrote other lines"; }
[ "$(od -An -tx1 "$work/Сталинград dir/地图 Œ.mat" | tr -d ' \n')" = 00010605 ] ||
  fail "matconv.exe > file did not convert"
echo "matconv.exe > file: ends without a key, the file holds the lines in UTF-8"

# With its input from /dev/null (matconv.exe < /dev/null in the pane): the
# console shows the lines, and the run ends without a key or a prompt.
rm "$work/Сталинград dir/地图 Œ.mat"
alone "$work" sh -c 'exec "$@" < /dev/null' sh "$@" "$exe" 'Сталинград dir\€map.raw' 'Сталинград dir\地图 Œ.mat'
[ "$status" = 0 ] || { cat "$work/pane" >&2; fail "matconv.exe < /dev/null ended with status $status"; }
shown 'Сталинград dir\€map.raw is the inpath
Сталинград dir\地图 Œ.mat is the outpath
didn'"'"'t find conversiontable.hex,using built-in
found 1 file to open
filesize is 4
0 1 2 3 0 0 0 0 0 0 0 0
0 1 6 5 0 0 0 0 0 0 0 0 0 0 0 0 4 bytes written'
! grep -qF "Press Enter" "$work/pane" || { cat "$work/pane" >&2; fail "matconv.exe < /dev/null prompted for Enter"; }
[ "$(od -An -tx1 "$work/Сталинград dir/地图 Œ.mat" | tr -d ' \n')" = 00010605 ] ||
  fail "matconv.exe < /dev/null did not convert"
echo "matconv.exe < /dev/null: ends without a key or a prompt"

# convert-here.bat with a map dropped from a folder such as
# C:\Users\Дмитрий\карты мод: cmd's own lines name the map and its folder.
maps="$work/Users/Дмитрий/карты мод"
mkdir -p "$maps" "$work/release"
cp "$exe" "$work/release/matconv.exe"
cp "$bat" "$work/release/convert-here.bat"
printf '\000\001\002\003' > "$maps/Сталинград 1942.raw"
printf '\011\010\007\006' > "$maps/conversiontable.hex"
folder=$("$@" winepath -w "$maps" | tr -d '\r')
batch=$("$@" winepath -w "$work/release/convert-here.bat" | tr -d '\r')
map=$("$@" winepath -w "$maps/Сталинград 1942.raw" | tr -d '\r')
case "$folder" in *'Дмитрий\карты мод') ;; *) fail "winepath gives $folder" ;; esac
inpane "$work" "Press any key" "$@" cmd /c "$batch" "$map"
[ "$status" = 0 ] || { cat "$work/pane" >&2; fail "convert-here.bat ended with status $status"; }
shown "Converting \"Сталинград 1942.raw\" in \"$folder\""
shown 'Сталинград 1942.raw is the inpath
HeightmapPrimary.mat is the outpath
tablesize is 4'
shown "Done: HeightmapPrimary.mat was written in \"$folder\"."
[ "$(od -An -tx1 "$maps/HeightmapPrimary.mat" | tr -d ' \n')" = 09080706 ] ||
  fail "convert-here.bat did not convert the map with its folder's table"
echo "convert-here.bat: the console shows the names as typed"
