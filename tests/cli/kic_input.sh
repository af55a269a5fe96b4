#!/usr/bin/env bash
# What kic reads: a regular file or a pipe, of any length, in bounded memory.
# A device (one that gives zeros forever) or a socket is refused before it is
# read; no input ends in an abort.
source "$(dirname "$0")/common.bash" "$@"
KIC=$2/kic
case $KIC in /*) ;; *) KIC=$PWD/$KIC ;; esac
[ -x "$KIC" ] || { echo "skipped: no kic"; finish; }

d=$WORK/input
mkdir -p "$d"
# Puts 7 (intrinsic 67: PUT_NUMBER) and returns.
PROG='\r\n;00002407\r\n0C4306$\x1a'

# kic_run ARGS...: kic in $d, stopped after 10 seconds; sets STATUS.
kic_run() {
  (cd "$d" && exec timeout 10 "$KIC" "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

for kind in zero socket; do
  case_ "code file is a $kind"
  rm -f "$d/P.KIC"
  case $kind in
    zero) ln -s /dev/zero "$d/P.KIC" ;;
    socket) perl -MSocket -e 'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die;
      bind($s, pack_sockaddr_un($ARGV[0])) or die' "$d/P.KIC" ;;
  esac
  for command in run dis; do
    kic_run "$command" P.KIC
    expect_status 66
    expect_stderr 'kic: cannot read P.KIC: not a regular file or pipe\n'
  done
done
rm -f "$d/P.KIC"

case_ "code file from a pipe"
(cd "$d" && exec timeout 10 "$KIC" run <(printf "$PROG")) >"$CONSOLE" 2>"$STDERR"
STATUS=$?
expect_status 0
expect_console '7'

# long_program MB: the program with MB megabytes of line breaks inside it.
long_program() {
  printf '\r\n;0000'
  head -c "$(($1 * 1000000))" /dev/zero | tr '\0' '\n'
  printf '2407\r\n0C4306$\x1a'
}

case_ "100 MB through a pipe in 30 MB of address space"
if sanitized; then
  echo "skipped [$CASE]: the sanitizers need more address space"
else
  (ulimit -v 30000 && exec timeout 10 "$KIC" run <(long_program 100)) >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
  expect_status 0
  expect_console '7'
  expect_stderr ''
fi

case_ "SIGINT while kic waits for more of a code pipe ends it at once"
# The writer keeps the pipe open and sends nothing: only the signal can end
# the wait.
(cd "$d" && exec timeout 20 "$KIC" run <(printf '\r\n;0000'; sleep 15)) >"$CONSOLE" 2>"$STDERR" &
signal_after 1 INT $!
expect_status 130
expect_console ''
[ "$SECONDS" -le 2 ] || fail "ended $SECONDS s after the signal"

case_ "a long file without its end mark"
# 20 000 000 bytes: CR LF ";0000" (7 bytes), then 19 999 993 line feeds,
# each of which begins a line after line 2.
long_program 20 | head -c 20000000 >"$d/CUT.KIC"
kic_run dis CUT.KIC
expect_status 65
expect_stderr 'kic: CUT.KIC: line 19999995, column 1: no end mark "$": the code file is unfinished\n'

finish
