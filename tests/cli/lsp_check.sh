#!/usr/bin/env bash
# kova-lsp --check FILE...: each file's warnings and compile error on
# standard output, one a line, as FILE:LINE:COLUMN: warning: MESSAGE and the
# error as kova's standard error has it; status 0 without an error, 1 with
# one or with a file that cannot be read (a line on standard error), 64 for a
# bad command line. Lines and columns (bytes from 1) are counted by hand.
source "$(dirname "$0")/common.bash" "$@"

LSP=${BUILD_DIR:?build directory}/kova-lsp
case $LSP in /*) ;; *) LSP=$PWD/$LSP ;; esac
if [ ! -x "$LSP" ]; then
  echo "kova-lsp not built: nothing to check"
  exit 0
fi

d=$WORK/tree
# check ARGS...: kova-lsp in $d; output in $CONSOLE, messages in $STDERR.
check() {
  (cd "$d" && exec "$LSP" "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

mkfile "$d/ok/CLEAN.KOV" '%s\n' \
  'code Putn(N) = 3;' \
  'integer I;' \
  'for I := 1 to 3 do Putn(I)'
mkfile "$d/warn/W.KOV" '%s\n' \
  'code Putn(N) = 3;' \
  'integer Used, Unused;' \
  'function F(X);' \
  '  integer X;' \
  '  if X then return 1;' \
  'begin' \
  '  Used := F(1, 2);' \
  '  Putn(Used);' \
  '  exit;' \
  '  Putn(0)' \
  'end'
# A comment of six bytes (one character of two) and a tab before the name.
mkfile "$d/warn/U.KOV" '\\ \303\251 \\\tinteger Lone;\r\nLone := 1\r\n'
mkfile "$d/bad/E.KOV" '%s\n' \
  'integer A(2);' \
  'procedure P;' \
  '  integer Dead;' \
  '  A(2) := 1;' \
  'begin' \
  '  A(0) := 1' \
  '  P' \
  'end'
mkfile "$d/bad/S.KOV" '%s\n' \
  'code Puts(S) = 12;' \
  'Puts("HI);'

case_ "clean files and warnings: status 0"
check --check ok/CLEAN.KOV warn/W.KOV warn/U.KOV
expect_status 0
expect_bytes "$CONSOLE" '%s\n' \
  'warn/W.KOV:2:15: warning: Unused is declared but never used' \
  'warn/W.KOV:3:10: warning: function F can end without return: its result is then what the result word held last' \
  'warn/W.KOV:7:11: warning: F is declared with 1 parameter (X) but called with 2 arguments' \
  'warn/W.KOV:10:3: warning: this code can never run: a statement before it returns, ends the run or quits on every path' \
  'warn/U.KOV:1:16: warning: Lone is assigned but never read'
expect_bytes "$STDERR" ''

case_ "an error: the warnings before it, then kova's lines, status 1"
check --check bad/E.KOV
expect_status 1
expect_bytes "$CONSOLE" '%s\n' \
  'bad/E.KOV:3:11: warning: Dead is declared but never used' \
  'bad/E.KOV:4:5: warning: index 2 is outside A: its elements are numbered 0 to 1' \
  'bad/E.KOV:7:3: error: ; EXPECTED (error 41)'
check --check bad/S.KOV
expect_status 1
expect_bytes "$CONSOLE" '%s\n' \
  'bad/S.KOV:3:1: error: EOF INSIDE STRING (error 63)' \
  'bad/S.KOV:2:6: note: the string began here'

case_ "the error lines are kova's own"
for name in E S; do
  (cd "$d/bad" && exec "$KOVA" "$name") >/dev/null 2>"$WORK/kova.err"
  (cd "$d/bad" && exec "$LSP" --check "$name.KOV") 2>/dev/null | grep -v ': warning: ' >"$WORK/check.err"
  cmp -s "$WORK/kova.err" "$WORK/check.err" || { fail "$name: not kova's lines"; show_diff "$WORK/kova.err" "$WORK/check.err"; }
done
rm -f "$d"/bad/*.KIC

case_ "a file that cannot be read: a line on standard error, the rest checked, status 1"
check --check missing.KOV warn/U.KOV ok
expect_status 1
expect_bytes "$CONSOLE" '%s\n' 'warn/U.KOV:1:16: warning: Lone is assigned but never read'
expect_bytes "$STDERR" '%s\n' \
  'kova-lsp: cannot read missing.KOV: No such file or directory' \
  'kova-lsp: cannot read ok: Is a directory'

case_ "a bad command line: status 64"
check --check
expect_status 64
grep -q 'no file to check' "$STDERR" || fail "no message: $(cat "$STDERR")"
check --check --bogus ok/CLEAN.KOV
expect_status 64
expect_bytes "$CONSOLE" ''

case_ "no file is written"
[ "$(cd "$d" && find . -type f | sort | tr '\n' ' ')" = "./bad/E.KOV ./bad/S.KOV ./ok/CLEAN.KOV ./warn/U.KOV ./warn/W.KOV " ] ||
  fail "files: $(cd "$d" && find . -type f)"

finish
