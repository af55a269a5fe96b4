#!/usr/bin/env bash
# A console that is a pipe whose reader has gone: the failed write is
# run-time error 3, exit status 3, whether or not SIGPIPE is ignored.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/pipe
mkfile "$d/FOO.KOV" "$SRC_ONE"

# A pipe to a process that has ended: no reader is left. It ends when told,
# so that its pipe is safely kept first.
coproc GONE { read -r _; }
exec {w}>&"${GONE[1]}"
pid=$GONE_PID
echo >&"$w"
wait "$pid" 2>/dev/null

case_ "reader gone, SIGPIPE as inherited"
(cd "$d" && exec "$KOVA" FOO) >&"$w" 2>/dev/null
STATUS=$?
expect_status 3

case_ "reader gone, SIGPIPE ignored"
(trap '' PIPE; cd "$d" && exec "$KOVA" FOO) >&"$w" 2>/dev/null
STATUS=$?
expect_status 3

case_ "reader gone during a compile error report"
mkfile "$d/BAD.KOV" 'int X; X := )\r\n'
(cd "$d" && exec "$KOVA" BAD) >&"$w" 2>/dev/null
STATUS=$?
expect_status 3
exec {w}>&-

finish
