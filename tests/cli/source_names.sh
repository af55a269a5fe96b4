#!/usr/bin/env bash
# A missing source: standard error names every file kova tried (NAME.KOV,
# then NAME.kov, when NAME has no extension), while the console report is
# the run-time error 3 as always and no code file appears.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/names
mkdir -p "$d/sub" "$d/UPPER.KOV" "$d/lower.kov"

# args|the line on standard error
while IFS='|' read -r args want; do
  case_ "kova $args"
  # shellcheck disable=SC2086
  run "$d" $args
  expect_io_error
  expect_stderr '%s\n' "$want"
done <<'ROWS'
nothere|kova: cannot open nothere.KOV or nothere.kov: No such file or directory
/L nothere|kova: cannot open nothere.KOV or nothere.kov: No such file or directory
sub/nothere|kova: cannot open sub/nothere.KOV or sub/nothere.kov: No such file or directory
nodir/nothere|kova: cannot open nodir/nothere.KOV or nodir/nothere.kov: No such file or directory
nothere.kov|kova: cannot open nothere.kov: No such file or directory
NOTHERE.KOV|kova: cannot open NOTHERE.KOV: No such file or directory
UPPER|kova: cannot open UPPER.KOV: Is a directory
lower|kova: cannot open lower.kov: Is a directory
cut,x|kova: cannot open cut: No such file or directory
ROWS
[ -z "$(find "$d" -name '*.KIC')" ] || fail "code files were created: $(find "$d" -name '*.KIC')"

finish
