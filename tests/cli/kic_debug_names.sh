#!/usr/bin/env bash
# `kic debug` with the program's names: print, display, set var, info
# locals/args/globals/frame, watch NAME, conditions and log points, argument
# values in frames; Ctrl-C back to the prompt; line editing at a terminal.
# The answers are derived by hand from NAMES below and its listing (kic dis
# -S): the code is 0x122 bytes, so the main frame is at 0x0122 (Total at
# 0124) and its variables and arrays fill it up to 0x0135 (6 words, Table's
# 3 words, Word's pointer word and 3 bytes... then Initial), where the first
# routine's frame begins. Outer(10) adds 2 + 10 and 3 + 10 to Count: 25;
# Fact(4) is 24; Counter's Local goes 5, 6, 7 through Bump's pointer and
# Total becomes 25 + 7 = 32.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d" "$d/bare"

mkfile "$d/NAMES.KOV" '%s\n' \
  'code Putn(N) = 3, Putc(C) = 1, Nl = 5;' \
  'define Limit = 4;' \
  'integer Total, Table(3);' \
  'char Word(3), Initial;' \
  'procedure Outer(Base);' \
  '  integer Base, Count;' \
  '  procedure Inner(Step);' \
  '    integer Step;' \
  '    Count := Count + Step + Base;' \
  '  begin' \
  '    Count := 0;' \
  '    Inner(2);' \
  '    Inner(3);' \
  '    Total := Count' \
  '  end;' \
  'function Fact(N);' \
  '  integer N;' \
  '  if N <= 1 then return 1 else return N * Fact(N - 1);' \
  'procedure Bump(P);' \
  '  integer P;' \
  '  P(0) := P(0) + 1;' \
  'procedure Counter;' \
  '  integer Local;' \
  '  begin' \
  '    Local := 5;' \
  '    Bump(@Local);' \
  '    Bump(@Local);' \
  '    Total := Total + Local' \
  '  end;' \
  'begin' \
  '  Table(0) := 7; Table(1) := -2; Table(2) := 300;' \
  '  Word(0) := ^K; Word(1) := ^O; Word(2) := ^V; Initial := ^Q;' \
  '  Outer(10);' \
  '  Putn(Total); Nl;' \
  '  Putn(Fact(Limit)); Nl;' \
  '  Counter;' \
  '  Putn(Total); Nl' \
  'end'
(cd "$d" && "$KOVA" NAMES >/dev/null) || fail "kova NAMES failed"
cp "$d/NAMES.KIC" "$d/bare/NAMES.KIC"

