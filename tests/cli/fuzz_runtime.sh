#!/usr/bin/env bash
# The fuzz build without a fuzzer runtime (here: g++, which has none) stops
# while configuring, saying what to install, instead of failing to link
# after everything was compiled.
source "$(dirname "$0")/common.bash" "$@"
SRC=$(cd "$(dirname "$0")/../.." && pwd)

command -v g++ >/dev/null || { echo "skipped: no g++"; exit 0; }
case_ "g++ for the fuzz targets"
if cmake -S "$SRC" -B "$WORK/b" -DKOVA_FUZZ=ON -DKOVA_TESTS=OFF -DCMAKE_CXX_COMPILER=g++ \
  >"$WORK/log" 2>&1; then
  fail "configured without a fuzzer runtime"
fi
grep -q 'install Debian.s clang and libclang-rt-dev' "$WORK/log" || fail "no advice: $(cat "$WORK/log")"
[ -e "$WORK/b/Makefile" ] && fail "build files were written"

finish
