#!/usr/bin/env bash
# The playground in a real browser: builds build-web/ (web/build.sh), serves
# it on 127.0.0.1 and drives Debian's chromium headless through selenium and
# chromium-driver (web/test.py runs the tests of web/tests/). The screenshot
# goes to build-web/playground.png; with --update-screenshot also to docs/.
# Without what it needs it says so and skips (exit 0), unless
# KOVA_WEB_TEST=require. JOBS sets the number of parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

# selenium is Debian's, for Debian's python3 (another python3 may come first
# on PATH).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
missing=()
command -v emcmake >/dev/null 2>&1 || missing+=(emscripten)
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM:-}" ] || missing+=(chromium)
command -v chromedriver >/dev/null 2>&1 || [ -n "${CHROMEDRIVER:-}" ] || missing+=(chromium-driver)
"$python" -c 'import selenium' >/dev/null 2>&1 || missing+=(python3-selenium)
[ -f /usr/share/javascript/codemirror/lib/codemirror.js ] || missing+=(libjs-codemirror)
if [ ${#missing[@]} -gt 0 ]; then
  echo "web/test.sh: SKIPPED, the browser test did not run: not installed: ${missing[*]}" \
    "(apt-get install -y ${missing[*]})" >&2
  [ "${KOVA_WEB_TEST:-}" = require ] && exit 1
  exit 0
fi

update=0
if [ "${1:-}" = --update-screenshot ]; then update=1; shift; fi
# Further arguments name the test modules to run (test_page ...).
web=${WEB_BUILD:-build-web}
bash web/build.sh -DKOVA_WERROR=ON
"$python" web/test.py "$web" examples "$web/playground.png" "$@"
if [ "$update" = 1 ]; then
  cp "$web/playground.png" docs/playground.png
  echo "web/test.sh: docs/playground.png updated"
fi
