#!/usr/bin/env bash
# kic given a KOVA source in place of a code file: compiled in memory, then
# run, listed or debugged as the code file kova writes would be, with no file
# written; a source that does not compile is reported as kova reports it, and
# a file that is neither code nor a source says what kic expected.
source "$(dirname "$0")/common.bash" "$@"

need_kic
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

# kic_in DIR ARGS...: kic in DIR, its input $INPUT (empty unless set);
# output in $CONSOLE, messages in $STDERR.
kic_in() {
  local dir=$1; shift
  (cd "$dir" && exec timeout 60 "$KIC" "$@") <"${INPUT:-$empty}" >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

# no_code_file DIR: kic wrote no code file there.
no_code_file() {
  local found
  found=$(find "$1" -iname '*.kic' | head -n 1)
  [ -z "$found" ] || fail "a code file appeared: ${found#"$WORK"/}"
}

# The reference of each program is the two-step form in a folder of its
# own; the one-step form runs in another, which holds the source alone.
one=$WORK/one two=$WORK/two
empty=$WORK/empty.input
: >"$empty"
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  case_ "$(basename "$(dirname "$kov")")/$base: run, dis and dis -S as after kova"
  rm -rf "$one" "$two"
  mkdir -p "$one" "$two"
  cp "$kov" "$one/$base.kov"
  cp "$kov" "$two/$base.kov"
  (cd "$two" && "$KOVA" "$base.kov" >"$WORK/kova.out" 2>&1) || { fail "kova does not compile it"; continue; }
  INPUT=${kov%.kov}.input
  [ -f "$INPUT" ] || INPUT=$empty

  kic_in "$two" run "$base.KIC"
  want_status=$STATUS
  cp "$CONSOLE" "$WORK/want.out"
  cp "$STDERR" "$WORK/want.err"
  kic_in "$one" run "$base.kov"
  [ "$STATUS" -eq "$want_status" ] || fail "status $STATUS, after kova $want_status"
  cmp -s "$WORK/want.out" "$CONSOLE" || { fail "output differs"; show_diff "$WORK/want.out" "$CONSOLE"; }
  cmp -s "$WORK/want.err" "$STDERR" || { fail "messages differ"; show_diff "$WORK/want.err" "$STDERR"; }
  # The case's own expectation, derived by hand, holds for both.
  for expected in "${kov%.kov}.expected" "${kov%.kov}.output"; do
    [ -f "$expected" ] && ! cmp -s "$expected" "$CONSOLE" && fail "output is not ${expected#"$ROOT"/}"
  done
  no_code_file "$one"

  for form in "dis" "dis -S"; do
    # shellcheck disable=SC2086
    kic_in "$two" $form "$base.KIC"
    cp "$CONSOLE" "$WORK/want.out"
    # shellcheck disable=SC2086
    kic_in "$one" $form "$base.kov"
    expect_status 0
    cmp -s "$WORK/want.out" "$CONSOLE" || { fail "$form differs"; show_diff "$WORK/want.out" "$CONSOLE"; }
    expect_stderr ''
  done
  [ -f "${kov%.kov}.dis" ] && kic_in "$one" dis "$base.kov" && ! cmp -s "${kov%.kov}.dis" "$CONSOLE" &&
    fail "dis is not ${kov#"$ROOT"/}.dis"
  no_code_file "$one"
done
INPUT=

d=$WORK/src
mkdir -p "$d"

# The error is found at ")" on line 2: b-e-g, a blank, P-u-t-n, "(" at 9,
# "1" at 10, a blank, "+" at 12, ")" at 13.
mkfile "$d/BAD.KOV" 'code Putn(N) = 3;\nbeg Putn(1 +) end\n'
mkfile "$d/sub/bad.kov" 'code Putn(N) = 3;\nbeg Putn(1 +) end\n'

case_ "a source that does not compile: kova's report and line on standard error, status 65"
for name in BAD.KOV sub/bad.kov; do
  (cd "$d" && "$KOVA" "$name") >"$WORK/kova.out" 2>"$WORK/kova.err"
  rm -f "$d"/*.KIC "$d"/sub/*.KIC
  [ "$(head -n 1 "$WORK/kova.err")" = "$name:2:13: error: ILLEGAL FACTOR (error 26)" ] ||
    fail "kova $name: $(cat "$WORK/kova.err")"
  cat "$WORK/kova.out" "$WORK/kova.err" >"$WORK/want.err"
  for command in run dis "dis -S"; do
    # shellcheck disable=SC2086
    kic_in "$d" $command "$name"
    expect_status 65
    expect_console ''
    cmp -s "$WORK/want.err" "$STDERR" || { fail "kic $command $name"; show_diff "$WORK/want.err" "$STDERR"; }
  done
done
no_code_file "$d"

case_ "the name decides: a .kov that is no source is reported as a source"
mkfile "$d/notes.kov" 'Hello world\n'
(cd "$d" && "$KOVA" notes.kov) >"$WORK/kova.out" 2>"$WORK/kova.err"
rm -f "$d"/*.KIC
kic_in "$d" run notes.kov
expect_status 65
expect_console ''
# "Hello" is a name that nothing declared.
[ "$(head -n 1 "$WORK/kova.err")" = 'notes.kov:1:1: error: UNDECLARED NAME (error 10)' ] ||
  fail "kova notes.kov: $(cat "$WORK/kova.err")"
cat "$WORK/kova.out" "$WORK/kova.err" >"$WORK/want.err"
cmp -s "$WORK/want.err" "$STDERR" || { fail "stderr"; show_diff "$WORK/want.err" "$STDERR"; }

hint='kic: "kova NAME" compiles the source NAME.KOV into the code file NAME.KIC; "kic run NAME.KOV" compiles a source in memory and runs it'
case_ "a file that is neither code nor a source: what kic expected, and how to compile"
mkfile "$d/notes.txt" 'Hello world\n'
for command in run dis; do
  kic_in "$d" $command notes.txt
  expect_status 65
  expect_console ''
  expect_stderr '%s\n' \
    "kic: notes.txt is neither KIC code nor a KOVA source: code text begins with a hex digit or one of \";^*\$\", not 'H'; as a source, notes.txt:1:1: error: UNDECLARED NAME (error 10)" \
    "$hint"
done
# Blank lines first: the first character that is not a line break counts.
mkfile "$d/picture.png" '\r\n\n\211PNG\r\n\032\n'
kic_in "$d" run picture.png
expect_status 65
first=$(head -n 1 "$STDERR" | tr -d '\r')
case $first in
  "kic: picture.png is neither KIC code nor a KOVA source: code text begins with a hex digit or one of \";^*\$\", not byte 0x89; as a source, picture.png:"*) ;;
  *) fail "first line: $first" ;;
esac
[ "$(sed -n 2p "$STDERR")" = "$hint" ] || fail "second line: $(sed -n 2p "$STDERR")"
no_code_file "$d"

case_ "a source under another name runs by its first character; code stays code"
cp "$ROOT/examples/hello.kov" "$d/HELLO.KIC"
cp "$ROOT/examples/hello.kov" "$d/hello"
for name in HELLO.KIC hello; do
  kic_in "$d" run "$name"
  expect_status 0
  expect_console 'HELLO\n'
  expect_stderr ''
done
# Code text that the loader refuses is still reported by the loader, line
# breaks first or not: it begins as code does.
mkfile "$d/CUT.KIC" '\r\n;000007*0000'
kic_in "$d" run CUT.KIC
expect_status 65
expect_stderr 'kic: CUT.KIC: line 2, column 13: no end mark "$": the code file is unfinished\n'
mkfile "$d/LOW.KIC" 'ABc'
kic_in "$d" run LOW.KIC
expect_stderr "kic: LOW.KIC: line 1, column 3: hex digit 'c' must be upper-case\\n"
rm -f "$d/HELLO.KIC" "$d/CUT.KIC" "$d/LOW.KIC"

case_ "standard input is code, even when it holds a source"
(cd "$d" && exec "$KIC" run - <"$ROOT/examples/hello.kov") >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 65
expect_stderr "kic: standard input: line 1, column 1: hex digit 'c' must be upper-case\\n"

case_ "a pipe named .kov is a source"
mkfifo "$d/piped.kov"
cat "$ROOT/examples/hello.kov" >"$d/piped.kov" &
kic_in "$d" run piped.kov
wait
expect_status 0
expect_console 'HELLO\n'
rm -f "$d/piped.kov"

# Deep counts up by calling itself until 16384 calls are open, one from
# the main program: the call on line 4 (column 7) 16383 times, the one on
# line 6 (column 8) once. Each frame holds N alone, so the calls run out
# before the frame space does.
mkfile "$d/deep.kov" '%s\n' \
  'code Putn(N) = 3;' \
  'fun Deep(N);' \
  '  int N;' \
  '  ret Deep(N + 1) + 1;' \
  'beg' \
  '  Putn(Deep(0))' \
  'end'

case_ "a run-time error of a source run points into the source itself"
kic_in "$d" run deep.kov
expect_status 70
expect_console ''
expect_stderr '%s\n' 'deep.kov:4:7: run-time error: too many nested calls' \
  '  in Deep, called at deep.kov:4:7 (16383 times)' \
  '  in Deep, called at deep.kov:6:8' \
  '  in the main program'
no_code_file "$d"

case_ "--source is for a code file"
kic_in "$d" run --source=BAD.KOV deep.kov
expect_status 64
[ "$(head -n 1 "$STDERR")" = 'kic: deep.kov is a source, its own: --source=FILE names the source of a code file' ] ||
  fail "$(head -n 1 "$STDERR")"

case_ "kic debug PROG.KOV: the session of the code file and its source"
mkfile "$d/sum.kov" '%s\n' \
  'code Putn(N) = 3, Nl = 5;' \
  'int I, S;' \
  'beg' \
  '  for I := 1 to 4 do S := S + I;' \
  '  Putn(S); Nl' \
  'end'
rm -rf "$two"
mkdir -p "$two"
cp "$d/sum.kov" "$two/sum.kov"
(cd "$two" && "$KOVA" sum.kov >"$WORK/kova.out") || fail "kova sum.kov"
script='break 5\nrun\nprint S\nprint I\ncontinue\n'
printf "$script" | (cd "$two" && exec timeout 60 "$KIC" debug sum.KIC) >"$WORK/want.out" 2>"$WORK/want.err"
printf "$script" | (cd "$d" && exec timeout 60 "$KIC" debug sum.kov) >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 0
cmp -s "$WORK/want.out" "$CONSOLE" || { fail "the session differs"; show_diff "$WORK/want.out" "$CONSOLE"; }
cmp -s "$WORK/want.err" "$STDERR" || { fail "the notes differ"; show_diff "$WORK/want.err" "$STDERR"; }
# With the names known: 1 + 2 + 3 + 4, and I one past the limit.
grep -q '^\$1 = 10$' "$CONSOLE" || fail "print S: $(cat "$CONSOLE")"
grep -q '^\$2 = 5$' "$CONSOLE" || fail "print I: $(cat "$CONSOLE")"
no_code_file "$d"

case_ "kic debug of a source that does not compile: kova's report and line, status 65"
(cd "$d" && "$KOVA" BAD.KOV) >"$WORK/kova.out" 2>"$WORK/kova.err"
rm -f "$d"/*.KIC
printf 'quit\n' | (cd "$d" && exec timeout 60 "$KIC" debug BAD.KOV) >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 65
expect_console ''
[ "$(head -n 1 "$WORK/kova.err")" = 'BAD.KOV:2:13: error: ILLEGAL FACTOR (error 26)' ] ||
  fail "kova BAD.KOV: $(cat "$WORK/kova.err")"
cat "$WORK/kova.out" "$WORK/kova.err" >"$WORK/want.err"
cmp -s "$WORK/want.err" "$STDERR" || { fail "stderr"; show_diff "$WORK/want.err" "$STDERR"; }
no_code_file "$d"

finish
