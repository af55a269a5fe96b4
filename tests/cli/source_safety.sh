#!/usr/bin/env bash
# The source is never written and a run creates nothing but the code file:
# after a normal end, a compile error, a run-time error, with the listing and
# with the code file on a full device. A source that is gone creates nothing.
source "$(dirname "$0")/common.bash" "$@"

# state DIR: every entry below DIR but the code file FOO.KIC, with its type,
# size, mode, inode, link count, modification and change times and checksum.
state() {
  (cd "$1" && find . -mindepth 1 ! -path ./FOO.KIC -printf '%p %y %s %m %i %n %T@ %C@\n' | sort &&
    find . -type f ! -name FOO.KIC -exec sha256sum {} + | sort)
}

# check_run DIR STATUS ARGS...: run kova in DIR; the folder holds what it
# held before, plus the code file FOO.KIC, and nothing else changed.
check_run() {
  local dir=$1 status=$2; shift 2
  local before=$WORK/.before after=$WORK/.after
  state "$dir" >"$before"
  run "$dir" "$@"
  expect_status "$status"
  state "$dir" >"$after"
  cmp -s "$before" "$after" || { fail "folder changed"; diff "$before" "$after" >&2; }
  [ -f "$dir/FOO.KIC" ] || [ -L "$dir/FOO.KIC" ] || fail "no code file"
}

d=$WORK/safe
mkdir -p "$d/other"
mkfile "$d/other/NOTE.TXT" 'left alone\r\n'
for text in "$SRC_ONE" 'int X; X := )\r\n' 'int X; X := 1 x'; do
  case "$text" in *')'*) status=4 ;; *x) status=3 ;; *) status=0 ;; esac
  for args in "FOO" "/L FOO" "FOO.KOV"; do
    case_ "source '$text', kova $args"
    rm -f "$d/FOO.KIC"
    mkfile "$d/FOO.KOV" "$text"
    # An old time, so that any write would show in it.
    touch -d '2001-02-03 04:05:06' "$d/FOO.KOV"
    # shellcheck disable=SC2086
    check_run "$d" "$status" $args
  done
done

case_ "source kept when the code file is on a full device"
if [ -w /dev/full ]; then
  rm -f "$d/FOO.KIC"
  mkfile "$d/FOO.KOV" "$SRC_ONE"
  touch -d '2001-02-03 04:05:06' "$d/FOO.KOV"
  ln -s /dev/full "$d/FOO.KIC"
  check_run "$d" 3 FOO
  rm -f "$d/FOO.KIC"
else
  echo "skipped [$CASE]: no /dev/full"
fi

case_ "run from another folder: nothing lands in the working folder"
w=$WORK/cwd
mkdir -p "$w"
mkfile "$d/FOO.KOV" "$SRC_ONE"
run "$w" "$d/FOO"
expect_status 0
[ -z "$(ls -A "$w")" ] || fail "created in the working folder: $(ls -A "$w" | tr '\n' ' ')"

# A source that is gone: a dangling link, a link to itself, a link into a
# folder that was removed. Run-time error 3; nothing is created, the link's
# target least of all.
g=$WORK/gone
mkdir -p "$g"
ln -s NOWHERE.KOV "$g/DANGLE.KOV"
ln -s LOOP.KOV "$g/LOOP.KOV"
mkdir -p "$g/tmp"
mkfile "$g/tmp/REAL.KOV" "$SRC_ONE"
ln -s tmp/REAL.KOV "$g/MOVED.KOV"
rm -rf "$g/tmp"
ls -A "$g" | sort >"$WORK/gone.before"
for name in DANGLE LOOP MOVED; do
  case_ "source $name.KOV is gone"
  run "$g" "$name"
  expect_io_error
  expect_absent "$g/$name.KIC"
done
ls -A "$g" | sort >"$WORK/gone.after"
cmp -s "$WORK/gone.before" "$WORK/gone.after" || fail "entries changed: $(ls -A "$g" | tr '\n' ' ')"
expect_absent "$g/NOWHERE.KOV"
expect_absent "$g/tmp"

finish
