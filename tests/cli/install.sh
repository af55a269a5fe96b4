#!/usr/bin/env bash
# "cmake --install" to a prefix and the Debian package both give programs
# that compile and run an example, with their manual pages beside them.
source "$(dirname "$0")/common.bash" "$@"
BUILD=${2:?build directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

# check_tree ROOT BINDIR MANDIR: the installed kova and kic run hello.
check_tree() {
  local bin=$1/$2 man=$1/$3
  [ -x "$bin/kova" ] || { fail "no kova in ${bin#"$WORK"/}"; return; }
  [ -x "$bin/kic" ] || { fail "no kic in ${bin#"$WORK"/}"; return; }
  [ -f "$man/kova.1" ] || fail "no kova.1 in ${man#"$WORK"/}"
  [ -f "$man/kic.1" ] || fail "no kic.1 in ${man#"$WORK"/}"
  local d=$WORK/run-$CASE
  mkdir -p "$d" && cp "$SRC/examples/hello.kov" "$d/HELLO.KOV"
  (cd "$d" && "$bin/kova" HELLO >/dev/null) || fail "installed kova failed"
  (cd "$d" && "$bin/kic" run HELLO.KIC >"$d/out") || fail "installed kic failed"
  cmp -s "$d/out" "$SRC/examples/hello.expected" || fail "wrong output of the installed programs"
  [ "$("$bin/kova" --version)" = "kova 1.0" ] || fail "installed kova --version"
  # The language server comes with the package whenever it is built.
  if [ -x "$BUILD/kova-lsp" ]; then
    [ "$("$bin/kova-lsp" --version)" = "kova-lsp 1.0" ] || fail "installed kova-lsp --version"
    [ -f "$man/kova-lsp.1" ] || fail "no kova-lsp.1 in ${man#"$WORK"/}"
  fi
}

case_ prefix
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || fail "cmake --install failed"
check_tree "$WORK/prefix" bin share/man/man1

case_ package
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >/dev/null) || fail "cpack failed"
  deb=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -n 1)
  if [ -n "$deb" ]; then
    dpkg-deb -x "$deb" "$WORK/root" || fail "dpkg-deb -x failed"
    check_tree "$WORK/root" usr/bin usr/share/man/man1
  else
    fail "no package built"
  fi
else
  echo "skipped [$CASE]: no cpack or dpkg-deb"
fi

finish
