#!/usr/bin/env bash
# kic dis -S that finds no source to trust lists the code without lines and
# says why in one note on standard error, as kic run's notes say it: none
# beside the code file, a source that compiles to other code, or one that
# cannot be read.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d/bare" "$d/other"

write_half "$d/HALF.KOV"
(cd "$d" && "$KOVA" HALF >"$WORK/kova.out") || fail "kova HALF"
cp "$d/HALF.KIC" "$d/bare/HALF.KIC"
cp "$d/HALF.KIC" "$d/other/HALF.KIC"
# 8 in place of 7: the same length, another constant.
sed 's/7/8/' "$d/HALF.KOV" >"$d/other/HALF.KOV"
printf 'beg X end\n' >"$d/BROKEN.KOV"

kic dis HALF.KIC
cp "$CONSOLE" "$WORK/plain"

# dis -S and its other spellings: the plain listing and the one note.
check() {  # check NOTE ARGS...
  local note=$1; shift
  kic "$@"
  expect_status 0
  cmp -s "$WORK/plain" "$CONSOLE" || { fail "kic $*: not the plain listing"; show_diff "$WORK/plain" "$CONSOLE"; }
  expect_stderr '%s\n' "$note"
}

case_ "no source beside the code file"
check 'kic: no source found for bare/HALF.KIC beside it; no source lines' dis -S bare/HALF.KIC
check 'kic: no source found for bare/HALF.KIC beside it; no source lines' dis --source bare/HALF.KIC

case_ "a source that compiles to other code, or not at all"
check 'kic: other/HALF.KOV does not match other/HALF.KIC; no source lines' dis -S other/HALF.KIC
check 'kic: BROKEN.KOV does not match bare/HALF.KIC; no source lines' dis --source=BROKEN.KOV bare/HALF.KIC

case_ "a source named that cannot be read"
check 'kic: cannot read NOPE.KOV: No such file or directory; no source lines' dis --source=NOPE.KOV HALF.KIC

case_ "kic run says it in the same words"
kic run --trace=lines other/HALF.KIC
expect_status 0
expect_console '3'
expect_stderr '%s\n' 'kic: other/HALF.KOV does not match other/HALF.KIC; no source lines' \
  "kic: --trace=lines needs the program's source; no trace"

finish
