#!/usr/bin/env bash
# The line on standard error beside the console report: FILE:LINE:COL for a
# compile error, read by a real editor and by the problem-matcher pattern of
# editors and CI; "kova: ..." with the system's reason for a run-time error.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/diag
mkdir -p "$d"

# 300 lines with one fault on line 252: an undeclared name at column 8, found
# at that name; or a missing ";", found at the first token after it, on line
# 253, column 3.
program() {  # program LINE-END FAULT
  local eol=$1 fault=$2 i
  printf 'int X;%sbeg%s' "$eol" "$eol"
  for ((i = 3; i <= 299; i++)); do
    if ((i == 252)) && [ "$fault" = name ]; then printf '  X := Y + %d;%s' "$i" "$eol"
    elif ((i == 252)); then printf '  X := %d%s' "$i" "$eol"
    elif ((i == 299)); then printf '  X := 0%s' "$eol"
    else printf '  X := %d;%s' "$i" "$eol"; fi
  done
  printf 'end%s' "$eol"
}

for kind in LF CRLF CR; do
  case $kind in LF) eol=$'\n' ;; CRLF) eol=$'\r\n' ;; CR) eol=$'\r' ;; esac
  case_ "error on line 252 of 300, $kind line ends"
  program "$eol" name >"$d/N$kind.KOV"
  [ "$(perl -0pe 's/\r\n?/\n/g' "$d/N$kind.KOV" | wc -l)" -eq 300 ] || fail "fixture: not 300 lines"
  [ "$(perl -0pe 's/\r\n?/\n/g' "$d/N$kind.KOV" | sed -n '252p')" = "  X := Y + 252;" ] ||
    fail "fixture: line 252 is not where it should be"
  run "$d" "N$kind"
  expect_status 4
  expect_stderr 'N%s.KOV:252:8: error: UNDECLARED NAME (error 10)\n' "$kind"

  case_ "a missing ; on line 252 is found on line 253, $kind line ends"
  program "$eol" semicolon >"$d/P$kind.KOV"
  [ "$(perl -0pe 's/\r\n?/\n/g' "$d/P$kind.KOV" | sed -n '253p')" = "  X := 253;" ] ||
    fail "fixture: line 253 is not where it should be"
  run "$d" "P$kind"
  expect_status 4
  expect_stderr 'P%s.KOV:253:3: error: ; EXPECTED (error 41)\n' "$kind"
  # The report on the console is unchanged: it ends with the error line.
  want='\r\n\r\n***** ERROR 41: ; EXPECTED *****\r\n'
  tail -c "$(printf "$want" | wc -c)" "$CONSOLE" | cmp -s - <(printf "$want") ||
    fail "console report changed"
done

case_ "the problem-matcher pattern of editors and CI"
run "$d" PCRLF
grep -qP '^(.*):(\d+):(\d+):\s+(warning|error):\s+(.*)$' "$STDERR" || fail "pattern does not match: $(cat "$STDERR")"
[ "$(sed -E 's/^(.*):([0-9]+):([0-9]+):[[:space:]]+(warning|error):[[:space:]]+(.*)$/\1|\2|\3|\4|\5/' "$STDERR")" = \
  "PCRLF.KOV|253|3|error|; EXPECTED (error 41)" ] || fail "pattern groups: $(cat "$STDERR")"

case_ "Vim's default errorformat finds one valid entry"
if command -v vim >/dev/null; then
  cp "$STDERR" "$d/errors.txt"
  (cd "$d" && vim -es -u NONE -i NONE -c 'cfile errors.txt' \
    -c 'let q = filter(getqflist(), "v:val.valid")' \
    -c 'call writefile([len(q), bufname(q[0].bufnr), q[0].lnum, q[0].col, q[0].text], "qf.txt")' \
    -c 'qa!' </dev/null >/dev/null 2>&1)
  # The default format takes all after the column as the text.
  expect_bytes "$d/qf.txt" '1\nPCRLF.KOV\n253\n3\n error: ; EXPECTED (error 41)\n'
else
  fail "vim is not installed (the test command installs it)"
fi

case_ "the file as the user named it, a relative path included"
mkdir -p "$d/sub"
mkfile "$d/sub/lower.kov" 'beg X := 1 end\n'
run "$d" sub/lower
expect_status 4
expect_stderr 'sub/lower.kov:1:5: error: UNDECLARED NAME (error 10)\n'

