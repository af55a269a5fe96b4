#!/usr/bin/env bash
# `kic debug` and Ctrl-C: an interrupt while the program runs brings the
# prompt back where the program stands, with its output so far, as often as
# it comes; one at the prompt does not end the session, the end of input
# does; one while the program waits for its input stops it before the read,
# and the input that comes later is read when it goes on. At a terminal (a
# pty from script(1)) lines are edited and kept in a history: the up arrow
# brings the last line back.
source "$(dirname "$0")/common.bash" "$@"

need_kic
d=$WORK/src
mkdir -p "$d"

mkfile "$d/LOOP.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5;' \
  'integer I;' \
  'begin' \
  '  Putn(7); Nl;' \
  '  while true do I := I + 1' \
  'end'
(cd "$d" && "$KOVA" LOOP >/dev/null) || fail "kova LOOP failed"

case_ "Ctrl-C while running, twice, and at the prompt"
mkfifo "$d/commands"
(cd "$d" && exec "$KIC" debug LOOP.KIC <"$d/commands" >"$CONSOLE" 2>"$STDERR") &
pid=$!
exec 3>"$d/commands"
printf 'run\n' >&3
sleep 1; kill -INT "$pid"; sleep 1
printf 'print I = I\ncontinue\n' >&3
sleep 1; kill -INT "$pid"; sleep 1
kill -INT "$pid"; sleep 1
printf 'info breakpoints\n' >&3
exec 3>&-
wait "$pid"
STATUS=$?
expect_status 0
expect_stderr ''
# Where the loop stood is the machine's business: any place on line 5; a
# second's run may outgrow the history, which is said first.
stop='(Warning: the oldest history is gone[^\n]*\n)?\nProgram received signal SIGINT, Interrupt\.\n(0x00[0-9A-F]{2} in )?main program at LOOP\.KOV:5\n(0x00[0-9A-F]{2}\t)?5\t  while true do I := I \+ 1\n'
grep -Pzq "^7\n${stop}\\\$1 = -1\n${stop}No breakpoints or watchpoints\.\n\$" "$CONSOLE" ||
  fail "unexpected transcript: $(cat -A "$CONSOLE")"

# SIGTERM is no Ctrl-C: it ends the session as it ends kic run, the stop
# reported as kic run's first line would be (any place on line 5).
case_ "SIGTERM while running ends the session with the stop's place"
mkfifo "$d/ending"
(cd "$d" && exec "$KIC" debug LOOP.KIC <"$d/ending" >"$CONSOLE" 2>"$STDERR") &
pid=$!
exec 3>"$d/ending"
printf 'run\n' >&3
sleep 1; kill -TERM "$pid"
wait "$pid"
STATUS=$?
exec 3>&-
expect_status 143
expect_stderr ''
grep -Pzq '^7\nLOOP\.KOV:5:[0-9]+: interrupted\n5\t  while true do I := I \+ 1\n$' "$CONSOLE" ||
  fail "unexpected transcript: $(cat -A "$CONSOLE")"

case_ "Ctrl-C while the program waits for input from a pipe"
mkfile "$d/READ.KOV" '%s\n' \
  'code Putn(N) = 3, Nl = 5, Getn = 4;' \
  'integer X;' \
  'begin' \
  '  Putn(7); Nl;' \
  '  X := Getn;' \
  '  Putn(X + 1); Nl' \
  'end'
(cd "$d" && "$KOVA" READ >/dev/null) || fail "kova READ failed"
mkfifo "$d/lines" "$d/input"
# Held open for writing from the start, with nothing in it: the program
# waits in its read.
exec 4<>"$d/input"
(cd "$d" && exec "$KIC" debug --input input READ.KIC <"$d/lines" >"$CONSOLE" 2>"$STDERR") &
pid=$!
exec 3>"$d/lines"
# until_console TEXT: waits up to 20 s for the transcript to hold TEXT.
until_console() {
  local k
  for ((k = 0; k < 200; k++)); do
    grep -qF -- "$1" "$CONSOLE" && return 0
    sleep 0.1
  done
  return 1
}
printf 'run\n' >&3
until_console 7 || fail "the program did not start: $(cat -A "$CONSOLE")"
sleep 1
kill -INT "$pid"
until_console SIGINT || fail "no stop after Ctrl-C while the program waits for input: $(cat -A "$CONSOLE")"
printf 'print X\n' >&3
until_console '$1' || fail "no answer at the prompt: $(cat -A "$CONSOLE")"
printf '41\n' >&4
printf 'continue\n' >&3
exec 3>&-
wait "$pid"
STATUS=$?
exec 4>&-
expect_status 0
expect_stderr ''
expect_console '%b' '7\n\nProgram received signal SIGINT, Interrupt.\nmain program at READ.KOV:5\n5\t  X := Getn;\n'\
'$1 = 0\n42\n[program exited normally]\n'

if command -v script >/dev/null && grep -q '^KOVA_EDIT_LIBRARY:FILEPATH=/' "$BUILD_DIR/CMakeCache.txt"; then
  case_ "at a terminal: a prompt, and the up arrow recalls the last line"
  mkfile "$d/keys" 'break 5\nrun\nprint I + 1 - I\n\033[A\nquit\n'
  (cd "$d" && timeout 60 script -q -e -c "$KIC debug LOOP.KIC" "$d/typescript" <"$d/keys" >"$CONSOLE" 2>&1)
  STATUS=$?
  expect_status 0
  tr -d '\r' <"$CONSOLE" >"$d/plain"
  grep -q '^(kic) .*print I + 1 - I$' "$d/plain" || fail "no prompt before the command: $(cat -A "$CONSOLE")"
  grep -q '^\$1 = 1$' "$d/plain" && grep -q '^\$2 = 1$' "$d/plain" ||
    fail "the recalled line was not run again: $(cat -A "$CONSOLE")"
fi

finish
