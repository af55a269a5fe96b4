#!/usr/bin/env bash
# Neovim (headless) as the language server's client: see nvim_lsp.lua.
#   nvim_lsp.sh KOVA_LSP BUILD_DIRECTORY
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$(realpath -m "${1:?kova-lsp program}")
work=$(realpath -m "${2:?build directory}")/editor_tests/nvim
if ! command -v nvim >/dev/null; then
  echo "FAIL: no nvim (the test command installs neovim)"
  exit 1
fi
rm -rf "$work" && mkdir -p "$work"
# Line 7 (from 0) uses a name that is never declared: Error 10 at "Total".
printf '%s\n' \
  'integer Count;' \
  'procedure Bump(N);' \
  '  integer N;' \
  '  Count := Count + N;' \
  'begin' \
  '  Count := 0;' \
  '  Bump(2);' \
  '  Total := 1' \
  'end' >"$work/PROG.KOV"
cd "$work"
KOVA_LSP=$server KOVA_RESULT=$work/result KOVA_EDITORS=$(cd "$here/../../editors" && pwd) timeout 60 \
  nvim --headless -u NONE -i NONE -n -c "luafile $here/nvim_lsp.lua" </dev/null >"$work/nvim.log" 2>&1
expected='filetype kova, syntax kova
diagnostic 7:2-7:7 code 10 UNDECLARED NAME
cleared
definition 1:10-1:14
symbol Count kind 13 line 0
symbol Bump kind 12 line 1
  symbol N kind 13 line 2
hover **integer Count**: global, declared at line 1.
reference 1:9
reference 4:3
reference 4:12
reference 6:3
reference 8:3
| integer Tally;
| procedure Bump(N);
|   integer N;
|   Tally := Tally + N;
| begin
|   Tally := 0;
|   Bump(2);
|   Tally := 1
| end
refused kova-lsp: -32803: "Tally" would hide "Tally" (line 1) where it is used at line 4'
if [ "$(cat "$work/result" 2>/dev/null)" != "$expected" ]; then
  echo "FAIL: Neovim saw"
  cat "$work/result" 2>/dev/null || echo "(nothing)"
  echo "instead of"
  echo "$expected"
  exit 1
fi
