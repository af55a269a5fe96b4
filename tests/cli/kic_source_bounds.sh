#!/usr/bin/env bash
# The source kic reads beside a code file (or names with --source) is read
# as the code file is: a regular file or a pipe only, opened without waiting
# for a writer, at most 64 MiB, given up on an interrupt or when memory runs
# out. Whatever the source is, the run goes on and ends with its own status,
# without source lines and with one note saying why.
source "$(dirname "$0")/common.bash" "$@"

need_kic

# A fault on line 6 after printing 7: status 70.
d=$WORK/bounds
mkfile "$d/F.KOV" '%s\n' 'code Putn(N) = 3, Nl = 5;' 'int Zero;' 'beg' '  Zero := 0;' \
  '  Putn(7); Nl;' '  Putn(1 / Zero)' 'end'
(cd "$d" && "$KOVA" F >/dev/null) || fail "kova F failed"
PLAIN='kic: run-time error at location 0012 (DIV): division by zero'
# The sanitizers' runtime reserves far more address space than a limit
# would leave; there the limits below are not set.
LIMITS=yes
bash -c 'ulimit -v 40000 && "$0" --version; exit $?' "$KIC" >/dev/null 2>&1 || LIMITS=

# in_dir NAME: a folder holding F.KIC alone; prints its path.
in_dir() { mkdir -p "$d/$1" && cp "$d/F.KIC" "$d/$1/" && echo "$d/$1"; }

# kic_in DIR LIMIT ARGS...: kic in DIR, stopped after 20 s (status 124);
# with LIMIT (KB) its address space is bounded, as it is at 1 GB anyway,
# so that reading without end ends soon.
kic_in() {
  local dir=$1 limit=$2; shift 2
  (cd "$dir" && { [ -z "$LIMITS" ] || ulimit -v "${limit:-1000000}"; } &&
     exec timeout 20 "$KIC" "$@") >"$CONSOLE" 2>"$STDERR"
  STATUS=$?
}

# Each row: the folder's setup, the arguments, the status, the console and
# the note (then the plain fault line, on a run).
zero=$(in_dir zero);       ln -s /dev/zero "$zero/F.KOV"
fifo=$(in_dir fifo);       mkfifo "$fifo/F.KOV"
large=$(in_dir large);     truncate -s 65M "$large/F.KOV"
given=$(in_dir given)
check() {
  local name=$1 dir=$2 args=$3 status=$4 console=$5 note=$6 limit=${7:-}
  case_ "$name"
  SECONDS=0
  # shellcheck disable=SC2086  # the arguments are split on purpose
  kic_in "$dir" "$limit" $args
  expect_status "$status"
  expect_console "$console"
  if [ "$status" -eq 70 ]; then expect_stderr '%s\n' "$note" "$PLAIN"
  else expect_stderr '%s\n' "$note"; fi
  [ "$SECONDS" -le 5 ] || fail "took $SECONDS s"
}
check "a device beside the code file" "$zero" "run F.KIC" 70 '7\n' \
  'kic: cannot read F.KOV: not a regular file or pipe; no source lines'
check "a device given with --source" "$given" "run --source=/dev/zero F.KIC" 70 '7\n' \
  'kic: cannot read /dev/zero: not a regular file or pipe; no source lines'
check "a device given to the listing" "$given" "dis --source /dev/zero F.KIC" 0 \
  "$(cd "$given" && "$KIC" dis F.KIC)\n" \
  'kic: cannot read /dev/zero: not a regular file or pipe; no source lines'
check "a pipe without a writer" "$fifo" "run F.KIC" 70 '7\n' \
  'kic: cannot read F.KOV: an empty pipe, or one without a writer; no source lines'
check "a source over 64 MiB" "$large" "run F.KIC" 70 '7\n' \
  'kic: cannot read F.KOV: larger than 64 MiB; no source lines'

if [ -n "$LIMITS" ]; then
  # 60 MiB is within the bound; 40 MB of address space cannot hold it.
  short=$(in_dir short); truncate -s 60M "$short/F.KOV"
  check "a source that memory cannot hold" "$short" "run F.KIC" 70 '7\n' \
    'kic: cannot read F.KOV: not enough memory to hold it; no source lines' 40000
else
  echo "skipped: no address-space limit in this build"
fi

case_ "SIGTERM while a slow pipe is read for the source ends kic at once"
slow=$(in_dir slow)
mkfifo "$slow/F.KOV"
# The writer gives a byte every 0.1 s, and stops when no one reads.
(exec >"$slow/F.KOV"; while printf ' ' 2>/dev/null; do sleep 0.1; done) &
feeder=$!
(cd "$slow" && exec timeout 20 "$KIC" run F.KIC) >"$CONSOLE" 2>"$STDERR" &
signal_after 1 TERM $!
kill "$feeder" 2>/dev/null; wait "$feeder" 2>/dev/null
expect_status 143
expect_console '7\n'
expect_stderr '%s\n' 'kic: cannot read F.KOV: interrupted; no source lines' "$PLAIN"
[ "$SECONDS" -le 2 ] || fail "ended $SECONDS s after the signal"

case_ "a source read in full still gives the source lines"
kic_in "$d" "" run F.KIC
expect_status 70
expect_stderr '%s\n' 'F.KOV:6:10: run-time error: division by zero' '  in the main program'

finish
