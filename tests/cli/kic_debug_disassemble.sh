#!/usr/bin/env bash
# `kic debug`: `disassemble` in kic dis -S's form with the next instruction
# marked, and `print` before the run. The listing is derived by hand from
# the program: the jump at 0 over Twice to the main program at 0015; Twice
# reserves its argument's word and adds X (level 2, offset 0) to itself into
# its result word (level 0 of its frame: the STORE 0, 0); the main program
# reserves S, I, N at offsets 2, 4, 6 and the result word.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d"
mkfile "$d/SUM.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5, Getn = 4;' \
  'define Ten = 10;' \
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
mkfile "$d/in.txt" '2\n'
(cd "$d" && "$KOVA" SUM >/dev/null) || fail "kova SUM failed"

debug() {
  (cd "$d" && printf '%s' "$1" | exec timeout 60 "$KIC" debug --input in.txt SUM.KIC) >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

TWICE='Twice:\n; 6:   return X + X;\n'
case_ "before the run: constants answer, variables and frames do not"
debug 'print Ten
print/x Ten * 2 + 1
print S
print Nope
disassemble
disassemble 0x0000,0x0006
'
expect_status 0
expect_console '%b' \
'$1 = 10\n$2 = $15\nThe program is not being run.\nNo symbol "Nope" in current context.\n'\
'No frame selected.\n'\
'Dump of assembler code from 0x0000 to 0x0006:\n'\
'; 4: function Twice(X);\n   0000  07 15 00     JUMP             0015\n'"$TWICE"\
'   0003  09 02 00     RESERVE          2\nEnd of assembler dump.\n'

case_ "the current routine, the caller's, and a range taken up mid-line"
debug 'break Twice
run
stepi
disassemble
up
disassemble 0x0030,+8
kill
disassemble
'
expect_status 0
expect_console '%b' \
'Breakpoint 1 at 0x0003: file SUM.KOV, line 6.\n'\
'\nBreakpoint 1, Twice (X=1) at SUM.KOV:6\n6\t  return X + X;\n'\
'0x0006\t6\t  return X + X;\n'\
'Dump of assembler code for function Twice:\n'"$TWICE"\
'   0003  09 02 00     RESERVE          2\n'\
'=> 0006  01 02 00 00  LOAD             2, 0\n'\
'   000A  01 02 00 00  LOAD             2, 0\n'\
'   000E  0D           ADD\n'\
'   000F  03 00 00 00  STORE            0, 0\n'\
'   0013  06           RETURN\n'\
'   0014  06           RETURN\n'\
'End of assembler dump.\n'\
'#1  0x0033 in main program at SUM.KOV:10\n10\t  for I := 1 to N do S := S + Twice(I);\n'\
'Dump of assembler code from 0x0030 to 0x0038:\n'\
'; 10:   for I := 1 to N do S := S + Twice(I);\n'\
'   0030  82           LOAD             0, 4\n'\
'   0031  0A 01        ARGS             1  (1 word)\n'\
'=> 0033  05 02 03 00  CALL             2, 0003\n'\
'   0037  80           LOAD             0, 0\n'\
'End of assembler dump.\n'\
'[program killed]\nNo frame selected.\n'

case_ "disassemble without a range's end"
debug 'disassemble 0x0003
'
expect_console '%b' '"disassemble" takes START,END or START,+LENGTH (0x hex or decimal).\n'

finish
