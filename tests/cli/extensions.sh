#!/usr/bin/env bash
# Extensions: ".KOV" appended when the last path component has no "."; the
# code file replaces the extension from its first "." by ".KIC".
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/ext
for src in FOO.SRC FOO.S FOO.SOURCE FOO.A.B FOO.kov FOO.KOV; do
  case_ "kova $src gives FOO.KIC"
  rm -f "$d"/*
  mkfile "$d/$src" "$SRC_ONE"
  run "$d" "$src"
  expect_status 0
  expect_ok_console 11
  expect_bytes "$d/FOO.KIC" "$KIC_ONE"
  [ "$(ls "$d" | wc -l)" -eq 2 ] || fail "unexpected files: $(ls "$d" | tr '\n' ' ')"
done

case_ "no extension: FOO.KOV is read"
rm -f "$d"/*
mkfile "$d/FOO.KOV" "$SRC_ONE"
mkfile "$d/FOO" ''
run "$d" FOO
expect_status 0
expect_bytes "$d/FOO.KIC" "$KIC_ONE"

case_ "folder with a period, file without"
mkfile "$d/v1.0/BAR.KOV" "$SRC_ONE"
run "$d" v1.0/BAR
expect_status 0
expect_bytes "$d/v1.0/BAR.KIC" "$KIC_ONE"
expect_absent "$d/v1.KIC"

finish
