#!/usr/bin/env bash
# kic run --no-idioms: the fast loop without its idioms gives every program
# the output, messages and status of the run with them; the option belongs
# to "run", takes no value, and is accepted (to no effect) beside the
# options that run on the exact interpreter.
source "$(dirname "$0")/common.bash" "$@"

need_kic
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
d=$WORK/idioms
mkdir -p "$d"
empty=$WORK/empty.input
: >"$empty"

# kic_in ARGS...: kic in $d, its input $INPUT; output in $CONSOLE, messages
# in $STDERR.
kic_in() {
  (cd "$d" && exec timeout 60 "$KIC" "$@") <"$INPUT" >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

# same_as_before WHAT: the last run gave what the run saved in want.* gave.
same_as_before() {
  [ "$STATUS" -eq "$want_status" ] || fail "$1: status $STATUS, without it $want_status"
  cmp -s "$WORK/want.out" "$CONSOLE" || { fail "$1: output differs"; show_diff "$WORK/want.out" "$CONSOLE"; }
  cmp -s "$WORK/want.err" "$STDERR" || { fail "$1: messages differ"; show_diff "$WORK/want.err" "$STDERR"; }
}

# Every example and run case: loops, nested calls, arrays, strings, faults
# and "exi" values, each the shape of some idiom or of none.
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  case_ "$(basename "$(dirname "$kov")")/$base"
  cp "$kov" "$d/$base.kov"
  INPUT=${kov%.kov}.input
  [ -f "$INPUT" ] || INPUT=$empty
  kic_in run "$base.kov"
  want_status=$STATUS
  cp "$CONSOLE" "$WORK/want.out"
  cp "$STDERR" "$WORK/want.err"
  kic_in run --no-idioms "$base.kov"
  same_as_before "--no-idioms"
  kic_in run "$base.kov" --no-idioms --exact
  same_as_before "--no-idioms --exact"
  rm -f "$d/$base.kov"
done

# A loop of one shape, stopped by the step limit at the same instruction
# either way: the count of steps does not depend on how they are run.
case_ "step limit"
INPUT=$empty
mkfile "$d/LOOP.KOV" '%s\n' 'int I;' 'loop I := I + 1'
kic_in run --max-steps 1000 LOOP.KOV
want_status=$STATUS
cp "$CONSOLE" "$WORK/want.out"
cp "$STDERR" "$WORK/want.err"
expect_status 75
kic_in run --no-idioms --max-steps=1000 LOOP.KOV
same_as_before "--no-idioms"

case_ "accepted beside --trace and --check"
write_half "$d/HALF.KOV"
kic_in run --no-idioms --trace=lines HALF.KOV
expect_status 0
expect_console '3'
expect_stderr 'HALF.KOV:3: pro Half(N);\nHALF.KOV:6: beg\nHALF.KOV:7:   X := 7;\nHALF.KOV:8:   Half(X)\nHALF.KOV:5:   Putn(N / 2);\nHALF.KOV:9: end\n'
kic_in run --check HALF.KOV --no-idioms
expect_status 0
expect_console '3'
expect_stderr ''

case_ "an option of run alone, without a value"
kic_in dis --no-idioms HALF.KOV
expect_status 64
[ "$(head -n 1 "$STDERR")" = 'kic: --no-idioms is an option of "run"' ] || fail "dis: $(head -n 1 "$STDERR")"
[ ! -s "$CONSOLE" ] || fail "dis listed the code"
kic_in run --no-idioms=1 HALF.KOV
expect_status 64
[ "$(head -n 1 "$STDERR")" = 'kic: option "--no-idioms" takes no value' ] || fail "=1: $(head -n 1 "$STDERR")"

case_ "in the help"
kic_in --help
expect_status 0
grep -q -- '^  --no-idioms  ' "$CONSOLE" || fail "the help does not list --no-idioms"
head -n 1 "$CONSOLE" | grep -q -- '\[--no-idioms\]' || fail "the usage line does not show --no-idioms"

finish
