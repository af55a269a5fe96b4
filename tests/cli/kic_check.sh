#!/usr/bin/env bash
# kic run --check: a run on the exact interpreter that stops, with the
# traceback of a run-time error, at an index outside an array's bounds and
# at a call with the wrong number of arguments, and warns once each of a
# function that gives no result and of a variable read before its routine
# wrote it. Without a source to trust it says so and runs unchecked. Lines
# and columns are counted by hand from the fixture.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d/bare"

# Add(0, 2) falls off its end at the return that stands for the statement's
# last token, T (5:32); Add(1, 2) reads T, never written in that call.
# Fill(3) stores A(3), one past the end, at the target's name (8:22).
mkfile "$d/CHECK.KOV" '%s\n' \
  'code Putc(C) = 1, Putn(N) = 3, Nl = 5;' \
  'integer A(3), I;' \
  'function Add(X, Y);' \
  '  integer X, Y, T;' \
  '  if X > 0 then return X + Y + T;' \
  'procedure Fill(N);' \
  '  integer N;' \
  '  for I := 0 to N do A(I) := I;' \
  'begin' \
  '  Putn(Add(0, 2)); Putn(Add(1, 2)); Nl;' \
  '  Fill(2); Putn(A(2)); Nl;' \
  '  Fill(3)' \
  'end'
(cd "$d" && "$KOVA" CHECK >"$WORK/kova.out") || fail "kova CHECK"
cp "$d/CHECK.KIC" "$d/bare/CHECK.KIC"

warnings=(
  'CHECK.KOV:5:32: warning: function Add ends without giving a result; it gives what the result word holds, 0'
  'CHECK.KOV:5:32: warning: T is read before this call of Add has written it (it holds 0)'
)
stop=(
  'CHECK.KOV:8:22: run-time error: index 3 out of bounds 0..2 of A'
  '  in Fill, called at CHECK.KOV:12:3'
  '  in the main program'
)

case_ "the code file beside its source: warnings, then the stop"
kic run --check CHECK.KIC
expect_status 70
expect_console '03\n2\n'
expect_stderr '%s\n' "${warnings[@]}" "${stop[@]}"

case_ "unchecked, the same program runs over the array and ends well"
kic run CHECK.KIC
expect_status 0
expect_console '03\n2\n'
expect_stderr ''

case_ "a source run is checked alike"
kic run --check CHECK.KOV
expect_status 70
expect_console '03\n2\n'
expect_stderr '%s\n' "${warnings[@]}" "${stop[@]}"

case_ "a call with too few arguments stops before the call"
mkfile "$d/ARGS.KOV" '%s\n' \
  'code Putn(N) = 3;' \
  'function Add(X, Y);' \
  '  integer X, Y;' \
  '  return X + Y;' \
  'Putn(Add(1))'
kic run --check ARGS.KOV
expect_status 70
expect_console ''
expect_stderr '%s\n' 'ARGS.KOV:5:6: run-time error: Add called with 1 argument, but it takes 2' \
  '  in the main program'

case_ "no source to trust: a note, and the run unchecked"
kic run --check bare/CHECK.KIC
expect_status 0
expect_console '03\n2\n'
expect_stderr '%s\n' "kic: --check needs the program's source; the run is not checked"

case_ "beside a trace of lines"
kic run --check --trace=lines CHECK.KIC
expect_status 70
tail -n 3 "$STDERR" >"$WORK/tail"
expect_bytes "$WORK/tail" '%s\n' "${stop[@]}"
grep -qxF "${warnings[0]}" "$STDERR" || fail "the warning is not beside the trace"
grep -q '^CHECK.KOV:8: ' "$STDERR" || fail "no trace of line 8"

case_ "an option of run only"
kic dis --check CHECK.KIC
expect_status 64
grep -q '^kic: --check is an option of "run"$' "$STDERR" || fail "no usage note"

finish
