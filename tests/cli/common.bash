# Shared helpers of the command-line tests; sourced by tests/cli/*.sh.
# Usage: source common.bash "$@"   ($1 = kova executable, $2 = build directory)

set -u

KOVA=${1:?usage: $0 KOVA_EXECUTABLE BUILD_DIR}
BUILD_DIR=${2:-}
case $KOVA in /*) ;; *) KOVA=$PWD/$KOVA ;; esac
[ -x "$KOVA" ] || { echo "FAIL: kova executable not found: $KOVA" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kova-cli.XXXXXX") || exit 2
trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT

FAILURES=0
CASE=""
STATUS=0
CONSOLE=$WORK/.console
STDERR=$WORK/.stderr

BANNER='\r\nKOVA COMPILER  PC KOVATRANS  VER 1.0  2015-12-07 '
IO_ERROR='\a\r\nERROR 3: I/O ERROR \r\n'

# "int X; X := 1": group jump written and withdrawn, 4 frame bytes, the
# constant, the store at level 0 offset 2, the return; program length 11.
SRC_ONE='int X; X := 1\r\n'
KIC_ONE='\r\n;000007*0000\r\n;0000090400240103000200'"06\$\x1a"
# An empty program: 2 frame bytes and the return; program length 5.
KIC_EMPTY='\r\n;000007*0000\r\n;000009020006'"\$\x1a"

case_() { CASE=$1; }

fail() {
  echo "FAIL [$CASE]: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# mkfile PATH FORMAT [ARGS...]: write printf output to PATH (folders made).
mkfile() {
  local path=$1; shift
  mkdir -p "$(dirname "$path")"
  printf "$@" >"$path"
}

# run DIR ARGS...: run kova in DIR; sets STATUS, console in $CONSOLE. A run
# that hangs is stopped after TIMEOUT seconds, a minute unless set (status
# 124).
run() {
  local dir=$1; shift
  (cd "$dir" && exec timeout "${TIMEOUT:-60}" "$KOVA" "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

show_diff() {
  echo "  expected bytes:" >&2; od -c "$1" | head -20 >&2
  echo "  actual bytes:" >&2; od -c "$2" | head -20 >&2
}

# expect_bytes FILE FORMAT [ARGS...]: FILE holds exactly the printf output.
expect_bytes() {
  local file=$1; shift
  local want=$WORK/.want
  printf "$@" >"$want"
  if [ ! -f "$file" ]; then
    fail "file missing: ${file#"$WORK"/}"
  elif ! cmp -s "$want" "$file"; then
    fail "wrong bytes in ${file#"$WORK"/}"
    show_diff "$want" "$file"
  fi
}

expect_status() {
  [ "$STATUS" -eq "$1" ] || fail "exit status $STATUS, expected $1"
}

expect_console() { expect_bytes "$CONSOLE" "$@"; }

expect_ok_console() { expect_console "$BANNER"'\r\nPROGRAM LENGTH: %s\r\n' "$1"; }

expect_io_error() {
  expect_status 3
  expect_console "$BANNER$IO_ERROR"
}

expect_absent() {
  [ ! -e "$1" ] || fail "must not exist: ${1#"$WORK"/}"
}

# expect_same FILE COPY: FILE still holds the bytes saved in COPY.
expect_same() {
  if ! cmp -s "$2" "$1"; then
    fail "${1#"$WORK"/} was changed"
  fi
}

finish() {
  if [ "$FAILURES" -ne 0 ]; then
    echo "$FAILURES check(s) failed" >&2
    exit 1
  fi
  exit 0
}

# expect_stderr FORMAT [ARGS...]: standard error holds exactly the printf output.
expect_stderr() { expect_bytes "$STDERR" "$@"; }

# sanitized: true in a build with the sanitizers, which need far more address
# space than the limits some tests set.
sanitized() { grep -q '^KOVA_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; }

# signal_after DELAY SIGNAL PID: sends SIGNAL to the background job PID after
# DELAY seconds and waits for it; STATUS is its status, and SECONDS counts
# from the signal.
signal_after() {
  sleep "$1"
  SECONDS=0
  kill -"$2" "$3"
  wait "$3"
  STATUS=$?
}

# need_kic: KIC is the build's kic, as an absolute path; the test fails
# without it.
need_kic() {
  KIC=${BUILD_DIR:?build directory}/kic
  case $KIC in /*) ;; *) KIC=$PWD/$KIC ;; esac
  [ -x "$KIC" ] || { echo "FAIL: kic executable not found: $KIC" >&2; exit 2; }
}

# kic ARGS...: kic run in the folder $d (the script's own); output in
# $CONSOLE, messages in $STDERR, the exit status in STATUS.
kic() {
  (cd "${d:?no folder d}" && exec "$KIC" "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

# kic_with_input ARGS...: as kic, with $INPUT on standard input and a
# minute at most.
kic_with_input() {
  (cd "${d:?no folder d}" && exec timeout 60 "$KIC" "$@") <"$INPUT" >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

# keep_wanted: the last run's status, output and messages, kept as what the
# runs after it must give (same_as_before).
keep_wanted() {
  want_status=$STATUS
  cp "$CONSOLE" "$WORK/want.out"
  cp "$STDERR" "$WORK/want.err"
}

# same_as_before WHAT: the last run gave what keep_wanted kept.
same_as_before() {
  [ "$STATUS" -eq "$want_status" ] || fail "$1: status $STATUS, without it $want_status"
  cmp -s "$WORK/want.out" "$CONSOLE" || { fail "$1: output differs"; show_diff "$WORK/want.out" "$CONSOLE"; }
  cmp -s "$WORK/want.err" "$STDERR" || { fail "$1: messages differ"; show_diff "$WORK/want.err" "$STDERR"; }
}

# write_half FILE: HALF, a program of two levels whose code the cli tests
# know by heart. Half's code lies behind the jump at 0; its name becomes a
# label. The jump stands for "pro", each RESERVE for the first token of its
# block's statement, the return for the statement's last token.
write_half() {
  mkfile "$1" '%s\n' \
    'code Putn(N) = 3;' \
    'int X;' \
    'pro Half(N);' \
    '  int N;' \
    '  Putn(N / 2);' \
    'beg' \
    '  X := 7;' \
    '  Half(X)' \
    'end'
}
