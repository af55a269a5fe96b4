#!/usr/bin/env bash
# The forms this build compiled, read from its libraries, so that a build
# meant for the scalar scans or the switch dispatch (KOVA_PORTABLE) cannot
# test the SSE2 scans or the computed goto while it seems to test the others:
#   compiled_forms.sh OBJDUMP NM CORE_LIBRARY KIC_LIBRARY sse2|scalar goto|switch
# The SSE2 scans are told by instructions that only they take (byte masks,
# sums of bytes, byte minima): the lexer's name scan, the line counter, and
# the blank scan inlined into NextToken (or out of line in a build without
# the optimizer). The computed goto keeps a table of its handlers' addresses.
set -euo pipefail
objdump=$1 nm=$2 core=$3 kic=$4 scans=$5 dispatch=$6
failed=0
fail() {
  echo "compiled_forms: $*" >&2
  failed=1
}

listing=$("$objdump" -d -C --no-show-raw-insn "$core")
# "functions instructions" for the functions whose names begin with one of the
# given words (a lambda's name begins with its function's).
count() {
  awk -v names="$1" '
    /^[0-9a-f]+ <.*>:$/ {
      inside = 0
      n = split(names, list, "|")
      for (i = 1; i <= n; ++i)
        if (index($0, "<" list[i] "(") > 0) inside = 1
      functions += inside
    }
    inside && /\t(pmovmskb|psadbw|pminub) / { instructions++ }
    END { print functions + 0, instructions + 0 }' <<<"$listing"
}
for scan in "kova::ReadName" "kova::LineCounter::Count" "kova::SkipBlanks|kova::NextToken"; do
  read -r functions instructions < <(count "$scan")
  if [ "$functions" -eq 0 ]; then
    fail "no function $scan in $core"
  elif [ "$scans" = sse2 ] && [ "$instructions" -eq 0 ]; then
    fail "$scan was built without its SSE2 scan"
  elif [ "$scans" = scalar ] && [ "$instructions" -ne 0 ]; then
    fail "$scan was built with its SSE2 scan ($instructions of its instructions)"
  fi
done

symbols=$("$nm" -C "$kic")
grep -q 'kic::Machine::Execute<' <<<"$symbols" || fail "no kic::Machine::Execute in $kic"
labels=$(grep -c 'kic::Machine::Execute<.*::kLabels$' <<<"$symbols" || true)
if [ "$dispatch" = goto ] && [ "$labels" -eq 0 ]; then
  fail "the fast loop was built with the switch, not the computed goto"
elif [ "$dispatch" = switch ] && [ "$labels" -ne 0 ]; then
  fail "the fast loop was built with the computed goto, not the switch"
fi
exit $failed
