#!/usr/bin/env bash
# A console that cannot be written is run-time error 3.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/con
mkfile "$d/FOO.KOV" "$SRC_ONE"

case_ "console on a full device"
if [ -w /dev/full ]; then
  (cd "$d" && exec "$KOVA" FOO) >/dev/full 2>/dev/null
  STATUS=$?
  expect_status 3
else
  echo "skipped [$CASE]: no /dev/full"
fi

case_ "console closed"
(cd "$d" && exec "$KOVA" FOO) >&- 2>/dev/null
STATUS=$?
expect_status 3

finish
