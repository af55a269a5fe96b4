#!/usr/bin/env bash
# kic run --trace with the trace and the program's output in one file
# (2>&1), into a file and through a pipe: each instruction's output comes
# right after its line of the trace, as it happened. The lines and columns
# are counted by hand from the fixtures.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d"

# The loop's body prints I and a line break twice, then 9 and a line break.
# The for's test and step stand for line 4, the body's code for line 5 (its
# "beg" has none), the main block's RESERVE for "beg" on line 3 and its
# return for "end" on line 7.
mkfile "$d/T.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5;' \
  'int I;' \
  'beg' \
  '  for I := 1 to 2 do' \
  '    beg Putn(I); Nl end;' \
  '  Putn(9); Nl' \
  'end'
(cd "$d" && "$KOVA" T >"$WORK/kova.out") || fail "kova T"

# both OUT ARGS...: kic's standard output and error into the one file OUT,
# opened once for both.
both() {
  local out=$1; shift
  (cd "$d" && exec timeout 60 "$KIC" "$@") >"$out" 2>&1
  STATUS=$?
}
# piped OUT ARGS...: the same through a pipe.
piped() {
  local out=$1; shift
  (cd "$d" && exec timeout 60 "$KIC" "$@") 2>&1 | cat >"$out"
  STATUS=${PIPESTATUS[0]}
}

# terminal OUT ARGS...: the same on a terminal, which script(1) records;
# the terminal ends each line with CR LF.
: >"$WORK/no.input"
terminal() {
  local out=$1 args
  shift
  printf -v args "'%s' " "$@"
  script -qec "cd '$d' && exec '$KIC' $args" "$WORK/typescript" <"$WORK/no.input" >"$out.raw" 2>&1
  STATUS=$?
  tr -d '\r' <"$out.raw" >"$out"
}
ways="both piped"
command -v script >"$WORK/script.where" && ways="$ways terminal"

for program in T.KIC T.KOV; do
  for way in $ways; do
    case_ "--trace=lines of $program, $way: the output between the lines"
    $way "$WORK/out" run --trace=lines "$program"
    expect_status 0
    expect_bytes "$WORK/out" '%s\n' \
      'T.KOV:3: beg' \
      'T.KOV:4:   for I := 1 to 2 do' \
      'T.KOV:5:     beg Putn(I); Nl end;' \
      '1' \
      'T.KOV:4:   for I := 1 to 2 do' \
      'T.KOV:5:     beg Putn(I); Nl end;' \
      '2' \
      'T.KOV:4:   for I := 1 to 2 do' \
      'T.KOV:6:   Putn(9); Nl' \
      '9' \
      'T.KOV:7: end'
  done
done

# Half prints 3 without a line break: it stands before the next line of the
# trace, the return's.
write_half "$d/HALF.KOV"
(cd "$d" && "$KOVA" HALF >"$WORK/kova.out") || fail "kova HALF"

for way in $ways; do
  case_ "--trace of each instruction, $way: the output right after its instruction"
  $way "$WORK/out" run --trace HALF.KIC
  expect_status 0
  expect_bytes "$WORK/out" '%s\n' \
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
    '3000F  RETURN                              empty      HALF.KOV:5:13' \
    '0020  RETURN                              empty      HALF.KOV:9:1'
done

case_ "a trace into its own file leaves the output whole on standard output"
(cd "$d" && exec timeout 60 "$KIC" run --trace=t.lines T.KIC) >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 0
expect_console '1\n2\n9\n'
expect_stderr ''
# No routine: the main block's RESERVE comes first, at 0.
[ "$(head -n 1 "$d/t.lines")" = '0000  RESERVE          4                  empty      T.KOV:3:1' ] ||
  fail "first traced: $(head -n 1 "$d/t.lines")"

finish
