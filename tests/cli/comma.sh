#!/usr/bin/env bash
# A comma ends the name; when both names end at it they are the same file,
# which is refused before anything is written.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/comma
mkfile "$d/FOO.KOV" "$SRC_ONE"

for arg in "FOO.KOV,X" "FOO.KOV,"; do
  case_ "kova $arg compiles FOO.KOV"
  rm -f "$d/FOO.KIC"
  run "$d" "$arg"
  expect_status 0
  expect_ok_console 11
  expect_bytes "$d/FOO.KIC" "$KIC_ONE"
done

case_ "kova FOO.S,X.KOV compiles FOO.S"
rm -f "$d/FOO.KIC"
mkfile "$d/FOO.S" ''
run "$d" FOO.S,X.KOV
expect_status 0
expect_ok_console 5
expect_bytes "$d/FOO.KIC" "$KIC_EMPTY"

case_ "kova FOO,X: source and code are both FOO"
mkfile "$d/FOO" 'keep me\r\n'
cp "$d/FOO" "$WORK/foo.copy"
run "$d" FOO,X
expect_io_error
expect_same "$d/FOO" "$WORK/foo.copy"

finish
