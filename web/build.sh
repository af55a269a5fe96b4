#!/usr/bin/env bash
# Builds the playground into build-web/: the page, its scripts and kova.js
# (the compiler and the machine as WebAssembly, the wasm inside the script).
# Needs Debian's emscripten. Arguments go to CMake (-DKOVA_WERROR=ON, ...).
# JOBS sets the number of parallel jobs (default: all processors);
# WASM_BUILD and WEB_BUILD the folders (default build-wasm and build-web).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
wasm=${WASM_BUILD:-build-wasm}
web=${WEB_BUILD:-build-web}

if ! command -v emcmake >/dev/null 2>&1; then
  echo "web/build.sh: emcmake not found; install Debian's emscripten package" >&2
  exit 1
fi
# emcc's JavaScript optimizer needs Debian's acorn, which a Node.js from
# elsewhere does not look for.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

emcmake cmake -S . -B "$wasm" -DCMAKE_BUILD_TYPE=Release -DKOVA_TESTS=OFF "$@" >/dev/null
cmake --build "$wasm" -j "$jobs"

mkdir -p "$web"
cp "$wasm/web/kova.js" web/*.html web/*.js web/*.css "$web/"
# The editor: Debian's CodeMirror 5, copied so that the page works offline
# and from a plain folder.
codemirror=/usr/share/javascript/codemirror
if [ ! -f "$codemirror/lib/codemirror.js" ]; then
  echo "web/build.sh: $codemirror not found; install Debian's libjs-codemirror package" >&2
  exit 1
fi
rm -rf "$web/codemirror"
for file in lib/codemirror.js lib/codemirror.css keymap/vim.js addon/search/searchcursor.js \
  addon/dialog/dialog.js addon/dialog/dialog.css; do
  mkdir -p "$web/codemirror/$(dirname "$file")"
  cp -L "$codemirror/$file" "$web/codemirror/$file"
done
# The reserved words for the editor's colours, from the compiler's table,
# by the script that writes the other editors' lists.
python3 scripts/reserved_words.py --js "$web/kova_words.js"
# The examples menu: every example, its lines ending with LF as in a text area.
python3 - examples "$web/examples.js" <<'PY'
import json, pathlib, sys
examples = [{"name": p.stem, "source": p.read_bytes().decode("utf-8").replace("\r\n", "\n")}
            for p in sorted(pathlib.Path(sys.argv[1]).glob("*.kov"))]
pathlib.Path(sys.argv[2]).write_text(
    "// Made by web/build.sh from examples/.\n'use strict';\nconst KOVA_EXAMPLES = "
    + json.dumps(examples, indent=1) + ";\n")
PY
echo "web/build.sh: the playground is in $web/ (open $web/index.html)"
