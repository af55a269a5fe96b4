#!/usr/bin/env bash
# An existing code file is cut to its first byte when it is opened, not
# emptied (emptying frees its blocks, which costs more than compiling a small
# program); the first write covers that byte, and it is cut away when nothing
# was written. Either way the file must end exactly as when it is emptied at
# the start, which KOVA_REFERENCE=1 does: every case runs both ways.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/emptying
mkdir -p "$d"
HEAD='\r\n;000007*0000\r\n;0000090400'
rep() { local i; for ((i = 0; i < $1; i++)); do printf '240103000200'; done; }

mkfile "$d/ONE.KOV" "$SRC_ONE"
mkfile "$d/BAD.KOV" 'int X;\r\nX := X -> 1\r\n'
# 180 assignments write two whole blocks before the error.
{ printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 180; i++)); do printf 'X := 1;\r\n'; done
  printf 'X := X -> 1 end\r\n'; } >"$d/LATE.KOV"

# old NAME SIZE: an old code file of SIZE bytes ("none": no file), its first
# byte "Z" and the others "Y", so that any old byte left shows.
old() {
  rm -f "$d/$1.KIC"
  [ "$2" = none ] && return
  { [ "$2" -gt 0 ] && printf 'Z'; [ "$2" -gt 1 ] && head -c $(($2 - 1)) /dev/zero | tr '\0' 'Y'; } \
    >"$d/$1.KIC"
  return 0
}

for mode in cut empty; do
  reference=""
  [ $mode = empty ] && reference=1
  for size in none 0 1 300 9000; do
    case_ "$mode, old file $size: a normal run leaves the new code alone"
    old ONE $size
    KOVA_REFERENCE=$reference run "$d" ONE
    expect_status 0
    expect_bytes "$d/ONE.KIC" "$KIC_ONE"

    case_ "$mode, old file $size: an error before the first block leaves an empty file"
    old BAD $size
    KOVA_REFERENCE=$reference run "$d" BAD
    expect_status 4
    expect_bytes "$d/BAD.KIC" ''

    case_ "$mode, old file $size: an error after two blocks leaves just them"
    old LATE $size
    KOVA_REFERENCE=$reference run "$d" LATE
    expect_status 4
    expect_bytes "$d/LATE.KIC" "$HEAD$(rep 168)24010"

    case_ "$mode, old file $size: no write stores a byte"
    old ONE $size
    (cd "$d" && ulimit -f 0 && KOVA_REFERENCE=$reference exec "$KOVA" ONE) \
      >"$CONSOLE" 2>"$STDERR"
    STATUS=$?
    expect_status 3
    expect_bytes "$d/ONE.KIC" ''
  done

  # Killed while it waits for the rest of its source: the file holds the old
  # first byte at most, or a start of the new code, never old text after new.
  case_ "$mode: killed in the middle"
  k=$WORK/kill-$mode
  mkdir -p "$k"
  { printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 3000; i++)); do printf 'X := 1;\r\n'; done; } \
    >"$k/part"
  { cat "$k/part"; printf 'end\r\n'; } >"$k/FULL.KOV"
  (cd "$k" && "$KOVA" FULL >/dev/null)
  mkfifo "$k/PIPE.KOV"
  old_size=60000
  { printf 'Z'; head -c $((old_size - 1)) /dev/zero | tr '\0' 'Y'; } >"$k/PIPE.KIC"
  (cd "$k" && KOVA_REFERENCE=$reference exec "$KOVA" PIPE >/dev/null 2>&1) &
  pid=$!
  exec 7>"$k/PIPE.KOV"
  cat "$k/part" >&7
  sleep 0.3
  kill -KILL $pid
  wait $pid 2>/dev/null
  exec 7>&-
  left=$(stat -c %s "$k/PIPE.KIC")
  if [ $mode = cut ] && [ "$left" -eq 1 ] && [ "$(cat "$k/PIPE.KIC")" = Z ]; then
    :
  elif ! cmp -s -n "$left" "$k/PIPE.KIC" "$k/FULL.KIC"; then
    fail "left $left bytes that are not the start of the new code"
  fi
done

finish
