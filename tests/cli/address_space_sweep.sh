#!/usr/bin/env bash
# kova under every limit on the address space from "cannot even start" to
# "compiles": each run ends with the program compiled (0) or with run-time
# error 2 and its report (2), never an abort. Near the bottom the context,
# the arguments and the exception that would report their failure do not
# fit, so they must be had without throwing.
source "$(dirname "$0")/common.bash" "$@"

if sanitized; then
  echo "skipped: the sanitizers need more address space than these limits give"
  finish
fi

d=$WORK/sweep
mkdir -p "$d"
mkfile "$d/ONE.KOV" "$SRC_ONE"
OUT_OF_MEMORY='\a\r\nERROR 2: OUT OF MEMORY \r\n'

compiled=0
refused=0
# The limit goes on in small steps: the range where the context does not
# fit but the program loads is a few hundred KB wide.
for kb in $(seq 1500 8 8000); do
  case_ "ulimit -v $kb"
  (cd "$d" && exec timeout 20 bash -c "ulimit -v $kb && exec \"\$0\" ONE" "$KOVA") \
    >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
  case $STATUS in
    0) expect_ok_console 11; compiled=1 ;;
    2) expect_console "$BANNER$OUT_OF_MEMORY"; refused=1 ;;
    # The dynamic loader could not map the program or its first thread's
    # data: kova never ran, and wrote nothing.
    127) [ -s "$CONSOLE" ] && fail "status 127 after kova wrote: $(od -c "$CONSOLE" | head -3)" ;;
    *) fail "exit status $STATUS, expected 0, 2 or 127: $(head -c 200 "$STDERR")" ;;
  esac
done
case_ "the sweep"
[ "$compiled" = 1 ] && [ "$refused" = 1 ] ||
  fail "the limits never gave both a compile and run-time error 2 (compiled=$compiled, refused=$refused)"

finish
