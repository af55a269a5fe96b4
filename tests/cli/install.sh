#!/usr/bin/env bash
# "cmake --install" to a prefix and the Debian package both give programs
# that compile and run an example, with their compressed manual pages, the
# documentation, the examples and the CMake package beside them; the package
# passes lintian (when it is installed) with no error and no warning.
source "$(dirname "$0")/common.bash" "$@"
BUILD=${2:?build directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

# check_tree ROOT BINDIR MANDIR DOCDIR CMAKEDIR: the installed kova and kic
# run hello, and the files a user reads are there.
check_tree() {
  local bin=$1/$2 man=$1/$3 doc=$1/$4 cmake=$1/$5
  [ -x "$bin/kova" ] || { fail "no kova in ${bin#"$WORK"/}"; return; }
  [ -x "$bin/kic" ] || { fail "no kic in ${bin#"$WORK"/}"; return; }
  local page file
  for page in kova.1 kic.1; do
    if [ -f "$man/$page.gz" ]; then
      gzip -dc "$man/$page.gz" | cmp -s - "$SRC/docs/man/$page" || fail "$page.gz is not $page"
    else
      fail "no $page.gz in ${man#"$WORK"/}"
    fi
  done
  for file in language.md kic.md copyright changelog.gz examples/hello.kov examples/hello.expected; do
    [ -f "$doc/$file" ] || fail "no $file in ${doc#"$WORK"/}"
  done
  for file in KovaConfig.cmake KovaConfigVersion.cmake KovaTargets.cmake; do
    [ -f "$cmake/$file" ] || fail "no $file in ${cmake#"$WORK"/}"
  done
  local d=$WORK/run-$CASE
  mkdir -p "$d" && cp "$SRC/examples/hello.kov" "$d/HELLO.KOV"
  (cd "$d" && "$bin/kova" HELLO >/dev/null) || fail "installed kova failed"
  (cd "$d" && "$bin/kic" run HELLO.KIC >"$d/out") || fail "installed kic failed"
  cmp -s "$d/out" "$SRC/examples/hello.expected" || fail "wrong output of the installed programs"
  [ "$("$bin/kova" --version)" = "kova 1.0" ] || fail "installed kova --version"
  # The language server comes with the package whenever it is built.
  if [ -x "$BUILD/kova-lsp" ]; then
    [ "$("$bin/kova-lsp" --version)" = "kova-lsp 1.0" ] || fail "installed kova-lsp --version"
    [ -f "$man/kova-lsp.1.gz" ] || fail "no kova-lsp.1.gz in ${man#"$WORK"/}"
  fi
}

case_ prefix
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || fail "cmake --install failed"
check_tree "$WORK/prefix" bin share/man/man1 share/doc/kova lib/cmake/Kova

case_ package
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >/dev/null) || fail "cpack failed"
  deb=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -n 1)
  if [ -n "$deb" ]; then
    dpkg-deb -x "$deb" "$WORK/root" || fail "dpkg-deb -x failed"
    check_tree "$WORK/root" usr/bin usr/share/man/man1 usr/share/doc/kova \
      "$(cd "$WORK/root" && ls -d usr/lib/*/cmake/Kova usr/lib/cmake/Kova 2>/dev/null | head -n 1)"
    case_ lintian
    if ! command -v lintian >/dev/null; then
      echo "skipped [$CASE]: no lintian (bash scripts/setup.sh installs it)"
    elif grep -qx 'KOVA_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt"; then
      echo "skipped [$CASE]: a sanitizer build is not for packaging"
    else
      lintian --no-cfg --fail-on error,warning "$deb" >"$WORK/lintian" 2>&1 ||
        fail "lintian: $(grep -v 'root privileges' "$WORK/lintian")"
    fi
  else
    fail "no package built"
  fi
else
  echo "skipped [$CASE]: no cpack or dpkg-deb"
fi

finish
