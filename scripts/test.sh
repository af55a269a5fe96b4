#!/usr/bin/env bash
# The test command: installs what this machine lacks, then builds and runs
# every test, in the normal build and in the sanitizer build, and the
# playground in a browser (web/test.sh). Warnings are
# errors here. JOBS sets the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=ON -DKOVA_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build-asan -DKOVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKOVA_WERROR=ON -DKOVA_TESTS=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

# The playground: built with emscripten and tested in headless chromium.
bash web/test.sh
