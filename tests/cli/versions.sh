#!/usr/bin/env bash
# -v, -V and --version of kic and kova-lsp print the version as kova -v
# does: "NAME 1.0" on standard output, status 0, nothing else; and their
# help lists the three.
source "$(dirname "$0")/common.bash" "$@"

need_kic
LSP=$BUILD_DIR/kova-lsp
case $LSP in /*) ;; *) LSP=$PWD/$LSP ;; esac

# version PROGRAM NAME SPELLINGS...: each spelling prints "NAME 1.0".
version() {
  local program=$1 name=$2 arg
  shift 2
  for arg in "$@"; do
    case_ "$name $arg"
    (cd "$WORK" && exec "$program" "$arg") >"$CONSOLE" 2>"$STDERR"
    STATUS=$?
    expect_status 0
    expect_console '%s 1.0\n' "$name"
    expect_stderr ''
  done
}

# help_lists PROGRAM NAME: the help names all three.
help_lists() {
  case_ "$2 --help lists -v"
  (cd "$WORK" && exec "$1" --help) >"$CONSOLE" 2>"$STDERR"
  grep -q -- '-v, -V, --version' "$CONSOLE" || fail "no -v in: $(grep -- --version "$CONSOLE")"
}

# kova's own two, which the others follow.
version "$KOVA" kova -v --version
version "$KIC" kic -v -V --version
help_lists "$KIC" kic
# The language server is built where its JSON library is found.
if [ -x "$LSP" ]; then
  version "$LSP" kova-lsp -v -V --version
  help_lists "$LSP" kova-lsp
else
  echo "kova-lsp not built here: its versions are not checked"
fi

finish