case_ "an error inside a token: where it was found"
mkfile "$d/ARROW.KOV" 'int X;\nX := X -> 1\n'
run "$d" ARROW
expect_stderr 'ARROW.KOV:2:10: error: > EXPECTED (error 38)\n'

case_ "an error at the end of the file: the end, and a note where the open list began"
mkfile "$d/OPEN.KOV" 'beg\r\n  exi 1'
run "$d" OPEN
expect_stderr 'OPEN.KOV:2:8: error: EOF INSIDE BLOCK (error 62)\nOPEN.KOV:1:1: note: this beg has no end\n'

# After the error, in its form: a note where what the end left open began
# (a string, a list skipped by "con 0", a table), a hint where the source
# shows a habit of another language (a name in small letters, statements
# after the main program's one). The reference path gives the same lines.
while IFS='|' read -r name text want; do
  mkfile "$d/$name" "$text"
  for reference in 0 1; do
    case_ "a note or a hint: $name, KOVA_REFERENCE=$reference"
    KOVA_REFERENCE=$reference run "$d" "$name"
    expect_status 4
    expect_stderr "$want"
  done
done <<'ROWS'
sub/str.kov|code Puts(S) = 12, Nl = 5;\nbegin\n  Puts("HI, Nl end\n|sub/str.kov:4:1: error: EOF INSIDE STRING (error 63)\nsub/str.kov:3:8: note: the string began here\n
CON.KOV|int X;\r\nbeg\r\n  con 0;\r\n  X := 1\r\nend\r\n|CON.KOV:6:1: error: EOF INSIDE BLOCK (error 62)\nCON.KOV:3:3: note: this con skipped the rest of the file\n
TABLE.KOV|int T;\r\nT := [1, 2,\r\n  3\r\n|TABLE.KOV:4:1: error: ] EXPECTED (error 50)\nTABLE.KOV:2:6: note: the table began here\n
LOWER.KOV|integer count;\r\n|LOWER.KOV:1:9: error: NAME EXPECTED (error 45)\nLOWER.KOV:1:9: hint: names begin with a capital letter or _: Count (a word in small letters is a reserved word)\n
TOP.KOV|int X;\r\nX := 1;\r\nX := 2\r\n|TOP.KOV:3:1: error: EOF EXPECTED (error 61)\nTOP.KOV:3:1: hint: the main program is one statement: put several between begin and end\n
ROWS

case_ "a listing changes nothing on standard error"
run "$d" /L PLF
expect_stderr 'PLF.KOV:253:3: error: ; EXPECTED (error 41)\n'
run "$d" /L TOP
expect_stderr 'TOP.KOV:3:1: error: EOF EXPECTED (error 61)\nTOP.KOV:3:1: hint: the main program is one statement: put several between begin and end\n'
run "$d" /L CON
expect_stderr 'CON.KOV:6:1: error: EOF INSIDE BLOCK (error 62)\nCON.KOV:3:3: note: this con skipped the rest of the file\n'

case_ "run-time errors of the compiler name the file and the reason"
mkdir -p "$d/DIR.KOV"
mkfile "$d/SELF.KIC" 'int X; X := 1\r\n'
printf 'exi ' >"$d/DEEP.KOV"; head -c 20010 /dev/zero | tr '\0' '(' >>"$d/DEEP.KOV"
printf 'x' >"$d/WORD.KOV"
while IFS='|' read -r args want; do
  case_ "kova $args"
  # shellcheck disable=SC2086
  run "$d" $args
  expect_stderr '%s\n' "$want"
done <<'ROWS'
NOPE|kova: cannot open NOPE.KOV or NOPE.kov: No such file or directory
|kova: no source file named; see kova --help
/L|kova: no source file named; see kova --help
DIR|kova: cannot open DIR.KOV: Is a directory
SELF.KIC|kova: SELF.KIC is the source itself; not written
DEEP|kova: nesting too deep at DEEP.KOV:1:20004
WORD|kova: read past the end of WORD.KOV
ROWS
[ "$STATUS" -eq 3 ] || fail "status $STATUS after the last run-time error"

case_ "a console that cannot be written"
if [ -w /dev/full ]; then
  (cd "$d" && exec "$KOVA" PLF) >/dev/full 2>"$STDERR"
  expect_stderr 'kova: cannot write standard output: No space left on device\n'
fi

case_ "no line on standard error after a good run"
mkfile "$d/GOOD.KOV" "$SRC_ONE"
run "$d" GOOD
expect_status 0
expect_stderr ''

finish
