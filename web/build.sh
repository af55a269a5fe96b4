#!/usr/bin/env bash
# Builds the playground into build-web/: the page, its scripts and kova.js
# (the compiler and the machine as WebAssembly, the wasm inside the script).
# Needs Debian's emscripten. Arguments go to CMake (-DKOVA_WERROR=ON, ...).
# JOBS sets the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

if ! command -v emcmake >/dev/null 2>&1; then
  echo "web/build.sh: emcmake not found; install Debian's emscripten package" >&2
  exit 1
fi
# emcc's JavaScript optimizer needs Debian's acorn, which a Node.js from
# elsewhere does not look for.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

emcmake cmake -S . -B build-wasm -DCMAKE_BUILD_TYPE=Release -DKOVA_TESTS=OFF "$@" >/dev/null
cmake --build build-wasm -j "$jobs"

mkdir -p build-web
cp build-wasm/web/kova.js web/index.html web/app.js web/playground.js web/worker.js \
  web/style.css build-web/
# The examples menu: every example, its lines ending with LF as in a text area.
python3 - examples build-web/examples.js <<'PY'
import json, pathlib, sys
examples = [{"name": p.stem, "source": p.read_bytes().decode("utf-8").replace("\r\n", "\n")}
            for p in sorted(pathlib.Path(sys.argv[1]).glob("*.kov"))]
pathlib.Path(sys.argv[2]).write_text(
    "// Made by web/build.sh from examples/.\n'use strict';\nconst KOVA_EXAMPLES = "
    + json.dumps(examples, indent=1) + ";\n")
PY
echo "web/build.sh: the playground is in build-web/ (open build-web/index.html)"
