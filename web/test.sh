#!/usr/bin/env bash
# The playground in a real browser: builds build-web/ (web/build.sh), serves
# it on 127.0.0.1 and drives Debian's chromium headless through the DevTools
# protocol (web/test.py). The screenshot of an example run goes to
# build-web/playground.png; with --update-screenshot also to docs/.
# Without emscripten or chromium it says so and skips (exit 0), unless
# KOVA_WEB_TEST=require. JOBS sets the number of parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v emcmake >/dev/null 2>&1 || missing+=(emscripten)
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM:-}" ] || missing+=(chromium)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "web/test.sh: SKIPPED, the browser test did not run: not installed: ${missing[*]}" \
    "(apt-get install -y ${missing[*]})" >&2
  [ "${KOVA_WEB_TEST:-}" = require ] && exit 1
  exit 0
fi

bash web/build.sh -DKOVA_WERROR=ON
python3 web/test.py build-web examples build-web/playground.png
if [ "${1:-}" = --update-screenshot ]; then
  cp build-web/playground.png docs/playground.png
  echo "web/test.sh: docs/playground.png updated"
fi
