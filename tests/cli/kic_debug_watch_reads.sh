#!/usr/bin/env bash
# `kic debug`'s read and access watchpoints, rwatch and awatch, in gdb's
# words: as they are set, at their stops (a read shows the value, a change
# both values, a write of the same value the value), going back, and in the
# tables of info breakpoints and info watchpoints; then by address without
# the source. Every answer below is derived by hand from ACCESS's listing
# (kic dis -S): the code ends at 0031, so the main frame is at 0032 with X
# at 0034, Y at 0036, A's address at 0038 and its elements from 003A (A(1)
# at 003C). Line 5's LOAD of X is at 0014, line 6's of Y at 001D, line 7's
# LOAD and STORE of X at 0022 and 0023, line 8's read of A(1) at 002A and
# of X at 002B.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d" "$d/bare"

mkfile "$d/ACCESS.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5;' \
  'integer X, Y, A(2);' \
  'begin' \
  '  X := 4;' \
  '  Y := X;' \
  '  A(1) := Y + 1;' \
  '  X := X;' \
  '  Putn(A(1) + X); Nl' \
  'end'
(cd "$d" && "$KOVA" ACCESS >/dev/null) || fail "kova ACCESS failed"
cp "$d/ACCESS.KIC" "$d/bare/ACCESS.KIC"

debug() {
  local dir=$1 script=$2; shift 2
  (cd "$dir" && printf '%s' "$script" | exec timeout 60 "$KIC" debug "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

L5='5\t  Y := X;\n'
L6='6\t  A(1) := Y + 1;\n'
L7='7\t  X := X;\n'
L8='8\t  Putn(A(1) + X); Nl\n'
ACC='\nHardware access (read/write) watchpoint 3: X\n\n'

case_ "rwatch and awatch by name and element, with prefixes; their stops, back and forth"
debug "$d" 'break 4
run
rwatch
rwatch Y
aw X
rw A(1)
info breakpoints
info watchpoints
continue
continue
continue
continue
continue
reverse-continue
continue
continue
continue
info watchpoints
delete 3
continue
' ACCESS.KIC
expect_status 0
expect_stderr ''
expect_console '%b' \
'Breakpoint 1 at 0x000E: file ACCESS.KOV, line 4.\n'\
'\nBreakpoint 1, main program at ACCESS.KOV:4\n4\t  X := 4;\n'\
'Argument required (a name, an element, or *ADDR: a word at an address).\n'\
'Hardware read watchpoint 2: Y\n'\
'Hardware access (read/write) watchpoint 3: X\n'\
'Hardware read watchpoint 4: A(1)\n'\
'Num     Type            Disp Enb Address What\n'\
'1       breakpoint      keep y   0x000E  at ACCESS.KOV:4\n'\
'\tbreakpoint already hit 1 time\n'\
'2       read watchpoint keep y           Y\n'\
'3       acc watchpoint  keep y           X\n'\
'4       read watchpoint keep y           A(1)\n'\
'Num     Type            Disp Enb Address What\n'\
'2       read watchpoint keep y           Y\n'\
'3       acc watchpoint  keep y           X\n'\
'4       read watchpoint keep y           A(1)\n'\
"$ACC"'Old value = 0\nNew value = 4\nmain program at ACCESS.KOV:5\n'"$L5"\
"$ACC"'Value = 4\n0x0015 in main program at ACCESS.KOV:5\n0x0015\t'"$L5"\
'\nHardware read watchpoint 2: Y\n\nValue = 4\n0x001E in main program at ACCESS.KOV:6\n0x001E\t'"$L6"\
"$ACC"'Value = 4\n0x0023 in main program at ACCESS.KOV:7\n0x0023\t'"$L7"\
"$ACC"'Value = 4\nmain program at ACCESS.KOV:8\n'"$L8"\
"$ACC"'Value = 4\n0x0023 in main program at ACCESS.KOV:7\n0x0023\t'"$L7"\
"$ACC"'Value = 4\nmain program at ACCESS.KOV:8\n'"$L8"\
'\nHardware read watchpoint 4: A(1)\n\nValue = 5\n0x002B in main program at ACCESS.KOV:8\n0x002B\t'"$L8"\
"$ACC"'Value = 4\n0x002C in main program at ACCESS.KOV:8\n0x002C\t'"$L8"\
'Num     Type            Disp Enb Address What\n'\
'2       read watchpoint keep y           Y\n'\
'\tbreakpoint already hit 1 time\n'\
'3       acc watchpoint  keep y           X\n'\
'\tbreakpoint already hit 6 times\n'\
'4       read watchpoint keep y           A(1)\n'\
'\tbreakpoint already hit 1 time\n'\
'9\n[program exited normally]\n'

case_ "by address without the source: a read stops, the write before it does not"
debug "$d/bare" 'rwatch *0x0036
awatch *0x003C
info watchpoints
run
continue
continue
continue
' ACCESS.KIC
expect_status 0
expect_stderr 'kic: no source found for ACCESS.KIC beside it; debugging by instructions\n'
# A(1)'s word is written first by the array's set-up (0 over 0), then by
# the store of line 6, and read on line 8.
expect_console '%b' \
'Hardware read watchpoint 1: *0x0036\n'\
'Hardware access (read/write) watchpoint 2: *0x003C\n'\
'Num     Type            Disp Enb Address What\n'\
'1       read watchpoint keep y           *0x0036\n'\
'2       acc watchpoint  keep y           *0x003C\n'\
'\nHardware access (read/write) watchpoint 2: *0x003C\n\nValue = 0\n0x000E in ?? ()\n=> 0x000E:\tCONST_SHORT\n'\
'\nHardware read watchpoint 1: *0x0036\n\nValue = 4\n0x001E in ?? ()\n=> 0x001E:\tCONST_SHORT\n'\
'\nHardware access (read/write) watchpoint 2: *0x003C\n\nOld value = 0\nNew value = 5\n0x0022 in ?? ()\n=> 0x0022:\tLOAD\n'\
'\nHardware access (read/write) watchpoint 2: *0x003C\n\nValue = 5\n0x002B in ?? ()\n=> 0x002B:\tLOAD\n'

case_ "help lists them; no watchpoints to show"
debug "$d" 'help
info watchpoints
' ACCESS.KIC
expect_status 0
grep -qx '  rwatch NAME | ELEMENT | \*ADDR: stop after the instruction that reads it' "$CONSOLE" &&
  grep -qx '  awatch NAME | ELEMENT | \*ADDR: stop after the instruction that reads or writes it' "$CONSOLE" &&
  grep -qx 'No watchpoints\.' "$CONSOLE" ||
  fail "unexpected answer: $(cat -A "$CONSOLE")"

finish
