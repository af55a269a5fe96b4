#!/usr/bin/env bash
# The quick start on a machine without GoogleTest: the build configures, and
# says in one line that the tests are left out and how to get them.
source "$(dirname "$0")/common.bash" "$@"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

case_ "configure without GoogleTest"
if cmake -S "$ROOT" -B "$WORK/b" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$WORK/out" 2>&1; then
  grep -q 'GoogleTest not found: the tests are left out' "$WORK/out" ||
    fail "no line says that the tests are left out: $(cat "$WORK/out")"
  [ -e "$WORK/b/CTestTestfile.cmake" ] && fail "a test list was written without GoogleTest"
else
  fail "configure failed: $(tail -5 "$WORK/out")"
fi

finish
