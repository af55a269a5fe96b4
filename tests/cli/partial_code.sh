#!/usr/bin/env bash
# After a compile error the code file holds only the whole 1024-byte blocks
# already written; an older, longer code file was emptied first.
source "$(dirname "$0")/common.bash" "$@"

d=$WORK/part
mkdir -p "$d"
# Each "X := 1" writes 240103000200 (12 characters) after a 27-character head.
HEAD='\r\n;000007*0000\r\n;0000090400'
rep() { local i; for ((i = 0; i < $1; i++)); do printf '240103000200'; done; }

for lines in 90 180; do
  case_ "$lines assignments, then Error 38"
  { printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < lines; i++)); do printf 'X := 1;\r\n'; done
    printf 'X := X -> 1 end\r\n'; } >"$d/FOO.KOV"
  head -c 9000 /dev/zero | tr '\0' 'Z' >"$d/FOO.KIC"
  run "$d" FOO
  expect_status 4
  if [ "$lines" -eq 90 ]; then
    # 27 + 12 * 83 = 1023 characters, then the first of the 84th statement.
    expect_bytes "$d/FOO.KIC" "$HEAD$(rep 83)2"
  else
    # 27 + 12 * 168 = 2043 characters, then five more.
    expect_bytes "$d/FOO.KIC" "$HEAD$(rep 168)24010"
  fi
  tail -c 48 "$CONSOLE" | grep -q '\*\*\*\*\* ERROR 38: > EXPECTED \*\*\*\*\*' || fail "no Error 38 report"
done

finish
