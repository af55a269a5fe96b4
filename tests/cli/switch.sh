#!/usr/bin/env bash
# The switch: the first argument of exactly two characters "/x" is it, anywhere
# on the line; "L" or "l" lists, other letters are dropped; a later "/L" and a
# longer "/LX" are parts of the name.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/sw
mkfile "$d/FOO.KOV" "$SRC_ONE"
# The listing is every character read, the final end-of-file 26 included.
LISTED="$BANNER"'int X; X := 1\r\n\x1a\r\nPROGRAM LENGTH: 11\r\n'

for args in "/L FOO" "/l FOO" "FOO /L" "FOO /l"; do
  case_ "listing: kova $args"
  rm -f "$d/FOO.KIC"
  # shellcheck disable=SC2086
  run "$d" $args
  expect_status 0
  expect_console "$LISTED"
  expect_bytes "$d/FOO.KIC" "$KIC_ONE"
done

for args in "/X FOO" "FOO /q" "/1 FOO"; do
  case_ "other letter ignored: kova $args"
  rm -f "$d/FOO.KIC"
  # shellcheck disable=SC2086
  run "$d" $args
  expect_status 0
  expect_ok_console 11
  expect_bytes "$d/FOO.KIC" "$KIC_ONE"
done

case_ "second /L is part of the name: FOO /L /L is FOO /L.KOV"
mkfile "$d/FOO /L.KOV" ''
run "$d" FOO /L /L
expect_status 0
expect_console "$BANNER"'\x1a\r\nPROGRAM LENGTH: 5\r\n'
expect_bytes "$d/FOO /L.KIC" "$KIC_EMPTY"

case_ "after /x, /L is part of the name"
rm -rf "$d/FOO "
run "$d" /x FOO /L
expect_io_error

case_ "three characters are no switch: FOO /LX is FOO /LX.KOV"
mkfile "$d/FOO /LX.KOV" "$SRC_ONE"
run "$d" FOO /LX
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO /LX.KIC" "$KIC_ONE"

finish
