#!/usr/bin/env bash
# The Vim syntax file in Vim and in Neovim, each run headless: the syntax
# groups at the marked places of a fixture, FIXTURE.kov against FIXTURE.tsv
# (see highlight.tsv); highlight.kov unless FIXTURE is given.
#   vim_syntax.sh BUILD_DIRECTORY [FIXTURE]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
editors=$(cd "$here/../../editors" && pwd)
work=$(realpath -m "${1:?build directory}")/editor_tests/vim
fixture=$(realpath -m "${2:-$here/highlight}")
mkdir -p "$work"
status=0
ran=0
for editor in vim nvim; do
  if ! command -v "$editor" >/dev/null; then
    echo "skipped: no $editor"
    continue
  fi
  result=$work/$editor-$(basename "$fixture").txt
  rm -f "$result"
  args=(-u NONE -i NONE -N -es)
  [ "$editor" = nvim ] && args=(--headless -u NONE -i NONE -es)
  timeout 60 "$editor" "${args[@]}" \
    --cmd "let g:editors='$editors' | let g:fixture='$fixture' | let g:result='$result'" \
    -S "$here/syntax_check.vim" </dev/null >/dev/null 2>&1
  if [ ! -f "$result" ]; then
    echo "FAIL [$editor]: the check wrote nothing"
    status=1
    continue
  fi
  if [ "$(grep -vc '^checked ' "$result")" != 0 ]; then
    sed "s/^/FAIL [$editor]: /" "$result" | grep -v '^FAIL.*: checked '
    status=1
  fi
  checked=$(sed -n 's/^checked //p' "$result")
  if [ "${checked:-0}" -lt 50 ]; then
    echo "FAIL [$editor]: only ${checked:-0} places checked"
    status=1
  fi
  ran=$((ran + 1))
done
# One editor at least: vim is among the test command's packages.
[ "$ran" -gt 0 ] || { echo "FAIL: neither vim nor nvim"; status=1; }
exit $status
