#!/usr/bin/env bash
# The code file's name turns into a link to the source while kova opens it:
# a second process flips NAME.KIC between absent and a symbolic link to
# NAME.KOV as fast as it can. Every compilation either writes a code file or
# refuses with run-time error 3; the source stays intact every time.
source "$(dirname "$0")/common.bash" "$@"

command -v perl >/dev/null || { echo "skipped: no perl to flip the link"; finish; }

d=$WORK/race
mkfile "$d/FOO.KOV" "$SRC_ONE"
cp "$d/FOO.KOV" "$WORK/copy"

(cd "$d" && exec perl -e 'while (1) { symlink "FOO.KOV", "FOO.KIC"; unlink "FOO.KIC" }') &
flipper=$!
trap 'kill "$flipper" 2>/dev/null; wait "$flipper" 2>/dev/null; rm -rf "$WORK"' EXIT

# At most 3000 compilations or 5 seconds (the sanitizer build is slower).
case_ "compilations while the link flips"
compiled=0 refused=0 runs=0
SECONDS=0
while [ "$runs" -lt 3000 ] && [ "$SECONDS" -lt 5 ]; do
  runs=$((runs + 1))
  run "$d" FOO
  case $STATUS in
    0) compiled=$((compiled + 1)) ;;
    3) refused=$((refused + 1)) ;;
    *) fail "run $runs: exit status $STATUS"; break ;;
  esac
  if ! cmp -s "$d/FOO.KOV" "$WORK/copy"; then
    fail "run $runs (status $STATUS): the source was changed"
    break
  fi
done
echo "$runs runs: $compiled compiled, $refused refused"

finish
