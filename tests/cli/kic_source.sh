#!/usr/bin/env bash
# kic and the source beside a code file: run-time errors at a line and
# column with a traceback, a source that no longer matches, and the listing
# interleaved with the source. Every line and column below is counted by hand
# from the fixtures; the code bytes of HALF follow the emitter's formats.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d"

compile() { (cd "$d" && "$KOVA" "$1" >/dev/null) || fail "kova $1 failed"; }

# Show(3) calls Scale(3), which calls Ratio(0): the division on line 5,
# column 11, three calls deep.
mkfile "$d/DEEP.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5;' \
  'int Zero;' \
  'fun Ratio(A);' \
  '  int A;' \
  '  ret 100 / A;' \
  'fun Scale(N);' \
  '  int N;' \
  '  ret Ratio(N - 3) + 1;' \
  'pro Show(N);' \
  '  int N;' \
  '  beg Putn(Scale(N)); Nl end;' \
  'beg' \
  '  Zero := 0;' \
  '  Show(5);' \
  '  Show(3)' \
  'end'
compile DEEP

case_ "a fault three calls deep: its place and the traceback"
kic run DEEP.KIC
expect_status 70
expect_console '51\n'
expect_stderr '%s\n' \
  'DEEP.KOV:5:11: run-time error: division by zero' \
  '  in Ratio, called at DEEP.KOV:8:7' \
  '  in Scale, called at DEEP.KOV:11:12' \
  '  in Show, called at DEEP.KOV:15:3' \
  '  in the main program'

# Down calls itself until 16384 calls are open (one from the main program):
# the 16383 calls from line 2 are one line with their count.
mkfile "$d/R.KOV" 'pro Down;\n  Down;\nDown\n'
compile R

case_ "a runaway recursion: one line for the calls that repeat, and their count"
kic run R.KIC
expect_status 70
expect_stderr '%s\n' 'R.KOV:2:3: run-time error: too many nested calls' \
  '  in Down, called at R.KOV:2:3 (16383 times)' \
  '  in Down, called at R.KOV:3:1' '  in the main program'

case_ "the extension may be left out; the source is still found"
kic run DEEP
expect_status 70
[ "$(head -n 1 "$STDERR")" = 'DEEP.KOV:5:11: run-time error: division by zero' ] ||
  fail "first line: $(head -n 1 "$STDERR")"

case_ "NAME.kov serves when NAME.KOV is absent; CR LF and CR line ends alike"
for eol in '\r\n' '\r'; do
  mkdir -p "$d/low"
  perl -pe "s/\\n/$eol/" "$d/DEEP.KOV" >"$d/low/deep.kov"
  (cd "$d/low" && "$KOVA" deep >/dev/null)
  kic run low/deep.KIC
  expect_stderr '%s\n' \
    'low/deep.kov:5:11: run-time error: division by zero' \
    '  in Ratio, called at low/deep.kov:8:7' \
    '  in Scale, called at low/deep.kov:11:12' \
    '  in Show, called at low/deep.kov:15:3' \
    '  in the main program'
  rm -rf "$d/low"
done

case_ "a source changed after compiling: a note, and no wrong line"
cp "$d/DEEP.KOV" "$d/DEEP.orig"
sed -i 's/100/200/' "$d/DEEP.KOV"
kic run DEEP.KIC
expect_status 70
expect_stderr '%s\n' \
  'kic: DEEP.KOV does not match DEEP.KIC; no source lines' \
  'kic: run-time error at location 000C (DIV): division by zero'
mv "$d/DEEP.orig" "$d/DEEP.KOV"

case_ "a source that does not compile any more gives the note too"
printf 'beg X end\n' >"$d/BAD.KOV"
cp "$d/DEEP.KIC" "$d/BAD.KIC"
kic run BAD.KIC
expect_stderr '%s\n' \
  'kic: BAD.KOV does not match BAD.KIC; no source lines' \
  'kic: run-time error at location 000C (DIV): division by zero'

