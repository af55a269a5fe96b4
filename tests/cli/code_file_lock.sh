#!/usr/bin/env bash
# A code file rewritten while kic loads it. kova writes the code file in
# place, so kic must never run the first piece of one compilation with the
# rest of another: kova holds the file locked from its cut to its close, kic
# loads under a shared lock, and a writer that does not lock is caught by
# the file's state before and after the load. A preload holds a program
# between its first and second read of a file; the code files here are
# larger than the loader's 64 KB piece, so that there is a second read.
source "$(dirname "$0")/common.bash" "$@"

need_kic
SLOW=$2/libkova_slow_read.so
case $SLOW in /*) ;; *) SLOW=$PWD/$SLOW ;; esac
[ -f "$SLOW" ] || { echo "FAIL: the preload is not built: $SLOW" >&2; exit 2; }
command -v perl >/dev/null || { echo "skipped: no perl to hold a lock"; finish; }
# The sanitizers' runtime wants to come first; the preload is plain code that
# only passes read on, so the order does not matter to it.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

d=$WORK/lock
mkdir -p "$d"
MARK=$WORK/.mark

# program VALUE NAME: prints VALUE, runs 6000 stores, prints VALUE again;
# every VALUE gives a code file of the same size and layout (84 KB), with
# the first VALUE in the first piece and the second in the last.
program() {
  { echo 'code Putn(N) = 3, Nl = 5;'; echo 'int X;'; echo 'beg'; echo "  Putn($1); Nl;"
    seq -f '  X := %g;' 6000; echo "  Putn($1); Nl"; echo 'end'; } >"$d/$2.KOV"
}
compile() { (cd "$d" && "$KOVA" "$1" >/dev/null) || fail "kova $1 failed"; }
program 2222 OLD; compile OLD
program 1111 NEW; compile NEW
[ "$(stat -c %s "$d/OLD.KIC")" -gt 65536 ] || fail "the code file fits in one piece"

# hold FILE SECONDS: another writer holds FILE locked, in the background, as
# one process (killing it lets go of the lock). Sets HOLDER.
hold() {
  perl -e 'use Fcntl ":flock"; open(my $f, "<", $ARGV[0]) or die "$ARGV[0]: $!";
           flock($f, LOCK_EX) or die "flock: $!"; sleep $ARGV[1]' "$1" "$2" &
  HOLDER=$!
  sleep 0.3
}

# held_kic ARGS...: kic in $d in the background, held 1 s before its second
# read of the code file; $MARK appears when it is held. Sets PID.
held_kic() {
  rm -f "$MARK"
  (cd "$d" && LD_PRELOAD=$SLOW KOVA_SLOW_READ_MS=1000 KOVA_SLOW_READ_MARK=$MARK \
     exec timeout 30 "$KIC" "$@") >"$CONSOLE" 2>"$STDERR" &
  PID=$!
}
# await_mark: until the held program has read its first piece (10 s at most).
await_mark() {
  local k
  for k in $(seq 500); do [ -e "$MARK" ] && return 0; sleep 0.02; done
  fail "the program was never held"
  return 1
}
# whole_output: the console is one program's output, old or new, not a mix.
whole_output() {
  case $(tr '\n' ' ' <"$CONSOLE") in
    '2222 2222 '|'1111 1111 ') ;;
    *) fail "output of a mixed code file: $(tr '\n' ' ' <"$CONSOLE")" ;;
  esac
}

case_ "kova compiles over the code file while kic loads it"
cp "$d/OLD.KIC" "$d/P.KIC"
cp "$d/NEW.KOV" "$d/P.KOV"
held_kic run P.KIC
if await_mark; then
  (cd "$d" && exec timeout 30 "$KOVA" P) >"$WORK/.kova" 2>"$WORK/.kova-err"
  [ $? -eq 0 ] || fail "kova failed: $(cat "$WORK/.kova-err")"
fi
wait "$PID"
STATUS=$?
expect_status 0
whole_output
cmp -s "$d/P.KIC" "$d/NEW.KIC" || fail "kova did not write its code file whole"

case_ "kic waits for a compilation in progress, then runs its code"
cp "$d/OLD.KIC" "$d/P.KIC"
rm -f "$MARK"
(cd "$d" && LD_PRELOAD=$SLOW KOVA_SLOW_READ_MS=1000 KOVA_SLOW_READ_MARK=$MARK \
   exec timeout 30 "$KOVA" P) >"$WORK/.kova" 2>"$WORK/.kova-err" &
kova_pid=$!
if await_mark; then
  (cd "$d" && exec timeout 30 "$KIC" run P.KIC) >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
  expect_status 0
  expect_console '1111\n1111\n'
  expect_stderr ''
fi
wait "$kova_pid" || fail "the held kova failed"

case_ "kic debug loads the code file as kic run does, while kova compiles over it"
cp "$d/OLD.KIC" "$d/P.KIC"
cp "$d/NEW.KOV" "$d/P.KOV"
rm -f "$MARK"
(cd "$d" && printf 'run\n' | LD_PRELOAD=$SLOW KOVA_SLOW_READ_MS=1000 KOVA_SLOW_READ_MARK=$MARK \
   timeout 30 "$KIC" debug P.KIC) >"$CONSOLE" 2>"$STDERR" &
PID=$!
if await_mark; then
  (cd "$d" && exec timeout 30 "$KOVA" P) >"$WORK/.kova" 2>"$WORK/.kova-err" ||
    fail "kova failed: $(cat "$WORK/.kova-err")"
fi
wait "$PID"
STATUS=$?
expect_status 0
# The program's two lines come from one compilation, whichever it was.
case $(grep -E '^(1111|2222)$' "$CONSOLE" | tr '\n' ' ') in
  '2222 2222 '|'1111 1111 ') ;;
  *) fail "output of a mixed code file: $(tr '\n' ' ' <"$CONSOLE")" ;;
esac

case_ "a writer that does not lock, while kic loads: read again, whole"
cp "$d/OLD.KIC" "$d/P.KIC"
held_kic run P.KIC
await_mark && cat "$d/NEW.KIC" >"$d/P.KIC"
wait "$PID"
STATUS=$?
whole_output
if [ "$STATUS" -eq 0 ]; then
  expect_console '1111\n1111\n'  # the old text is gone: only the new can be whole
else
  expect_status 65
  grep -q 'P.KIC changed while it was read' "$STDERR" || fail "no note: $(cat "$STDERR")"
fi

case_ "a file that changes each time it is read: status 65 and a note"
cp "$d/OLD.KIC" "$d/P.KIC"
# Written over in place, never cut: a writer that empties the file first
# could be caught with it empty, which kic would rightly call unfinished.
(for k in $(seq 100); do dd if="$d/NEW.KIC" of="$d/P.KIC" conv=notrunc status=none; sleep 0.05
                         dd if="$d/OLD.KIC" of="$d/P.KIC" conv=notrunc status=none; sleep 0.05; done) &
writer=$!
(cd "$d" && LD_PRELOAD=$SLOW KOVA_SLOW_READ_MS=200 exec timeout 30 "$KIC" run P.KIC) \
  >"$CONSOLE" 2>"$STDERR"
STATUS=$?
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null
expect_status 65
expect_console ''
expect_stderr 'kic: P.KIC changed while it was read, each of 4 times; try again when it is no longer written\n'

case_ "a lock that is not let go: kic gives up after 10 s"
cp "$d/NEW.KIC" "$d/P.KIC"
hold "$d/P.KIC" 30
SECONDS=0
(cd "$d" && exec timeout 30 "$KIC" dis P.KIC) >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 66
expect_console ''
expect_stderr 'kic: P.KIC is being written by another program; it was still locked after 10 s, try again when it is done\n'
[ "$SECONDS" -ge 9 ] && [ "$SECONDS" -le 20 ] || fail "gave up after $SECONDS s"

case_ "SIGTERM while kic waits for the lock ends it at once"
(cd "$d" && exec timeout 30 "$KIC" run P.KIC) >"$CONSOLE" 2>"$STDERR" &
signal_after 0.5 TERM $!
expect_status 143
expect_console ''
[ "$SECONDS" -le 2 ] || fail "ended $SECONDS s after the signal"
kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null

case_ "kova waits, with a note, for another writer of its code file"
cp "$d/OLD.KIC" "$d/P.KIC"
hold "$d/P.KIC" 1
run "$d" P
expect_status 0
expect_stderr 'kova: P.KIC is being written by another program; waiting for it\n'
cmp -s "$d/P.KIC" "$d/NEW.KIC" || fail "the code file is not the new one"
wait "$HOLDER"

finish
