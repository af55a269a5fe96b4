#!/usr/bin/env bash
# One program of the speed benchmark (bench/programs/NAME.kov), compiled by
# kova and run by kic, prints what NAME.out holds, byte for byte; for a
# program whose output is too long to keep, NAME.sha256 holds the output's
# SHA-256 instead. The expected outputs are those of the program's Lua twin
# (bench/run.sh compares the two; this test needs no Lua). The program must
# have its twin, NAME.lua, which the benchmark runs beside it.
# Usage: programs.sh KOVA KIC PROGRAM.kov
set -u

kova=${1:?usage: $0 KOVA KIC PROGRAM.kov}
kic=${2:?usage: $0 KOVA KIC PROGRAM.kov}
source=${3:?usage: $0 KOVA KIC PROGRAM.kov}
dir=$(dirname "$source")
name=$(basename "$source" .kov)

fail() { echo "FAIL [$name]: $*" >&2; exit 1; }

[ -f "$dir/$name.lua" ] || fail "no Lua twin $name.lua beside it"
if [ -f "$dir/$name.out" ]; then expected=$dir/$name.out
elif [ -f "$dir/$name.sha256" ]; then expected=$dir/$name.sha256
else fail "neither $name.out nor $name.sha256 beside it"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

cp "$source" "$work/$name.kov"
(cd "$work" && "$kova" "$name.kov") >"$work/console" 2>&1 ||
  { cat "$work/console" >&2; fail "kova failed"; }
grep -q 'PROGRAM LENGTH:' "$work/console" || { cat "$work/console" >&2; fail "kova reported an error"; }

# A run that loops is stopped well past the program's own time.
timeout 60 "$kic" run "$work/$name.KIC" </dev/null >"$work/output" 2>"$work/stderr"
status=$?
[ "$status" -eq 0 ] || { cat "$work/stderr" >&2; fail "kic run ended with status $status"; }
[ ! -s "$work/stderr" ] || { cat "$work/stderr" >&2; fail "kic run wrote to standard error"; }

if [ "$expected" = "$dir/$name.out" ]; then
  cmp -s "$expected" "$work/output" || {
    echo "expected:" >&2; head -c 2000 "$expected" | od -c | head -20 >&2
    echo "printed:" >&2; head -c 2000 "$work/output" | od -c | head -20 >&2
    fail "the output differs from $name.out"
  }
else
  got=$(sha256sum <"$work/output" | cut -d' ' -f1)
  [ "$got" = "$(cat "$expected")" ] ||
    fail "the output's SHA-256 is $got, not that of $name.sha256 ($(wc -c <"$work/output") bytes)"
fi
exit 0
