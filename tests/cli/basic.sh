#!/usr/bin/env bash
# A normal run and a compile error through the real executable on real files.
source "$(dirname "$0")/common.bash" "$@"

case_ "normal run"
d=$WORK/normal
mkfile "$d/FOO.KOV" "$SRC_ONE"
cp "$d/FOO.KOV" "$WORK/foo.copy"
head -c 5000 /dev/zero | tr '\0' 'Z' >"$d/FOO.KIC"   # stale, longer: must be replaced
run "$d" FOO
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO.KIC" "$KIC_ONE"
expect_same "$d/FOO.KOV" "$WORK/foo.copy"
[ -s "$STDERR" ] && fail "unexpected text on stderr: $(cat "$STDERR")"

# KOVA_REFERENCE=1 runs the reference forms, which write the same bytes;
# KOVA_REFERENCE_LEXER=1 is the switch's old name. Only the reference path
# (and the listing) writes each code block as it fills: a whole block on disk
# while the source still comes through a pipe shows that the switch took.
d=$WORK/reference
mkdir -p "$d"
body() { printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 200; i++)); do printf 'X := 1;\r\n'; done; }
{ body; printf 'end\r\n'; } >"$d/FAST.KOV"
run "$d" FAST
for var in KOVA_REFERENCE KOVA_REFERENCE_LEXER; do
  case_ "$var=1: the reference forms, the same bytes"
  rm -f "$d/PIPE.KOV" "$d/PIPE.KIC"
  mkfifo "$d/PIPE.KOV"
  (cd "$d" && exec env "$var=1" timeout 60 "$KOVA" PIPE) >"$CONSOLE" 2>"$STDERR" &
  pid=$!
  exec 7>"$d/PIPE.KOV"
  body >&7
  size=0
  for ((t = 0; t < 200 && size < 1024; t++)); do
    sleep 0.05
    size=$(stat -c %s "$d/PIPE.KIC" 2>/dev/null || echo 0)
  done
  printf 'end\r\n' >&7
  exec 7>&-
  wait $pid
  STATUS=$?
  expect_status 0
  [ "$size" -ge 1024 ] || fail "no block written while the source was read: not the reference path"
  expect_same "$d/PIPE.KIC" "$d/FAST.KIC"
done

case_ "compile error: exit 4, report, code file left empty"
d=$WORK/error
mkfile "$d/BAD.KOV" 'int X;\r\nX := X -> 1\r\n'
run "$d" BAD
expect_status 4
expect_console "$BANNER"'\r\nint X;\r\nX := X -> \r\n\r\n***** ERROR 38: > EXPECTED *****\r\n'
expect_bytes "$d/BAD.KIC" ''

case_ "listing of a compile error"
run "$d" /L BAD
expect_status 4
expect_console "$BANNER"'int X;\r\nX := X -> \r\n\r\n***** ERROR 38: > EXPECTED *****\r\n'

finish
