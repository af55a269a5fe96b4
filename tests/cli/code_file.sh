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

finish
