# Sourced by the differential scripts: one generated program, compiled by
# kova, run by `kic run`, `kic run --exact` and lua5.4, and compared (standard
# output and exit status). Needs GEN, KOVA, KIC and LUA set.
DIFF_TIMEOUT=${DIFF_TIMEOUT:-20}

diff_need_lua() {
  if ! command -v "$LUA" >/dev/null 2>&1; then
    echo "FAIL: '$LUA' not found: the generated programs are checked against lua5.4" \
      "(install the Debian package lua5.4, or run: bash scripts/setup.sh)" >&2
    exit 1
  fi
}

# The size of seed N's program when none is given: a few KB, of four sizes
# in turn, so that some seeds nest their procedures deeper.
diff_size() {
  local sizes=(0.002 0.004 0.007 0.012)
  echo "${sizes[$(($1 % 4))]}"
}

# diff_gen SEED SIZE BASE [DROPFILE]: writes BASE.KOV and BASE.lua; prints the
# number of statements.
diff_gen() {
  local drop=()
  [ -n "${4:-}" ] && drop=(--drop "$4")
  "$GEN" --run "${drop[@]}" "$2" "$1" "$3" >"$3.gen.txt" || { cat "$3.gen.txt" >&2; return 1; }
  sed -n 's/^statements //p' "$3.gen.txt"
}

# diff_run BASE: 0 when the three agree, 1 when they differ, 2 when kova
# does not compile BASE.KOV. DIFF_SIG names what differs and the statuses.
diff_run() {
  local b=$1 k e l
  if ! "$KOVA" "$b.KOV" >"$b.kova.txt" 2>&1 || ! grep -q 'PROGRAM LENGTH:' "$b.kova.txt"; then
    DIFF_SIG="kova"
    return 2
  fi
  timeout "$DIFF_TIMEOUT" "$KIC" run "$b.KIC" >"$b.kic.out" 2>"$b.kic.err"
  k=$?
  timeout "$DIFF_TIMEOUT" "$KIC" run --exact "$b.KIC" >"$b.exact.out" 2>"$b.exact.err"
  e=$?
  timeout "$DIFF_TIMEOUT" "$LUA" "$b.lua" >"$b.lua.out" 2>"$b.lua.err"
  l=$?
  DIFF_SIG=""
  { [ "$k" = "$e" ] && cmp -s "$b.kic.out" "$b.exact.out"; } || DIFF_SIG+="run/exact "
  { [ "$k" = "$l" ] && cmp -s "$b.kic.out" "$b.lua.out"; } || DIFF_SIG+="run/lua "
  DIFF_SIG+="status run $k exact $e lua $l"
  # A program the generator makes ends normally: a failing one is a finding
  # even when all three fail alike.
  [[ $DIFF_SIG == "status run 0 exact 0 lua 0" ]] && return 0
  return 1
}

# diff_report BASE: what differs, for a log.
diff_report() {
  echo "  $DIFF_SIG"
  if ! cmp -s "$1.kic.out" "$1.lua.out"; then
    diff "$1.kic.out" "$1.lua.out" | head -6 | sed 's/^/  kic run vs lua: /'
  fi
  if ! cmp -s "$1.kic.out" "$1.exact.out"; then
    diff "$1.kic.out" "$1.exact.out" | head -6 | sed 's/^/  kic run vs --exact: /'
  fi
  local f
  for f in kic exact lua; do
    [ -s "$1.$f.err" ] && head -3 "$1.$f.err" | sed "s/^/  $f stderr: /"
  done
  return 0
}

# diff_minimise SEED SIZE DIR: DIR holds the program (DIR/orig.*) on which
# the three disagree; leaves out statements while the same disagreement
# remains and kova still compiles it, and writes the smallest as DIR/min.*
# (DIR/min.drop lists the statements left out).
diff_minimise() {
  local seed=$1 size=$2 dir=$3 n sig chunk i j changed round
  n=$(diff_gen "$seed" "$size" "$dir/try") || return 1
  diff_run "$dir/try"
  sig=$DIFF_SIG
  : >"$dir/min.drop"
  declare -A gone=()
  try_drop() {  # first last: 0 if leaving them out too keeps the disagreement
    local k added=0
    for ((k = $1; k <= $2; k++)); do [ -z "${gone[$k]:-}" ] && added=1; done
    [ "$added" = 1 ] || return 1
    { printf '%s\n' "${!gone[@]}"; seq "$1" "$2"; } >"$dir/try.drop"
    diff_gen "$seed" "$size" "$dir/try" "$dir/try.drop" >/dev/null || return 1
    diff_run "$dir/try" && return 1
    [ "$DIFF_SIG" = "$sig" ] || return 1
    for ((k = $1; k <= $2; k++)); do gone[$k]=1; done
    return 0
  }
  chunk=$(((n + 1) / 2))
  while [ "$chunk" -ge 1 ]; do
    for ((i = 1; i <= n; i += chunk)); do
      j=$((i + chunk - 1))
      [ "$j" -gt "$n" ] && j=$n
      try_drop "$i" "$j" || true
    done
    chunk=$((chunk / 2))
  done
  # One by one until nothing more can go.
  for ((round = 0; round < 3; round++)); do
    changed=0
    for ((i = 1; i <= n; i++)); do try_drop "$i" "$i" && changed=1; done
    [ "$changed" = 1 ] || break
  done
  printf '%s\n' "${!gone[@]}" | sort -n >"$dir/min.drop"
  diff_gen "$seed" "$size" "$dir/min" "$dir/min.drop" >/dev/null
  diff_run "$dir/min" || true
  rm -f "$dir"/try.*
  echo "  minimised: ${#gone[@]} of $n statements left out ($(wc -c <"$dir/orig.KOV") -> $(wc -c <"$dir/min.KOV") bytes of KOVA)"
}
