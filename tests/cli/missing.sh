#!/usr/bin/env bash
# No source: a missing file, an empty name, a folder. Run-time error 3, and no
# code file is created or emptied.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/miss
mkdir -p "$d"

case_ "missing source"
run "$d" NOPE
expect_io_error
expect_absent "$d/NOPE.KIC"

case_ "missing source leaves an old code file alone"
mkfile "$d/OLD.KIC" 'old code\r\n'
cp "$d/OLD.KIC" "$WORK/old.copy"
run "$d" OLD
expect_io_error
expect_same "$d/OLD.KIC" "$WORK/old.copy"

for args in "" "/L" "/x"; do
  case_ "empty name: kova $args"
  # shellcheck disable=SC2086
  run "$d" $args
  expect_io_error
done

for arg in "" " " "  "; do
  case_ "blank argument '$arg'"
  run "$d" "$arg"
  expect_io_error
done
[ "$(ls -A "$d" | wc -l)" -eq 1 ] || fail "files were created: $(ls -A "$d" | tr '\n' ' ')"

case_ "folder named as the source"
mkdir -p "$d/DIR.KOV" "$d/TREE.S"
mkfile "$d/TREE.KIC" 'old code\r\n'
run "$d" DIR
expect_io_error
expect_absent "$d/DIR.KIC"
run "$d" TREE.S
expect_io_error
expect_same "$d/TREE.KIC" "$WORK/old.copy"

finish
