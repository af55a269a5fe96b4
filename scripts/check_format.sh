#!/usr/bin/env bash
# Checks the layout (.clang-format) of the C++ lines changed since BASE, and
# of no other line:
#   scripts/check_format.sh [--fix] [BASE]
# BASE is a commit; without it, KOVA_FORMAT_BASE, else the last commit that
# changed .clang-format: every line written since the layout was set down is
# held to it, whatever the commits after it, and a fresh clone with its
# history finds the same base. The lines are those of the working tree, so
# uncommitted changes count too. --fix lays those lines out in place.
set -euo pipefail
cd "$(dirname "$0")/.."
fix=()
if [ "${1:-}" = --fix ]; then
  fix=(-i)
  shift
fi

format_diff=$(command -v clang-format-diff || command -v clang-format-diff-14 || true)
if [ -z "$format_diff" ] || ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format: clang-format-diff not found; install Debian's clang-format" \
    "(bash scripts/setup.sh does)" >&2
  exit 1
fi

base=${1:-${KOVA_FORMAT_BASE:-}}
if [ -z "$base" ]; then
  base=$(git log -1 --format=%H -- .clang-format)
  # Not committed yet: only what is not committed.
  [ -n "$base" ] || base=HEAD
fi
git rev-parse --verify -q "$base^{commit}" >/dev/null || {
  echo "check_format: $base is not a commit here" >&2
  exit 1
}

# Files whose layout clang-format cannot keep: handlers that are labels made
# by macros, and tables of macros aligned by hand.
paths=('*.cpp' '*.h'
  ':(exclude)src/kic/fast_loop.cpp' ':(exclude)src/kic/fused_forms.h' ':(exclude)src/format/opcodes.h')
changes=$(git diff -U0 --no-color --no-ext-diff --diff-filter=d "$base" -- "${paths[@]}" |
  "$format_diff" -p1 -regex '.*\.(cpp|h)' "${fix[@]}")
if [ ${#fix[@]} -gt 0 ]; then
  echo "check_format: laid out the C++ lines changed since $(git rev-parse --short "$base")"
  exit 0
fi
if [ -n "$changes" ]; then
  printf '%s\n' "$changes"
  echo "check_format: lines changed since $(git rev-parse --short "$base") are not laid out as" \
    ".clang-format says (above, as clang-format would have them);" \
    "bash scripts/check_format.sh --fix $(git rev-parse --short "$base") lays them out" >&2
  exit 1
fi
echo "check_format: the C++ lines changed since $(git rev-parse --short "$base") are laid out as .clang-format says"
