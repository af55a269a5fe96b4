#!/usr/bin/env bash
# kova -h, -v, --help and --version, each as the only argument, print help or
# the version with status 0 and create no file; together with anything else
# they are part of the file name, as every other argument is.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/help
mkdir -p "$d"
for arg in -h --help; do
  case_ "$arg"
  run "$d" "$arg"
  expect_status 0
  head -1 "$CONSOLE" | grep -qx 'usage: kova \[/L\] NAME' || fail "no usage line"
  grep -q -- '-h, --help' "$CONSOLE" || fail "help does not list -h"
  grep -q -- '-v, --version' "$CONSOLE" || fail "help does not list -v"
done
for arg in -v --version; do
  case_ "$arg"
  run "$d" "$arg"
  expect_status 0
  expect_console 'kova 1.0\n'
done
[ -z "$(ls -A "$d")" ] || fail "files were created: $(ls -A "$d")"

case_ "-h with a file name is a file name"
mkfile "$d/-h.KOV" "$SRC_ONE"
run "$d" ./-h
expect_status 0
expect_ok_console 11
run "$d" -h /L
expect_status 0
grep -q 'X := 1' "$CONSOLE" || fail "-h /L is the file -h.KOV, listed"

case_ "help to a full disk"
(cd "$d" && exec "$KOVA" --help) >/dev/full 2>/dev/null
STATUS=$?
expect_status 3

finish
