#!/usr/bin/env bash
# The installed CMake package builds a project of KOVA programs and runs
# them as tests, with the Make and the Ninja generators: a changed source is
# compiled again, an unchanged one is not, and a compile error fails the
# build and leaves no code file that a later build would take for up to
# date. A test gives the program its input, expects its exit status and its
# output byte for byte, and shows a fault's traceback with the source's
# lines. The guide's CMake project and its Makefile do their work too.
source "$(dirname "$0")/common.bash" "$@"
BUILD=${2:?build directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

command -v cmake >/dev/null || { echo "skipped: no cmake"; exit 0; }
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || { fail "cmake --install failed"; finish; }

P=$WORK/project
mkdir -p "$P/src"
cp "$SRC/examples/hello.kov" "$SRC/examples/hello.expected" "$P/"
cp "$SRC/examples/squares.kov" "$P/src/"
cp "$SRC/examples/squares.expected" "$SRC/examples/primes.kov" "$SRC/examples/primes.expected" "$P/"
# A division by zero two calls deep (line 4, column 12); a copy of its input;
# a zero byte among its output and `exi 3`.
printf '%s\n' 'code Putn(N) = 3, Nl = 5;' 'function Ratio(A, B);' '  integer A, B;' '  return A / B;' \
  'procedure Show(N);' '  integer N;' '  Putn(Ratio(N, N - N));' 'begin' '  Show(4); Nl' 'end' >"$P/src/fault.kov"
printf '%s\n' 'code Putc(C) = 1, Getc = 2;' 'integer C;' 'begin' '  C := Getc;' \
  '  while C # -1 do begin Putc(C); C := Getc end' 'end' >"$P/echo.kov"
printf 'two lines,\r\nthe last unended' >"$P/echo.input"
printf 'code Putc(C) = 1;\nbegin Putc(^A); Putc(0); Putc(^B); exi 3 end\n' >"$P/bytes.kov"
printf 'A\0B' >"$P/bytes.expected"
printf 'A\0C' >"$P/bytes.other"
cat >"$P/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(several LANGUAGES NONE)
enable_testing()
find_package(Kova 1.0 REQUIRED)
kova_add_program(hello hello.kov)
kova_add_program(squares src/squares.kov)
kova_add_program(primes primes.kov)
kova_add_program(fault src/fault.kov)
kova_add_program(echo echo.kov)
kova_add_program(bytes bytes.kov)
kova_add_test(hello_prints hello EXPECT_OUTPUT hello.expected)
kova_add_test(squares_prints squares EXPECT_OUTPUT squares.expected)
kova_add_test(primes_prints primes EXPECT_OUTPUT primes.expected)
kova_add_test(primes_runs ${CMAKE_CURRENT_BINARY_DIR}/primes.KIC)
kova_add_test(echo_reads echo INPUT echo.input EXPECT_OUTPUT echo.input)
kova_add_test(bytes_exits bytes EXPECT_EXIT 3 EXPECT_OUTPUT bytes.expected)
# Each of these must fail.
kova_add_test(wrong_output hello EXPECT_OUTPUT primes.expected)
kova_add_test(echo_without_input echo EXPECT_OUTPUT echo.input)
kova_add_test(bytes_other_byte bytes EXPECT_EXIT 3 EXPECT_OUTPUT bytes.other)
kova_add_test(bytes_other_exit bytes EXPECT_EXIT 4)
kova_add_test(bytes_exit_unexpected bytes)
kova_add_test(fault_runs fault)
kova_add_test(fault_is_no_exit fault EXPECT_EXIT 70)
set_tests_properties(wrong_output echo_without_input bytes_other_byte bytes_other_exit
  bytes_exit_unexpected fault_runs fault_is_no_exit PROPERTIES WILL_FAIL TRUE)
CMAKE
tests=(hello_prints squares_prints primes_prints primes_runs echo_reads bytes_exits wrong_output
  echo_without_input bytes_other_byte bytes_other_exit bytes_exit_unexpected fault_runs fault_is_no_exit)
cp "$P/primes.kov" "$WORK/primes.good"

generators=("Unix Makefiles")
if command -v ninja >/dev/null; then
  generators+=(Ninja)
else
  echo "skipped [Ninja]: no ninja (bash scripts/setup.sh installs it)"
fi

for generator in "${generators[@]}"; do
  case_ "$generator"
  B=$WORK/build-${generator// /-}
  cp "$WORK/primes.good" "$P/primes.kov"
  if ! cmake -S "$P" -B "$B" -G "$generator" -DCMAKE_PREFIX_PATH="$WORK/prefix" >"$WORK/log" 2>&1; then
    fail "configure failed: $(cat "$WORK/log")"
    continue
  fi
  cmake --build "$B" >"$WORK/log" 2>&1 || fail "build failed: $(cat "$WORK/log")"
  for name in hello squares primes; do
    [ -f "$B/$name.KIC" ] || fail "no $name.KIC"
  done
  ctest --test-dir "$B" --no-tests=error >"$WORK/log" 2>&1 || fail "tests failed: $(cat "$WORK/log")"
  for t in "${tests[@]}"; do
    grep -Eq "Test +#[0-9]+: $t \.* +Passed" "$WORK/log" || fail "$t did not pass"
  done
  [ "$FAILURES" -eq 0 ] || cat "$WORK/log" >&2
  # The fault's traceback names the source the user edits, with its lines.
  ctest --test-dir "$B" -R '^fault_runs$' -V >"$WORK/log" 2>&1
  for line in "$P/src/fault.kov:4:12: run-time error: division by zero" \
    "  in Ratio, called at $P/src/fault.kov:7:8" "  in Show, called at $P/src/fault.kov:9:3"; do
    sed "s/^[0-9]*: //" "$WORK/log" | grep -qxF -- "$line" || fail "no line \"$line\" in: $(cat "$WORK/log")"
  done

  # Nothing to do when nothing changed; a changed source is compiled again.
  hello=$(stat -c %y "$B/hello.KIC")
  squares=$(stat -c %y "$B/squares.KIC")
  cmake --build "$B" >/dev/null 2>&1 || fail "second build failed"
  [ "$(stat -c %y "$B/hello.KIC")" = "$hello" ] || fail "hello compiled again, unchanged"
  [ "$(stat -c %y "$B/squares.KIC")" = "$squares" ] || fail "squares compiled again, unchanged"
  touch "$P/src/squares.kov"
  cmake --build "$B" >/dev/null 2>&1 || fail "build after a change failed"
  [ "$(stat -c %y "$B/squares.KIC")" != "$squares" ] || fail "squares not compiled again"
  [ "$(stat -c %y "$B/hello.KIC")" = "$hello" ] || fail "hello compiled again"

  # A compile error: the build fails, names the source's line, and leaves no
  # code file; so the next build fails again instead of passing.
  printf 'code Putn(N) = 3;\nbegin Putn(1 + ) end\n' >"$P/primes.kov"
  if cmake --build "$B" >"$WORK/log" 2>&1; then
    fail "a compile error did not fail the build"
  fi
  grep -q "$P/primes.kov:2:16: error:" "$WORK/log" || fail "no error line for the source: $(cat "$WORK/log")"
  expect_absent "$B/primes.KIC"
  ls "$B" | grep -q 'kova-work' && fail "work folder left behind"
  cmake --build "$B" >/dev/null 2>&1 && fail "the second build passed after a compile error"
  cp "$WORK/primes.good" "$P/primes.kov"
  cmake --build "$B" >/dev/null 2>&1 || fail "build after the mend failed"
  ctest --test-dir "$B" -R primes >/dev/null 2>&1 || fail "primes after the mend"
done

# A status kic cannot give is refused when the project is configured.
for value in 256 -1 three; do
  case_ "EXPECT_EXIT $value"
  E=$WORK/bad-exit
  rm -rf "$E" && mkdir -p "$E"
  cp "$SRC/examples/hello.kov" "$E/"
  printf '%s\n' 'cmake_minimum_required(VERSION 3.20)' 'project(bad LANGUAGES NONE)' \
    'enable_testing()' 'find_package(Kova 1.0 REQUIRED)' 'kova_add_program(hello hello.kov)' \
    "kova_add_test(hello_exits hello EXPECT_EXIT $value)" >"$E/CMakeLists.txt"
  if cmake -S "$E" -B "$E/build" -DCMAKE_PREFIX_PATH="$WORK/prefix" >"$WORK/log" 2>&1; then
    fail "configured"
  fi
  grep -q "EXPECT_EXIT \"$value\" is not a status from 0 to 255" "$WORK/log" || fail "$(cat "$WORK/log")"
done

# guide_block KIND: the guide's first fenced block of that kind in its
# section on building programs.
guide_block() {
  awk -v kind="$1" '
    /^## Building KOVA programs/ { section = 1; next }
    section && /^## / { exit }
    section && $0 == "```" kind { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$SRC/docs/language.md"
}

case_ "the guide's CMake project"
G=$WORK/guide-cmake
mkdir -p "$G"
guide_block cmake >"$G/CMakeLists.txt"
cp "$SRC/examples/hello.kov" "$SRC/examples/hello.expected" "$SRC/examples/primes.kov" "$G/"
if cmake -S "$G" -B "$G/build" -DCMAKE_PREFIX_PATH="$WORK/prefix" >"$WORK/log" 2>&1 &&
  cmake --build "$G/build" >>"$WORK/log" 2>&1 &&
  ctest --test-dir "$G/build" --no-tests=error >>"$WORK/log" 2>&1; then
  :
else
  fail "$(cat "$WORK/log")"
fi

case_ "the guide's Makefile"
if command -v make >/dev/null; then
  M=$WORK/guide-make
  mkdir -p "$M"
  guide_block make >"$M/Makefile"
  grep -q "$(printf '^\tkova')" "$M/Makefile" || fail "the rule's command is not indented by a tab"
  cp "$SRC/examples/hello.kov" "$SRC/examples/primes.kov" "$M/"
  export PATH="$WORK/prefix/bin:$PATH"
  make -C "$M" check >"$WORK/log" 2>&1 || fail "make check: $(cat "$WORK/log")"
  [ -f "$M/hello.KIC" ] && [ -f "$M/primes.KIC" ] || fail "no code files"
  printf 'code Putn(N) = 3;\nbegin Putn(1 + ) end\n' >"$M/primes.kov"
  # The file system's clock may give the source the code file's very time
  # stamp, which make takes as up to date.
  touch -d '2000-01-01' "$M/primes.KIC"
  make -C "$M" >/dev/null 2>&1 && fail "a compile error did not fail make"
  expect_absent "$M/primes.KIC"
  make -C "$M" >/dev/null 2>&1 && fail "the second make passed after a compile error"
else
  echo "skipped [$CASE]: no make"
fi

finish
