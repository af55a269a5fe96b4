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

# A limit on the size of files written makes every write past it fail, as a
# full device would (the code file itself must be a plain file).
# limited DIR KB ARGS...: run kova in DIR with files limited to KB kilobytes;
# the console and stderr go through pipes, which the limit does not touch.
limited() {
  local dir=$1 kb=$2; shift 2
  (cd "$dir" && ulimit -f "$kb" && exec "$KOVA" "$@") 2> >(cat >"$STDERR") | cat >"$CONSOLE"
  STATUS=${PIPESTATUS[0]}
}

d=$WORK/limit
mkfile "$d/ONE.KOV" "$SRC_ONE"
# 90 statements of 6 code bytes: 27 + 1080 + 4 characters of code text, and
# program length 3 + 540 + 1 + 1.
{ printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 90; i++)); do printf 'X := 1;\r\n'; done
  printf 'end\r\n'; } >"$d/BIG.KOV"

case_ "write-out of the last block fails"
limited "$d" 0 ONE
# The summary is written before the code device is closed.
expect_status 3
expect_console "$BANNER"'\r\nPROGRAM LENGTH: 11\r\n'"$IO_ERROR"
expect_bytes "$d/ONE.KIC" ''
expect_stderr 'kova: cannot write ONE.KIC: File too large\n'

case_ "write of a full block fails during the compilation"
limited "$d" 0 BIG
expect_io_error
expect_bytes "$d/BIG.KIC" ''

case_ "the first block is kept, the write-out of the rest fails"
limited "$d" 1 BIG
expect_status 3
expect_console "$BANNER"'\r\nPROGRAM LENGTH: 545\r\n'"$IO_ERROR"
[ "$(wc -c <"$d/BIG.KIC")" -eq 1024 ] || fail "BIG.KIC does not hold exactly its first block"

finish
