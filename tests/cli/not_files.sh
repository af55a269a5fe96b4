#!/usr/bin/env bash
# A source must be a regular file or a pipe, and an existing code file a
# regular file. A device (one that gives zeros forever, or none), a socket or
# a folder is refused with run-time error 3 before the code file is created
# or emptied; kova never blocks on opening a code file that is a pipe.
source "$(dirname "$0")/common.bash" "$@"
TIMEOUT=5  # reading a device that never ends must not take long to show

d=$WORK/kinds
mkdir -p "$d"

# socket PATH: a Unix socket at PATH (perl is part of every Debian system).
socket() {
  perl -MSocket -e 'socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die;
    bind($s, pack_sockaddr_un($ARGV[0])) or die' "$1"
}

# kind NAME PATH: make PATH an entry of that kind.
kind() {
  case $1 in
    zero) ln -s /dev/zero "$2" ;;
    full) ln -s /dev/full "$2" ;;
    fifo) mkfifo "$2" ;;
    socket) socket "$2" ;;
    folder) mkdir "$2" ;;
  esac
}

for k in zero full socket folder; do
  for args in FOO "/L FOO"; do
    case_ "source is a $k, kova $args, no code file"
    rm -rf "${d:?}"/*
    kind "$k" "$d/FOO.KOV"
    # shellcheck disable=SC2086
    run "$d" $args
    expect_io_error
    expect_absent "$d/FOO.KIC"
    case $k in
      zero | full) expect_stderr 'kova: FOO.KOV is a device, not a file; not read\n' ;;
      socket) expect_stderr 'kova: FOO.KOV is a socket, not a file; not read\n' ;;
      folder) expect_stderr 'kova: cannot open FOO.KOV: Is a directory\n' ;;
    esac
  done

  case_ "source is a $k, the code file is kept"
  rm -rf "${d:?}"/*
  kind "$k" "$d/FOO.KOV"
  mkfile "$d/FOO.KIC" "$KIC_ONE"
  cp "$d/FOO.KIC" "$WORK/kic.copy"
  run "$d" FOO
  expect_io_error
  expect_same "$d/FOO.KIC" "$WORK/kic.copy"
done

case_ "source is a pipe"
rm -rf "${d:?}"/*
mkfifo "$d/FOO.KOV"
printf "$SRC_ONE" >"$d/FOO.KOV" &
run "$d" FOO
wait
expect_status 0
expect_ok_console 11
expect_bytes "$d/FOO.KIC" "$KIC_ONE"

for k in zero full fifo socket; do
  case_ "code file is a $k"
  rm -rf "${d:?}"/*
  mkfile "$d/FOO.KOV" "$SRC_ONE"
  kind "$k" "$d/FOO.KIC"
  run "$d" FOO
  expect_io_error
  case $k in
    fifo) expect_stderr 'kova: FOO.KIC is a pipe, not a file; not written\n' ;;
    socket) expect_stderr 'kova: FOO.KIC is a socket, not a file; not written\n' ;;
    *) expect_stderr 'kova: FOO.KIC is a device, not a file; not written\n' ;;
  esac
  [ -L "$d/FOO.KIC" ] || [ -p "$d/FOO.KIC" ] || [ -S "$d/FOO.KIC" ] ||
    fail "FOO.KIC was replaced"
done

finish
