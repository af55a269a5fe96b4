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

# Every example and run case: loops, nested calls, arrays, strings, faults
# and "exi" values, each the shape of some idiom or of none.
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  case_ "$(basename "$(dirname "$kov")")/$base"
  cp "$kov" "$d/$base.kov"
  INPUT=${kov%.kov}.input
  [ -f "$INPUT" ] || INPUT=$empty
  kic_with_input run "$base.kov"
  keep_wanted
  kic_with_input run --no-idioms "$base.kov"
  same_as_before "--no-idioms"
  kic_with_input run "$base.kov" --no-idioms --exact
  same_as_before "--no-idioms --exact"
  rm -f "$d/$base.kov"
done

# A loop of one shape, stopped by the step limit at the same instruction
# either way: the count of steps does not depend on how they are run.
case_ "step limit"
INPUT=$empty
mkfile "$d/LOOP.KOV" '%s\n' 'int I;' 'loop I := I + 1'
kic_with_input run --max-steps 1000 LOOP.KOV
keep_wanted
expect_status 75
kic_with_input run --no-idioms --max-steps=1000 LOOP.KOV
same_as_before "--no-idioms"

case_ "accepted beside --trace and --check"
write_half "$d/HALF.KOV"
kic_with_input run --no-idioms --trace=lines HALF.KOV
expect_status 0
expect_console '3'
expect_stderr 'HALF.KOV:3: pro Half(N);\nHALF.KOV:6: beg\nHALF.KOV:7:   X := 7;\nHALF.KOV:8:   Half(X)\nHALF.KOV:5:   Putn(N / 2);\nHALF.KOV:9: end\n'
kic_with_input run --check HALF.KOV --no-idioms
expect_status 0
expect_console '3'
expect_stderr ''

case_ "an option of run alone, without a value"
kic_with_input dis --no-idioms HALF.KOV
expect_status 64
[ "$(head -n 1 "$STDERR")" = 'kic: --no-idioms is an option of "run"' ] || fail "dis: $(head -n 1 "$STDERR")"
[ ! -s "$CONSOLE" ] || fail "dis listed the code"
kic_with_input run --no-idioms=1 HALF.KOV
expect_status 64
[ "$(head -n 1 "$STDERR")" = 'kic: option "--no-idioms" takes no value' ] || fail "=1: $(head -n 1 "$STDERR")"

case_ "in the help"
kic_with_input --help
expect_status 0
grep -q -- '^  --no-idioms  ' "$CONSOLE" || fail "the help does not list --no-idioms"
head -n 1 "$CONSOLE" | grep -q -- '\[--no-idioms\]' || fail "the usage line does not show --no-idioms"

finish
