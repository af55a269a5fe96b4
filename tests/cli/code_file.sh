#!/usr/bin/env bash
# A code file that cannot be created is run-time error 3.
source "$(dirname "$0")/common.bash" "$@"

case_ "code file name taken by a folder"
d=$WORK/dirkic
mkfile "$d/FOO.KOV" "$SRC_ONE"
mkdir -p "$d/FOO.KIC"
run "$d" FOO
expect_io_error
[ -d "$d/FOO.KIC" ] || fail "FOO.KIC is no longer a folder"

case_ "read-only folder"
if [ "$(id -u)" -eq 0 ]; then
  echo "skipped [$CASE]: running as root, permissions do not stop writes"
else
  d=$WORK/ro
  mkfile "$d/FOO.KOV" "$SRC_ONE"
  chmod a-w "$d"
  run "$d" FOO
  chmod u+w "$d"
  expect_io_error
  expect_absent "$d/FOO.KIC"
fi

case_ "write-out of the last block fails"
if [ -w /dev/full ]; then
  d=$WORK/full
  mkfile "$d/FOO.KOV" "$SRC_ONE"
  ln -s /dev/full "$d/FOO.KIC"
  run "$d" FOO
  # The summary is written before the code device is closed.
  expect_status 3
  expect_console "$BANNER"'\r\nPROGRAM LENGTH: 11\r\n'"$IO_ERROR"

  case_ "write of a full block fails during the compilation"
  { printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 90; i++)); do printf 'X := 1;\r\n'; done
    printf 'end\r\n'; } >"$d/BIG.KOV"
  ln -s /dev/full "$d/BIG.KIC"
  run "$d" BIG
  expect_io_error
else
  echo "skipped [$CASE]: no /dev/full"
fi

finish
