#!/usr/bin/env bash
# A code file on a small file system that fills up: the first write that
# stores nothing is run-time error 3, and the code file keeps the whole
# 1024-byte blocks written before it. Needs a tmpfs mount (root); skipped
# where that is not permitted.
source "$(dirname "$0")/common.bash" "$@"

mnt=$WORK/small
mkdir -p "$mnt"
if ! mount -t tmpfs -o size=64k tmpfs "$mnt" 2>/dev/null; then
  echo "skipped: cannot mount a tmpfs here"
  finish
fi
trap 'umount "$mnt" 2>/dev/null; chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT

# 600 statements: 27 + 7200 + 4 characters of code text.
{ printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 600; i++)); do printf 'X := 1;\r\n'; done
  printf 'end\r\n'; } >"$mnt/BIG.KOV"
mkfile "$mnt/ONE.KOV" "$SRC_ONE"
# The same code, then an undeclared name, or no "end".
for late in LATE1 LATE2; do
  { printf 'int X;\r\nbeg\r\n'; for ((i = 0; i < 600; i++)); do printf 'X := 1;\r\n'; done
    [ "$late" = LATE1 ] && printf 'Y := 1\r\nend\r\n'; } >"$mnt/$late.KOV"
done
cp "$mnt/BIG.KOV" "$WORK/big.copy"
cp "$mnt/ONE.KOV" "$WORK/one.copy"

# Leave exactly one 4096-byte page free: four blocks fit, the fifth does not.
dd if=/dev/zero of="$mnt/spare" bs=4096 count=1 2>/dev/null
dd if=/dev/zero of="$mnt/fill" bs=4096 2>/dev/null
rm "$mnt/spare"

case_ "file system full after four blocks"
run "$mnt" BIG
expect_io_error
expect_stderr 'kova: cannot write BIG.KIC: No space left on device\n'
code="\r\n;000007*0000\r\n;0000090400"
for ((i = 0; i < 600; i++)); do code+=240103000200; done
expect_bytes "$mnt/BIG.KIC" '%s' "$(printf "$code" | head -c 4096)"
expect_same "$mnt/BIG.KOV" "$WORK/big.copy"

# The blocks that fill before a later error are written before it is
# reported, so the device's failure comes first, as block by block.
rm -f "$mnt/BIG.KIC"
for late in LATE1 LATE2; do
  case_ "file system full after four blocks, then a compile error ($late)"
  run "$mnt" "$late"
  expect_io_error
  expect_bytes "$mnt/$late.KIC" '%s' "$(printf "$code" | head -c 4096)"
  rm -f "$mnt/$late.KIC"
done

case_ "file system full: the last write-out at the end fails"
rm -f "$mnt/BIG.KIC"
dd if=/dev/zero of="$mnt/fill2" bs=1024 2>/dev/null
run "$mnt" ONE
# The summary is written before the code device is closed.
expect_status 3
expect_console "$BANNER"'\r\nPROGRAM LENGTH: 11\r\n'"$IO_ERROR"
expect_bytes "$mnt/ONE.KIC" ''
expect_stderr 'kova: cannot write ONE.KIC: No space left on device\n'
expect_same "$mnt/ONE.KOV" "$WORK/one.copy"

finish
