#!/usr/bin/env bash
# Names with folders: relative, absolute, "." and ".." parts, periods in folder
# names, blanks, and names far longer than 78 characters.
source "$(dirname "$0")/common.bash" "$@"

case_ "relative folder"
d=$WORK/rel
mkfile "$d/sub/dir/FOO.KOV" "$SRC_ONE"
run "$d" sub/dir/FOO
expect_status 0
expect_ok_console 11
expect_bytes "$d/sub/dir/FOO.KIC" "$KIC_ONE"
expect_absent "$d/FOO.KIC"

case_ "absolute path from another folder"
d=$WORK/abs
mkfile "$d/src/FOO.KOV" "$SRC_ONE"
mkdir -p "$d/elsewhere"
run "$d/elsewhere" "$d/src/FOO"
expect_status 0
expect_bytes "$d/src/FOO.KIC" "$KIC_ONE"
expect_absent "$d/elsewhere/FOO.KIC"

case_ "periods in folder parts are no extension"
d=$WORK/dots
mkfile "$d/a/dir.v2/FOO.KOV" "$SRC_ONE"
run "$d/a" ./dir.v2/../dir.v2/FOO
expect_status 0
expect_bytes "$d/a/dir.v2/FOO.KIC" "$KIC_ONE"
run "$d/a/dir.v2" ../dir.v2/FOO.KOV
expect_status 0
expect_bytes "$d/a/dir.v2/FOO.KIC" "$KIC_ONE"

case_ "arguments joined with one blank"
d=$WORK/blank
mkfile "$d/MY PROG.KOV" "$SRC_ONE"
run "$d" MY PROG
expect_status 0
expect_bytes "$d/MY PROG.KIC" "$KIC_ONE"

case_ "long name is not cut"
d=$WORK/long
deep=$d/a_rather_long_folder_name_number_one/a_rather_long_folder_name_number_two/and_three_for_good_measure
mkfile "$deep/PROGRAM_WITH_A_LONG_NAME.KOV" "$SRC_ONE"
name=$deep/PROGRAM_WITH_A_LONG_NAME
[ ${#name} -gt 120 ] || fail "test name too short (${#name})"
run "$WORK" "$name"
expect_status 0
expect_bytes "$deep/PROGRAM_WITH_A_LONG_NAME.KIC" "$KIC_ONE"

finish
