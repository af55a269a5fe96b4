#!/usr/bin/env bash
# The compiler never destroys its source: a code file that is the source
# itself (same device and inode) stops the run before it is created or emptied.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/same
mkfile "$d/FOO.KIC" "$SRC_ONE"
cp "$d/FOO.KIC" "$WORK/copy"

case_ "kova FOO.KIC"
run "$d" FOO.KIC
expect_io_error
expect_same "$d/FOO.KIC" "$WORK/copy"

case_ "symbolic link to the code file"
ln -s FOO.KIC "$d/FOO.S"
run "$d" FOO.S
expect_io_error
expect_same "$d/FOO.KIC" "$WORK/copy"

case_ "hard link to the code file"
mkfile "$d/BAR.KIC" "$SRC_ONE"
ln "$d/BAR.KIC" "$d/BAR.SRC"
run "$d" BAR.SRC
expect_io_error
expect_same "$d/BAR.KIC" "$WORK/copy"

case_ "a distinct file of the same content is no refusal"
mkfile "$d/BAZ.SRC" "$SRC_ONE"
mkfile "$d/BAZ.KIC" "$SRC_ONE"
run "$d" BAZ.SRC
expect_status 0
expect_bytes "$d/BAZ.KIC" "$KIC_ONE"

finish
