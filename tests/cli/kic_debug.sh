#!/usr/bin/env bash
# `kic debug` on a script: whole transcripts of breakpoints, steps, frames,
# memory, a watchpoint and motion back, with the program's output between
# the answers; then the same program without its source, by instructions.
# Every answer below is derived by hand from the listing of SUM (kic dis -S)
# and the program (Twice's argument is I, 1 to 3):
# the code ends at 004A, so the main frame holds S at 004C, I at 004E, N at
# 0050; Twice's frame starts at 0052. Inside the loop's body the evaluation
# stack holds the loop's limit; at the call of Twice, S below its argument.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d" "$d/bare"

mkfile "$d/SUM.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5, Getn = 4;' \
  'integer S, I, N;' \
  'function Twice(X);' \
  '  integer X;' \
  '  return X + X;' \
  'begin' \
  '  N := Getn;' \
  '  S := 0;' \
  '  for I := 1 to N do S := S + Twice(I);' \
  '  Putn(S); Nl' \
  'end'
mkfile "$d/in.txt" '3\n'
(cd "$d" && "$KOVA" SUM >/dev/null) || fail "kova SUM failed"
cp "$d/SUM.KIC" "$d/bare/SUM.KIC"

# debug DIR SCRIPT ARGS...: the script on standard input.
debug() {
  local dir=$1 script=$2; shift 2
  (cd "$dir" && printf '%s' "$script" | exec timeout 60 "$KIC" debug "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

case_ "breakpoints, steps, a watchpoint and motion back, with the source"
debug "$d" 'break Twice
run
bt
x/4dw 0x004a
continue 2
info breakpoints
finish
next
reverse-step
delete
reverse-continue
watch *0x004c
continue

delete 2
c
reverse-stepi
stepi
c
c
quit
' --input in.txt SUM.KIC
expect_status 0
expect_stderr ''
L9='9\t  for I := 1 to N do S := S + Twice(I);\n'
expect_console '%b' \
'Breakpoint 1 at 0x0003: file SUM.KOV, line 5.\n'\
'\nBreakpoint 1, Twice (X=1) at SUM.KOV:5\n5\t  return X + X;\n'\
'#0  Twice (X=1) at SUM.KOV:5\n#1  0x0033 in main program at SUM.KOV:9\n'\
'0x004A:\t0\t0\t1\t3\n'\
'Will ignore next 1 crossings of breakpoint 1.  Continuing.\n'\
'\nBreakpoint 1, Twice (X=3) at SUM.KOV:5\n5\t  return X + X;\n'\
'Num     Type           Disp Enb Address What\n'\
'1       breakpoint     keep y   0x0003  in Twice at SUM.KOV:5\n'\
'\tbreakpoint already hit 3 times\n'\
'Run till exit from #0  Twice (X=3) at SUM.KOV:5\n'\
'0x0037 in main program at SUM.KOV:9\n0x0037\t'"$L9"\
'10\t  Putn(S); Nl\n'\
'\nBreakpoint 1, Twice (X=3) at SUM.KOV:5\n5\t  return X + X;\n'\
'\nNo more reverse-execution history.\n0x0000 in main program at SUM.KOV:3\n0x0000\t3\tfunction Twice(X);\n'\
'Watchpoint 2: *0x004C\n'\
'\nWatchpoint 2: *0x004C\n\nOld value = 0\nNew value = 2\n0x003D in main program at SUM.KOV:9\n0x003D\t'"$L9"\
'\nWatchpoint 2: *0x004C\n\nOld value = 2\nNew value = 6\n0x003D in main program at SUM.KOV:9\n0x003D\t'"$L9"\
'12\n[program exited normally]\n'\
'0x0047\t10\t  Putn(S); Nl\n'\
'11\tend\n'\
'[program exited normally]\n'\
'The program is not being run.\n'

# A temporary breakpoint is announced as one where it stops, and is gone.
case_ "a temporary breakpoint: its stop named so, then deleted"
debug "$d" 'tbreak Twice
run
info breakpoints
continue
' --input in.txt SUM.KIC
expect_status 0
expect_stderr ''
expect_console '%b' \
'Temporary breakpoint 1 at 0x0003: file SUM.KOV, line 5.\n'\
'\nTemporary breakpoint 1, Twice (X=1) at SUM.KOV:5\n5\t  return X + X;\n'\
'No breakpoints or watchpoints.\n'\
'12\n[program exited normally]\n'

case_ "without the source: instructions, said once on standard error"
debug "$d/bare" 'break 5
break *0x0003
run
stepi
bt
info registers
kill
stepi
' --input ../in.txt SUM.KIC
expect_status 0
expect_stderr 'kic: no source found for SUM.KIC beside it; debugging by instructions\n'
expect_console '%b' \
'No line 5: the program has no source lines.\n'\
'Breakpoint 1 at 0x0003.\n'\
'\nBreakpoint 1, 0x0003 in ?? ()\n=> 0x0003:\tRESERVE\n'\
'=> 0x0006:\tLOAD\n'\
'#0  0x0006 in ?? ()\n#1  0x0033 in ?? ()\n'\
'pc             0x0006\n'\
'sp             2              top 0\n'\
'top            0x0054\n'\
'args_end       0x0054\n'\
'depth          1\n'\
'steps          16\n'\
'display[0]     0x004A\n'\
'display[2]     0x0052\n'\
'[program killed]\n'\
'The program is not being run.\n'

case_ "a fault stops the run with the message kic run gives; back from it"
mkfile "$d/ZERO.KOV" '%s\n' \
  'code Putn(N) = 3;' \
  'integer Z;' \
  'begin' \
  '  Putn(1);' \
  '  Putn(7 / Z)' \
  'end'
(cd "$d" && "$KOVA" ZERO >/dev/null) || fail "kova ZERO failed"
debug "$d" 'run
reverse-step
next
q
' ZERO
expect_status 0
expect_console '%b' \
'1ZERO.KOV:5:10: run-time error: division by zero\n5\t  Putn(7 / Z)\n'\
'5\t  Putn(7 / Z)\n'\
'ZERO.KOV:5:10: run-time error: division by zero\n5\t  Putn(7 / Z)\n'

# The other stops that end a run, each as kic run's first line would be:
# without the source the machine's own message at DIV (000A); the step limit
# of 3 after RESERVE, CONST_SHORT 1 and the output of 1 stops at the 7 of
# line 5 (0007, column 8).
case_ "a fault without the source, and the step limit with it"
mkdir -p "$d/bare0"
cp "$d/ZERO.KIC" "$d/bare0/ZERO.KIC"
debug "$d/bare0" 'run
q
' ZERO
expect_status 0
expect_stderr 'kic: no source found for ZERO.KIC beside it; debugging by instructions\n'
expect_console '%b' '1kic: run-time error at location 000A (DIV): division by zero\n=> 0x000A:\tDIV\n'
debug "$d" 'run
q
' --max-steps 3 ZERO
expect_status 0
expect_stderr ''
expect_console '%b' '1ZERO.KOV:5:8: stopped: step limit of 3 instructions reached\n5\t  Putn(7 / Z)\n'

case_ "a bad command line"
debug "$d" '' --max-steps 0 SUM.KIC
expect_status 64
debug "$d" '' NONE.KIC
expect_status 66

finish
