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

# want ARGS...: the fast loop's run, kept as what the native run must give.
want() {
  kic_in run --no-jit "$@"
  want_status=$STATUS
  cp "$CONSOLE" "$WORK/want.out"
  cp "$STDERR" "$WORK/want.err"
}

# Every example and run case, whole and cut by a step limit part way.
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  case_ "$(basename "$(dirname "$kov")")/$base"
  cp "$kov" "$d/$base.kov"
  INPUT=${kov%.kov}.input
  [ -f "$INPUT" ] || INPUT=$empty
  want "$base.kov"
  kic_in run "$base.kov"
  same_as_before "the default"
  kic_in run --no-jit --jit "$base.kov"
  same_as_before "--jit"
  want --max-steps 300 "$base.kov"
  kic_in run --max-steps=300 "$base.kov"
  same_as_before "--max-steps=300"
  rm -f "$d/$base.kov"
done

case_ "accepted beside --trace and --check"
INPUT=$empty
write_half "$d/HALF.KOV"
kic_in run --jit --trace=lines HALF.KOV
expect_status 0
expect_console '3'
expect_stderr 'HALF.KOV:3: pro Half(N);\nHALF.KOV:6: beg\nHALF.KOV:7:   X := 7;\nHALF.KOV:8:   Half(X)\nHALF.KOV:5:   Putn(N / 2);\nHALF.KOV:9: end\n'
kic_in run --check HALF.KOV --jit
expect_status 0
expect_console '3'
expect_stderr ''
kic_in run --no-jit --exact HALF.KOV
expect_status 0
expect_console '3'

case_ "an option of run alone, without a value"
for option in --jit --no-jit; do
  kic_in dis "$option" HALF.KOV
  expect_status 64
  [ "$(head -n 1 "$STDERR")" = "kic: $option is an option of \"run\"" ] || fail "dis: $(head -n 1 "$STDERR")"
  [ ! -s "$CONSOLE" ] || fail "dis listed the code"
  kic_in run "$option=1" HALF.KOV
  expect_status 64
  [ "$(head -n 1 "$STDERR")" = "kic: option \"$option\" takes no value" ] || fail "=1: $(head -n 1 "$STDERR")"
done

case_ "in the help"
kic_in --help
expect_status 0
grep -q -- '^  --no-jit  ' "$CONSOLE" || fail "the help does not list --no-jit"
head -n 1 "$CONSOLE" | grep -q -- '\[--no-jit\]' || fail "the usage line does not show --no-jit"

finish
