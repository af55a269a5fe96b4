#!/usr/bin/env bash
# kic run on the native tier, its default where the build has it (--jit
# says so again): every program gets the output, messages and status of
# the fast loop's run (--no-jit), under a step limit too; both options
# belong to "run", take no value, and are accepted (to no effect) beside
# the options that run on the exact interpreter.
source "$(dirname "$0")/common.bash" "$@"

need_kic
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
d=$WORK/jit
mkdir -p "$d"
empty=$WORK/empty.input
: >"$empty"

# want ARGS...: the fast loop's run, kept as what the native run must give.
want() {
  kic_with_input run --no-jit "$@"
  keep_wanted
}

# Every example and run case, whole and cut by a step limit part way.
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  case_ "$(basename "$(dirname "$kov")")/$base"
  cp "$kov" "$d/$base.kov"
  INPUT=${kov%.kov}.input
  [ -f "$INPUT" ] || INPUT=$empty
  want "$base.kov"
  kic_with_input run "$base.kov"
  same_as_before "the default"
  kic_with_input run --no-jit --jit "$base.kov"
  same_as_before "--jit"
  want --max-steps 300 "$base.kov"
  kic_with_input run --max-steps=300 "$base.kov"
  same_as_before "--max-steps=300"
  rm -f "$d/$base.kov"
done

case_ "accepted beside --trace and --check"
INPUT=$empty
write_half "$d/HALF.KOV"
kic_with_input run --jit --trace=lines HALF.KOV
expect_status 0
expect_console '3'
expect_stderr 'HALF.KOV:3: pro Half(N);\nHALF.KOV:6: beg\nHALF.KOV:7:   X := 7;\nHALF.KOV:8:   Half(X)\nHALF.KOV:5:   Putn(N / 2);\nHALF.KOV:9: end\n'
kic_with_input run --check HALF.KOV --jit
expect_status 0
expect_console '3'
expect_stderr ''
kic_with_input run --no-jit --exact HALF.KOV
expect_status 0
expect_console '3'

case_ "an option of run alone, without a value"
for option in --jit --no-jit; do
  kic_with_input dis "$option" HALF.KOV
  expect_status 64
  [ "$(head -n 1 "$STDERR")" = "kic: $option is an option of \"run\"" ] || fail "dis: $(head -n 1 "$STDERR")"
  [ ! -s "$CONSOLE" ] || fail "dis listed the code"
  kic_with_input run "$option=1" HALF.KOV
  expect_status 64
  [ "$(head -n 1 "$STDERR")" = "kic: option \"$option\" takes no value" ] || fail "=1: $(head -n 1 "$STDERR")"
done

case_ "in the help"
kic_with_input --help
expect_status 0
grep -q -- '^  --no-jit  ' "$CONSOLE" || fail "the help does not list --no-jit"
head -n 1 "$CONSOLE" | grep -q -- '\[--no-jit\]' || fail "the usage line does not show --no-jit"

finish