case_ "--source=FILE names the source; an unreadable one is a note"
mkdir -p "$d/elsewhere"
cp "$d/DEEP.KIC" "$d/elsewhere/COPY.KIC"
kic run --source=DEEP.KOV elsewhere/COPY.KIC
[ "$(sed -n 2p "$STDERR")" = '  in Ratio, called at DEEP.KOV:8:7' ] || fail "$(cat "$STDERR")"
for args in "--source DEEP.KOV elsewhere/COPY.KIC" "elsewhere/COPY.KIC --source DEEP.KOV"; do
  # shellcheck disable=SC2086
  kic run $args
  [ "$(sed -n 2p "$STDERR")" = '  in Ratio, called at DEEP.KOV:8:7' ] || fail "kic run $args: $(cat "$STDERR")"
done
kic run --source=NOPE.KOV DEEP.KIC
expect_stderr '%s\n' \
  'kic: cannot read NOPE.KOV: No such file or directory; no source lines' \
  'kic: run-time error at location 000C (DIV): division by zero'

case_ "code from standard input with --source=FILE: checked against the image"
(cd "$d" && "$KIC" run --source=DEEP.KOV - <DEEP.KIC) >"$CONSOLE" 2>"$STDERR"
[ "$(sed -n 2p "$STDERR")" = '  in Ratio, called at DEEP.KOV:8:7' ] || fail "$(cat "$STDERR")"
(cd "$d" && "$KIC" run --source=BAD.KOV - <DEEP.KIC) >"$CONSOLE" 2>"$STDERR"
[ "$(head -n 1 "$STDERR")" = 'kic: BAD.KOV does not match standard input; no source lines' ] || fail "$(cat "$STDERR")"

case_ "without a source the message stays as it was"
kic run elsewhere/COPY.KIC
expect_stderr 'kic: run-time error at location 000C (DIV): division by zero\n'

# RESERVE 4 at 0, then the loop from 3: LOAD X, CONST 1, ADD, STORE X at 7,
# CONST 0, JUMP_FALSE 3. Ten steps end before the second STORE, at 7.
mkfile "$d/LOOP.KOV" 'int X;\nrep X := X + 1 unt 0\n'
compile LOOP

case_ "the step limit reports its place the same way"
kic run --max-steps 10 LOOP.KIC
expect_status 75
expect_stderr '%s\n' \
  'LOOP.KOV:2:5: stopped: step limit of 10 instructions reached' \
  '  in the main program'

# Half's code lies behind the jump at 0; its name becomes a label. The jump
# stands for "pro", each RESERVE for the first token of its block's
# statement, the return for the statement's last token.
write_half "$d/HALF.KOV"
compile HALF

case_ "kic dis -S: the listing with the source lines and the routines' names"
for option in -S --source --source=HALF.KOV "--source HALF.KOV"; do
  # shellcheck disable=SC2086
  kic dis $option HALF.KIC
  expect_status 0
  expect_console '%s\n' \
    '; 3: pro Half(N);' \
    '0000  07 10 00     JUMP             0010' \
    '' \
    'Half:' \
    '; 5:   Putn(N / 2);' \
    '0003  09 02 00     RESERVE          2' \
    '0006  01 02 00 00  LOAD             2, 0' \
    '000A  24 02        CONST_SHORT      2' \
    '000C  10           DIV' \
    '000D  0C 43        INTRINSIC        67  (#3 PUT_NUMBER)' \
    '000F  06           RETURN' \
    '; 6: beg' \
    '0010  09 04 00     RESERVE          4' \
    '; 7:   X := 7;' \
    '0013  24 07        CONST_SHORT      7' \
    '0015  03 00 02 00  STORE            0, 2' \
    '; 8:   Half(X)' \
    '0019  81           LOAD             0, 2' \
    '001A  0A 01        ARGS             1  (1 word)' \
    '001C  05 02 03 00  CALL             2, 0003' \
    '; 9: end' \
    '0020  06           RETURN'
  expect_stderr ''
done

