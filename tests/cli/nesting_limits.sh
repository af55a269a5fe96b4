#!/usr/bin/env bash
# The nesting bound under limits on the stack and the address space: nesting
# that does not fit in the memory obtained is run-time error 2, never a
# crash. With 300 MB of address space and a 4 MB main stack the legal
# 19 990-deep program still compiles.
source "$(dirname "$0")/common.bash" "$@"

if sanitized; then
  echo "skipped: the sanitizers need more address space than these limits give"
  finish
fi

d=$WORK/deep
mkdir -p "$d"
# parens N: "exi" and N parentheses round the constant 1 (closed when $2 is 1).
parens() {
  printf 'exi '
  head -c "$1" /dev/zero | tr '\0' '('
  printf '1'
  [ "$2" = 1 ] && head -c "$1" /dev/zero | tr '\0' ')'
  printf '\r\n'
}
parens 19990 1 >"$d/LEGAL.KOV"
parens 100000 0 >"$d/DEEP.KOV"
OUT_OF_MEMORY='\a\r\nERROR 2: OUT OF MEMORY \r\n'

# limited LIMITS NAME: kova NAME under the ulimit options LIMITS.
limited() {
  # shellcheck disable=SC2086
  (cd "$d" && ulimit $1 && exec timeout 60 "$KOVA" "$2") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

case_ "300 MB of address space, 4 MB of main stack, 19 990 parentheses"
limited "-v 300000 -s 4096" LEGAL
expect_status 0
# The frame's RESERVE (3), the constant (2), the store into the result word
# (4), "exi" (1) and the return (1): length 11 + 1.
expect_ok_console 12

for limits in "-v 100000 -s 1024" "-v 20000 -s 256" "-v 8000" "-v 6500" \
  "-v 5000 -s 64"; do
  case_ "ulimit $limits, 19 990 parentheses"
  limited "$limits" LEGAL
  case $STATUS in
    0) expect_ok_console 12 ;;
    2) expect_console "$BANNER$OUT_OF_MEMORY" ;;
    *) fail "exit status $STATUS, expected 0 or 2" ;;
  esac

  case_ "ulimit $limits, 100 000 parentheses"
  limited "$limits" DEEP
  expect_status 2
  expect_console "$BANNER$OUT_OF_MEMORY"
done

finish
