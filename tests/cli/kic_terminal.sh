#!/usr/bin/env bash
# On a terminal kic hands over each line as the program ends it: a program
# that prints a line and then runs on shows the line at once. Into a file
# the same line waits in the buffer.
source "$(dirname "$0")/common.bash" "$@"
KIC=${2:?build directory}/kic
[ -x "$KIC" ] || { echo "skipped: no kic"; exit 0; }
command -v script >/dev/null || { echo "skipped: no script(1) for a terminal"; exit 0; }

d=$WORK/tty
mkfile "$d/LOOP.KOV" 'code Putc(C) = 1, Nl = 5;\nint I;\nbeg Putc(^A); Nl; whi -1 do I := 0 end\n'
run "$d" LOOP
expect_status 0

# seen FILE TEXT: waits up to 10 s for TEXT in FILE.
seen() {
  local k
  for k in $(seq 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

case_ "a terminal"
: >"$d/typescript"
script -qfec "exec '$KIC' run '$d/LOOP.KIC'" "$d/typescript" </dev/null >/dev/null 2>&1 &
pid=$!
seen "$d/typescript" '^A' || fail "the line did not show while the program runs"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

# caught PID: waits up to 10 s until PID catches SIGTERM (bit 15 of SigCgt),
# that is until kic runs, so that the signal finds its handler.
caught() {
  local k mask
  for k in $(seq 100); do
    mask=$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] && (( 0x$mask & 0x4000 )) && return 0
    sleep 0.1
  done
  return 1
}

case_ "a file"
"$KIC" run "$d/LOOP.KIC" >"$d/out" 2>/dev/null &
pid=$!
caught "$pid" || fail "kic did not start"
sleep 0.3
[ -s "$d/out" ] && fail "output into a file went out line by line"
kill -TERM "$pid"
wait "$pid" 2>/dev/null
expect_bytes "$d/out" 'A\n'

finish
