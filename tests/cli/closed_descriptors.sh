#!/usr/bin/env bash
# Standard input, output or error closed by the caller: the files kova opens
# must not take their descriptors, so console text never lands in the code
# file or the source. A console that was closed is run-time error 3.
source "$(dirname "$0")/common.bash" "$@"
KIC=$2/kic
case $KIC in /*) ;; *) KIC=$PWD/$KIC ;; esac

d=$WORK/closed
# Text after the program: Error 61 at once; its report goes to the console,
# and the code file keeps no block.
mkfile "$d/BAD.KOV" 'int X; X := 1 X\r\n'
cp "$d/BAD.KOV" "$WORK/bad.copy"
mkfile "$d/FOO.KOV" "$SRC_ONE"

# closed WHICH... runs kova BAD and kova FOO with those descriptors closed.
for closed in "0" "1" "2" "0 1" "0 2" "1 2" "0 1 2"; do
  redirections=""
  for fd in $closed; do redirections+=" $fd>&-"; done
  out_closed=false
  case " $closed " in *" 1 "*) out_closed=true ;; esac

  case_ "closed $closed, compile error"
  rm -f "$d/BAD.KIC"
  eval '(cd "$d" && exec "$KOVA" BAD) >"$CONSOLE" 2>"$STDERR"' "$redirections"
  STATUS=$?
  if $out_closed; then
    expect_status 3
  else
    expect_status 4
    grep -q 'ERROR 61' "$CONSOLE" || fail "no report on the console"
  fi
  expect_bytes "$d/BAD.KIC" ''
  expect_same "$d/BAD.KOV" "$WORK/bad.copy"

  case_ "closed $closed, compiled"
  rm -f "$d/FOO.KIC"
  eval '(cd "$d" && exec "$KOVA" FOO) >"$CONSOLE" 2>"$STDERR"' "$redirections"
  STATUS=$?
  if $out_closed; then
    expect_status 3
  else
    expect_status 0
    expect_ok_console 11
    expect_bytes "$d/FOO.KIC" "$KIC_ONE"
  fi
done

if [ -x "$KIC" ]; then
  mkfile "$d/ONE.KIC" "$KIC_ONE"
  cp "$d/ONE.KIC" "$WORK/kic.copy"
  for closed in "0" "1" "0 1" "0 1 2"; do
    redirections=""
    for fd in $closed; do redirections+=" $fd>&-"; done
    for command in run dis; do
      case_ "kic $command, closed $closed"
      eval '"$KIC" $command "$d/ONE.KIC" >"$CONSOLE" 2>"$STDERR"' "$redirections"
      expect_same "$d/ONE.KIC" "$WORK/kic.copy"
    done
  done
fi

finish
