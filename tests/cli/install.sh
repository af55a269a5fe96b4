#!/usr/bin/env bash
# "cmake --install" to a prefix or into a DESTDIR, and the Debian package,
# all give programs that compile and run an example, with their compressed
# manual pages, the documentation (its links lead to installed files), the
# examples, the editors' files and the CMake package beside them; the paths
# under /usr that the documentation names are there; the package passes
# lintian (when it is installed) with no error and no warning.
source "$(dirname "$0")/common.bash" "$@"
BUILD=${2:?build directory}
SRC=$(cd "$(dirname "$0")/../.." && pwd)

# The editors' files as they are in the sources.
EDITOR_FILES=(vim/syntax/kova.vim vim/ftdetect/kova.vim vim/ftplugin/kova.vim vim/compiler/kova.vim
  nvim/kova.lua vscode/package.json vscode/extension.js vscode/language-configuration.json
  vscode/syntaxes/kova.tmLanguage.json vscode/README.md)

# check_tree ROOT BINDIR MANDIR DOCDIR CMAKEDIR DATADIR: the installed kova
# and kic run hello, and the files a user reads are there.
check_tree() {
  local bin=$1/$2 man=$1/$3 doc=$1/$4 cmake=$1/$5 data=$1/$6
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
  for file in README.md language.md kic.md debugging.md editors.md playground.md playground.png \
    copyright changelog.gz examples/hello.kov examples/hello.expected; do
    [ -f "$doc/$file" ] || fail "no $file in ${doc#"$WORK"/}"
  done
  # Every relative link of the installed pages leads to an installed file.
  local page link
  for page in "$doc"/*.md; do
    while read -r link; do
      case $link in '' | http://* | https://* | mailto:*) continue ;; esac
      [ -e "$doc/$link" ] || fail "${page##*/} links $link, not installed"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//; s/#.*//')
  done
  # The changelog names the language server that the package holds.
  if [ -x "$BUILD/kova-lsp" ]; then
    gzip -dc "$doc/changelog.gz" | grep -qw kova-lsp || fail "the changelog does not name kova-lsp"
  fi
  # No playground is installed: the pages that send a reader to it say how to
  # build it.
  if [ ! -e "$data/kova/playground" ]; then
    for file in README.md language.md playground.md; do
      grep -q 'bash web/build.sh' "$doc/$file" || fail "$file does not say how to build the playground"
    done
  fi
  for file in "${EDITOR_FILES[@]}"; do
    if [ -f "$data/kova/editors/$file" ]; then
      cmp -s "$data/kova/editors/$file" "$SRC/editors/$file" || fail "editors/$file differs"
    else
      fail "no kova/editors/$file in ${data#"$WORK"/}"
    fi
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

# named_paths ROOT: the files and folders under /usr that the installed
# pages and manual pages name are in the tree at ROOT.
named_paths() {
  local root=$1 named
  named=$(cd "$root" && { cat usr/share/doc/kova/*.md usr/share/kova/editors/vscode/README.md
    gzip -dc usr/share/man/man1/*.gz; } |
    grep -oE '/usr/(bin|share)/[A-Za-z0-9_./+-]*' | sed 's/[.]*$//' | sort -u)
  [ -n "$named" ] || fail "no /usr paths named in the documentation"
  local path
  for path in $named; do
    [ -e "$root$path" ] || fail "the documentation names $path, not installed"
  done
}

case_ prefix
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || fail "cmake --install failed"
check_tree "$WORK/prefix" bin share/man/man1 share/doc/kova lib/cmake/Kova share

case_ destdir
DESTDIR=$WORK/dest cmake --install "$BUILD" --prefix /usr >/dev/null || fail "cmake --install failed"
check_tree "$WORK/dest" usr/bin usr/share/man/man1 usr/share/doc/kova \
  "$(cd "$WORK/dest" && ls -d usr/lib/*/cmake/Kova usr/lib/cmake/Kova 2>/dev/null | head -n 1)" usr/share
named_paths "$WORK/dest"

case_ package
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >/dev/null) || fail "cpack failed"
  deb=$(ls "$WORK"/pkg/*.deb 2>/dev/null | head -n 1)
  if [ -n "$deb" ]; then
    dpkg-deb -x "$deb" "$WORK/root" || fail "dpkg-deb -x failed"
    check_tree "$WORK/root" usr/bin usr/share/man/man1 usr/share/doc/kova \
      "$(cd "$WORK/root" && ls -d usr/lib/*/cmake/Kova usr/lib/cmake/Kova 2>/dev/null | head -n 1)" usr/share
    named_paths "$WORK/root"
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