debug() {
  local dir=$1 script=$2; shift 2
  (cd "$dir" && printf '%s' "$script" | exec timeout 60 "$KIC" debug "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

L9='9\t    Count := Count + Step + Base;\n'
L18='18\t  if N <= 1 then return 1 else return N * Fact(N - 1);\n'
L21='21\t  P(0) := P(0) + 1;\n'

# Each case: a title, the script, and the transcript derived by hand.
names_case() {
  case_ "$1"
  debug "$d" "$2" NAMES.KIC
  expect_status 0
  expect_stderr ''
  expect_console '%b' "$3"
}

names_case "an enclosing routine's names through the display; arrays, chars, constants, formats" \
'break Inner
run
bt
print Step
print Base
print Count
print Count + Step + Base
frame 1
info args
info locals
print Table
print/x Table
print Table(2) - Table(1)
print Word
print/c Word(1)
print/c Initial
print/d Initial
print Limit * 2
print/u -1
print Nope
print/q 1
set var Limit := 1
info globals
continue
bt
print Count
' \
'Breakpoint 1 at 0x0022: file NAMES.KOV, line 9.\n'\
'\nBreakpoint 1, Inner (Step=2) at NAMES.KOV:9\n'"$L9"\
'#0  Inner (Step=2) at NAMES.KOV:9\n'\
'#1  0x0045 in Outer (Base=10) at NAMES.KOV:12\n'\
'#2  0x0101 in main program at NAMES.KOV:33\n'\
'$1 = 2\n$2 = 10\n$3 = 0\n$4 = 12\n'\
'#1  0x0045 in Outer (Base=10) at NAMES.KOV:12\n12\t    Inner(2);\n'\
'Base = 10\nCount = 0\n'\
'$5 = (7, -2, 300)\n$6 = ($7, $FFFE, $12C)\n$7 = 302\n'\
'$8 = (75, 79, 86)\n$9 = 79 ^O\n$10 = 81 ^Q\n$11 = 81\n$12 = 8\n$13 = 65535\n'\
'No symbol "Nope" in current context.\n'\
'Undefined output format "q".\n'\
'cannot assign to Limit, a constant\n'\
'Total = 0\nTable = (7, -2, 300)\nWord = (75, 79, 86)\nInitial = 81\n'\
'\nBreakpoint 1, Inner (Step=3) at NAMES.KOV:9\n'"$L9"\
'#0  Inner (Step=3) at NAMES.KOV:9\n'\
'#1  0x004D in Outer (Base=10) at NAMES.KOV:13\n'\
'#2  0x0101 in main program at NAMES.KOV:33\n'\
'$14 = 12\n'

names_case "recursion: a parameter at each depth; a conditional breakpoint and condition N" \
'break Fact if N = 2
run
bt
frame 2
print N
info frame
frame 3
print N
info breakpoints
condition 1
continue
print N
condition 1 Nope
run
condition 7 N
' \
'Breakpoint 1 at 0x005A: file NAMES.KOV, line 18.\n'\
'25\n\nBreakpoint 1, Fact (N=2) at NAMES.KOV:18\n'"$L18"\
'#0  Fact (N=2) at NAMES.KOV:18\n'\
'#1  0x007E in Fact (N=3) at NAMES.KOV:18\n'\
'#2  0x007E in Fact (N=4) at NAMES.KOV:18\n'\
'#3  0x010E in main program at NAMES.KOV:35\n'\
'#2  0x007E in Fact (N=4) at NAMES.KOV:18\n'"$L18"\
'$1 = 4\n'\
'Stack level 2, frame at 0x0135:\n'\
' pc = 0x007E in Fact (NAMES.KOV:18); saved pc = 0x0112\n'\
' called by frame at 0x0122, caller of frame at 0x0137\n'\
' its frame at display level 2\n'\
' arguments (N=4)\n'\
'#3  0x010E in main program at NAMES.KOV:35\n35\t  Putn(Fact(Limit)); Nl;\n'\
'No symbol "N" in current context.\n'\
'Num     Type           Disp Enb Address What\n'\
'1       breakpoint     keep y   0x005A  in Fact at NAMES.KOV:18\n'\
'\tstop only if N = 2\n'\
'\tbreakpoint already hit 1 time\n'\
'Breakpoint 1 now unconditional.\n'\
'\nBreakpoint 1, Fact (N=1) at NAMES.KOV:18\n'"$L18"\
'$2 = 1\n'\
'25\nError in testing condition for breakpoint 1:\nNo symbol "Nope" in current context.\n'\
'\nBreakpoint 1, Fact (N=4) at NAMES.KOV:18\n'"$L18"\
'No breakpoint number 7.\n'

names_case "set var, then continue runs on with the change; display at each stop" \
'break 14
run
display Count
display/x Total
set var Count := 100
print Count
set var Table(1) := Count + 1
print Table(1)
set var Word(2) := 256 + ^Z
print/c Word(2)
set Count := 1
next
info display
undisplay 1
continue
' \
'Breakpoint 1 at 0x0051: file NAMES.KOV, line 14.\n'\
'\nBreakpoint 1, Outer (Base=10) at NAMES.KOV:14\n14\t    Total := Count\n'\
'1: Count = 25\n2: /x Total = $0\n'\
'$1 = 100\n$2 = 101\n$3 = 90 ^Z\n'\
'"set" takes var NAME := EXPR.\n'\
'15\t  end;\n1: Count = 100\n2: /x Total = $64\n'\
'Auto-display expressions now in effect:\nNum Enb Expression\n1   y   Count\n2   y   /x Total\n'\
'100\n24\n107\n[program exited normally]\n'

names_case "watch a local changed through a pointer; reverse-step back from the watch stop" \
'break Counter
run
next
watch Local
continue
continue
bt
print/x P
print P(0)
reverse-step
print P(0)
continue
info breakpoints
delete 1
continue
continue
' \
'Breakpoint 1 at 0x00A0: file NAMES.KOV, line 24.\n'\
'25\n24\n\nBreakpoint 1, Counter () at NAMES.KOV:24\n24\t  begin\n'\
'25\t    Local := 5;\n'\
'Watchpoint 2: Local\n'\
'\nWatchpoint 2: Local\n\nOld value = 0\nNew value = 5\nCounter () at NAMES.KOV:26\n26\t    Bump(@Local);\n'\
'\nWatchpoint 2: Local\n\nOld value = 5\nNew value = 6\n0x009F in Bump (P=309) at NAMES.KOV:21\n0x009F\t'"$L21"\
'#0  Bump (P=309) at NAMES.KOV:21\n#1  0x00AF in Counter () at NAMES.KOV:26\n#2  0x0117 in main program at NAMES.KOV:36\n'\
'$1 = $135\n$2 = 6\n'\
"$L21"\
'$3 = 5\n'\
'\nWatchpoint 2: Local\n\nOld value = 5\nNew value = 6\n0x009F in Bump (P=309) at NAMES.KOV:21\n0x009F\t'"$L21"\
'Num     Type           Disp Enb Address What\n'\
'1       breakpoint     keep y   0x00A0  in Counter at NAMES.KOV:24\n'\
'\tbreakpoint already hit 1 time\n'\
'2       watchpoint     keep y           Local\n'\
'\tbreakpoint already hit 3 times\n'\
'\nWatchpoint 2: Local\n\nOld value = 6\nNew value = 7\n0x009F in Bump (P=309) at NAMES.KOV:21\n0x009F\t'"$L21"\
'32\n[program exited normally]\n'

names_case "log points write their line and go on" \
'dprintf 9,"Inner: Count %d, Step %d\n",Count,Step
dprintf 18,"Fact(%d)%c",N,^A - 33
dprintf 18,"%d"
run
' \
'Dprintf 1 at 0x0022: file NAMES.KOV, line 9.\n'\
'Dprintf 2 at 0x005A: file NAMES.KOV, line 18.\n'\
'Bad format string: it takes 1 values, 0 given.\n'\
'Inner: Count 0, Step 2\nInner: Count 12, Step 3\n25\n'\
'Fact(4) Fact(3) Fact(2) Fact(1) 24\n32\n[program exited normally]\n'

case_ "without the source no names are known, said at each use"
debug "$d/bare" 'print 1
info locals
watch Total
break 9 if Total
' NAMES.KIC
expect_status 0
expect_stderr 'kic: no source found for NAMES.KIC beside it; debugging by instructions\n'
expect_console '%b' \
'No names are known: the program is debugged by instructions.\n'\
'No names are known: the program is debugged by instructions.\n'\
'No names are known: the program is debugged by instructions.\n'\
'No names are known: the program is debugged by instructions.\n'

finish