# The stack's top after each instruction: 7 stored into X, loaded again and
# handed to Half, whose N / 2 is 3, which PUT_NUMBER takes.
case_ "kic run --trace: each instruction with the stack's top and its place"
kic run --trace HALF.KIC
expect_status 0
expect_console '3'
expect_stderr '%s\n' \
  '0000  JUMP             0010               empty      HALF.KOV:3:1' \
  '0010  RESERVE          4                  empty      HALF.KOV:6:1' \
  '0013  CONST_SHORT      7                  top 7      HALF.KOV:7:8' \
  '0015  STORE            0, 2               empty      HALF.KOV:7:3' \
  '0019  LOAD             0, 2               top 7      HALF.KOV:8:8' \
  '001A  ARGS             1  (1 word)        top 7      HALF.KOV:8:3' \
  '001C  CALL             2, 0003            empty      HALF.KOV:8:3' \
  '0003  RESERVE          2                  empty      HALF.KOV:5:3' \
  '0006  LOAD             2, 0               top 7      HALF.KOV:5:8' \
  '000A  CONST_SHORT      2                  top 2      HALF.KOV:5:12' \
  '000C  DIV                                 top 3      HALF.KOV:5:10' \
  '000D  INTRINSIC        67  (#3 PUT_NUMBER)  empty    HALF.KOV:5:3' \
  '000F  RETURN                              empty      HALF.KOV:5:13' \
  '0020  RETURN                              empty      HALF.KOV:9:1'
cp "$STDERR" "$WORK/half.trace"

case_ "--trace=FILE writes the same trace into the file"
kic run --trace=half.trace HALF.KIC
expect_status 0
expect_stderr ''
cmp -s "$d/half.trace" "$WORK/half.trace" || fail "the trace file differs"

case_ "--trace=lines: a line each time the source line changes"
kic run --trace=lines HALF.KIC
expect_stderr '%s\n' \
  'HALF.KOV:3: pro Half(N);' \
  'HALF.KOV:6: beg' \
  'HALF.KOV:7:   X := 7;' \
  'HALF.KOV:8:   Half(X)' \
  'HALF.KOV:5:   Putn(N / 2);' \
  'HALF.KOV:9: end'

case_ "a trace without the source: no places, and the note first"
mkdir -p "$d/bare"
cp "$d/HALF.KIC" "$d/bare/HALF.KIC"
printf 'beg end\n' >"$d/bare/HALF.KOV"
kic run --trace bare/HALF.KIC
[ "$(head -n 1 "$STDERR")" = 'kic: bare/HALF.KOV does not match bare/HALF.KIC; no source lines' ] ||
  fail "first line: $(head -n 1 "$STDERR")"
[ "$(sed -n 2p "$STDERR")" = '0000  JUMP             0010               empty' ] ||
  fail "second line: $(sed -n 2p "$STDERR")"
kic run --trace=lines bare/HALF.KIC
expect_status 0
expect_stderr '%s\n' \
  'kic: bare/HALF.KOV does not match bare/HALF.KIC; no source lines' \
  'kic: --trace=lines needs the program'"'"'s source; no trace'

case_ "a trace stops before the instruction that faults"
kic run --trace=deep.trace DEEP.KIC
expect_status 70
[ "$(tail -n 1 "$d/deep.trace")" = '0008  LOAD             2, 0               top 0      DEEP.KOV:5:13' ] ||
  fail "last traced: $(tail -n 1 "$d/deep.trace")"
[ "$(head -n 1 "$STDERR")" = 'DEEP.KOV:5:11: run-time error: division by zero' ] || fail "$(cat "$STDERR")"

case_ "a trace file that cannot be created, one that cannot be written"
kic run --trace=nodir/t HALF.KIC
expect_status 73
expect_stderr 'kic: cannot create nodir/t: No such file or directory\n'
if [ -w /dev/full ]; then
  kic run --trace=/dev/full HALF.KIC
  expect_status 74
  expect_stderr 'kic: cannot write the trace to /dev/full: No space left on device\n'
fi

case_ "kic dis -S of code from standard input: a note, and the code alone"
(cd "$d" && "$KIC" dis -S - <HALF.KIC) >"$CONSOLE" 2>"$STDERR"
expect_stderr 'kic: code from standard input has no source beside it; --source=FILE names one\n'
grep -q '^;' "$CONSOLE" && fail "source lines without a source"
(cd "$d" && "$KIC" dis --source=HALF.KOV - <HALF.KIC) >"$CONSOLE" 2>"$STDERR"
[ "$(head -n 1 "$CONSOLE")" = '; 3: pro Half(N);' ] || fail "$(head -n 2 "$CONSOLE")"

case_ "kic dis without -S lists the code alone"
kic dis HALF.KIC
grep -q '^;\|Half' "$CONSOLE" && fail "source lines without -S"
[ "$(wc -l <"$CONSOLE")" -eq 14 ] || fail "$(wc -l <"$CONSOLE") lines"

finish
