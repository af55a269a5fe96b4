#!/usr/bin/env bash
# A normal run and a compile error through the real executable on real files.
source "$(dirname "$0")/common.bash" "$@"

case_ "normal run"
d=$WORK/normal
mkfile "$d/FOO.KOV" "$SRC_ONE"
cp "$d/FOO.KOV" "$WORK/foo.copy"
head -c 5000 /dev/zero | tr '\0' 'Z' >"$d/FOO.KIC"   # stale, longer: must be replaced
run "$d" FOO
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO.KIC" "$KIC_ONE"
expect_same "$d/FOO.KOV" "$WORK/foo.copy"
[ -s "$STDERR" ] && fail "unexpected text on stderr: $(cat "$STDERR")"

case_ "the reference lexer writes the same bytes"
KOVA_REFERENCE_LEXER=1 run "$d" FOO
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO.KIC" "$KIC_ONE"

case_ "compile error: exit 4, report, code file left empty"
d=$WORK/error
mkfile "$d/BAD.KOV" 'int X;\r\nX := X -> 1\r\n'
run "$d" BAD
expect_status 4
expect_console "$BANNER"'\r\nint X;\r\nX := X -> \r\n\r\n***** ERROR 38: > EXPECTED *****\r\n'
expect_bytes "$d/BAD.KIC" ''

case_ "listing of a compile error"
run "$d" /L BAD
expect_status 4
expect_console "$BANNER"'int X;\r\nX := X -> \r\n\r\n***** ERROR 38: > EXPECTED *****\r\n'

finish
