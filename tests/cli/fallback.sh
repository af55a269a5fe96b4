#!/usr/bin/env bash
# Without an extension, NAME.kov is compiled when NAME.KOV does not exist; the
# code file is NAME.KIC either way.
source "$(dirname "$0")/common.bash" "$@"

case_ "only NAME.kov"
d=$WORK/lower
mkfile "$d/prog.kov" "$SRC_ONE"
run "$d" prog
expect_status 0
expect_ok_console 11
expect_bytes "$d/prog.KIC" "$KIC_ONE"

case_ "NAME.KOV wins over NAME.kov"
d=$WORK/both
mkfile "$d/prog.KOV" ''
mkfile "$d/prog.kov" "$SRC_ONE"
run "$d" prog
expect_status 0
expect_ok_console 5
expect_bytes "$d/prog.KIC" "$KIC_EMPTY"

case_ "fallback in a folder"
d=$WORK/deep
mkfile "$d/sub/prog.kov" "$SRC_ONE"
run "$d" sub/prog
expect_status 0
expect_bytes "$d/sub/prog.KIC" "$KIC_ONE"

case_ "an extension given is used as it stands"
d=$WORK/given
mkfile "$d/prog.src" "$SRC_ONE"
run "$d" prog.SRC
expect_io_error
expect_absent "$d/prog.KIC"

finish
