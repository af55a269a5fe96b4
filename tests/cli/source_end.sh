#!/usr/bin/env bash
# The end of the source: a single small letter or "^" right before the physical
# end reads past it (run-time error 3); a byte 26 stored last prevents that;
# sources of and around 1024 bytes are read whole.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/end
mkdir -p "$d"

for text in 'x' 'int X; X := 1 x' 'int X; X := ^'; do
  case_ "source ending with '$text'"
  rm -f "$d"/*
  mkfile "$d/FOO.KOV" '%s' "$text"
  run "$d" FOO
  expect_io_error
  expect_bytes "$d/FOO.KIC" ''
done

case_ "listing up to the second read past the end"
mkfile "$d/FOO.KOV" 'x'
run "$d" /L FOO
expect_status 3
expect_console "$BANNER"'x\x1a'"$IO_ERROR"

case_ "a stored 26 after the letter: no run-time error"
mkfile "$d/FOO.KOV" 'x\x1a'
run "$d" FOO
expect_status 4
expect_console "$BANNER"'\r\nx\r\n\r\n***** ERROR 20: ILLEGAL START OF STATEMENT *****\r\n'

# pad N: N bytes of line comment text.
pad() { head -c "$1" /dev/zero | tr '\0' 'z'; }

for size in 1023 1024 1025 2048 2049; do
  case_ "source of $size bytes ending inside a line comment"
  { printf "$SRC_ONE" | head -c 13; printf '\r\n\\\\'; pad $((size - 17)); } >"$d/FOO.KOV"
  [ "$(stat -c %s "$d/FOO.KOV")" -eq "$size" ] || fail "fixture is $(stat -c %s "$d/FOO.KOV") bytes"
  run "$d" FOO
  expect_status 0
  expect_ok_console 11
  expect_bytes "$d/FOO.KIC" "$KIC_ONE"
done

case_ "program across the end of the first block"
# 1020 bytes of comment line, then the program from byte 1020 to 1032.
{ printf '\\\\'; pad 1016; printf '\r\n'; printf "$SRC_ONE" | head -c 13; } >"$d/FOO.KOV"
[ "$(stat -c %s "$d/FOO.KOV")" -eq 1033 ] || fail "fixture size"
run "$d" FOO
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO.KIC" "$KIC_ONE"

case_ "source of exactly 1024 bytes ending with a small letter"
{ printf '\\\\'; pad 1019; printf '\r\nx'; } >"$d/FOO.KOV"
[ "$(stat -c %s "$d/FOO.KOV")" -eq 1024 ] || fail "fixture size"
run "$d" FOO
expect_io_error

finish
