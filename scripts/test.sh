#!/usr/bin/env bash
# The test command: installs what this machine lacks, then builds and runs
# every test, in the normal build, the sanitizer build and the portable build,
# and the playground in a browser (web/test.sh). Warnings are
# errors here. JOBS sets the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# A tool run as root that replaces its output file (a compiler's -o, sed -i,
# mv) turns /dev/null into a plain file when it is named as that output, and
# every later run that reads or writes it goes wrong. Checked before, so that
# an earlier breakage is not blamed on these tests, and after.
null_device() {
  [ -c /dev/null ] || { echo "test.sh: /dev/null is not a character device $1" >&2; exit 1; }
}
null_device "before the tests (something else replaced it)"

bash scripts/setup.sh

# The playground's build (emscripten) spends most of its time on the fast
# loop, on one processor: it runs beside the builds and tests below, niced so
# that they keep the processors they ask for, and web/test.sh finds it done.
web_build=
if command -v emcmake >/dev/null 2>&1; then
  web_log=$(mktemp)
  setsid nice -n 10 bash web/build.sh -DKOVA_WERROR=ON >"$web_log" 2>&1 &
  web_build=$!
  # A step that fails ends the script, and the build beside it with it.
  trap '[ -z "$web_build" ] || kill -- -"$web_build" 2>/dev/null || true; rm -f "$web_log"' EXIT
fi

# The builds are the presets of CMakePresets.json: build/, build-asan/ and
# build-portable/, the last with the forms of the scans and of the fast loop
# that other machines and compilers get (KOVA_PORTABLE), which the tests of
# the fast paths then compare with the reference forms.
for preset in default asan portable; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# The playground: built with emscripten and tested in headless chromium.
if [ -n "$web_build" ]; then
  wait "$web_build" || { cat "$web_log" >&2; echo "test.sh: the playground's build failed" >&2; exit 1; }
  web_build=
fi
bash web/test.sh

null_device "after the tests: one of them replaced it with a plain file"
