#!/usr/bin/env bash
# The speed benchmark, in one command: bash bench/run.sh
#
#  0. start-up: `kova` on each of examples/*.kov, `kic run` on primes,
#     `luac5.4 -p` and `tcc -c` on primes written in Lua and C
#     (bench/startup/), and `/bin/true`: instructions counted under valgrind,
#     and wall time in one paired hyperfine call;
#  1. compile: one generated program of 5, 20 and 80 MB, written in KOVA, Lua
#     and C, timed with `kova`, `luac5.4 -p`, `tcc -c` and `cat`;
#  2. run: `kic run` against `lua5.4` and `luajit -joff` (LuaJIT's
#     interpreter) on every NAME.kov of bench/programs/ and its twin NAME.lua,
#     whose outputs must be equal; LuaJIT, which lacks Lua 5.4's bitwise
#     operators and "//", runs NAME.jit.lua where there is one (the same
#     program with remainders for the masks and math.floor for "//"); the
#     variants of BENCH_KIC_VARIANTS are timed beside `kic run` in the same
#     call, their outputs checked alike; the tables end with geometric means;
#  3. debug: `kic debug` against `kic run --exact` on sieve, fib and matrix of
#     bench/programs/ (fewer rounds: 20 to 40 million instructions each) and
#     gcds, a program of this part's own: the run alone, with a breakpoint
#     on a line reached only at the end (in gcds never), and with
#     watchpoints on three words; then motion back at the end of a run of
#     over 100 million instructions (gcds with more rounds): each script
#     runs to a breakpoint at the end and goes back, and the same script
#     without the motion back, timed beside, is subtracted; and `kic run
#     --check` on the same programs, against `kic run --exact`.
#
# Each part is one hyperfine call (debug: two) whose commands alternate in
# rounds, so that a slow spell of this shared machine falls on every tool
# alike; figures are medians over all rounds. Only ratios taken in one run
# mean anything.
#
# Settings (environment): BENCH_DIR (work files, default /tmp/kova-bench),
# BENCH_BUILD (build tree, default build-bench), BENCH_SIZES ("5 20 80"),
# BENCH_SEED (1), BENCH_ROUNDS (5), BENCH_RUNS (runs per round, 2),
# BENCH_STARTUP_RUNS (runs per round of the start-up timings, 40),
# BENCH_PARTS (which parts, "startup compile run debug"), BENCH_BASE (a commit
# whose kova and kic are built beside and timed in the same compile, run and
# debug runs, for a speed-up measured in one run, and kova beside kova on primes in
# the start-up timings; none by default), BENCH_PROGRAMS (the run part's
# programs, by name: every NAME.kov of bench/programs/ by default),
# BENCH_KIC_VARIANTS (more ways of running each program in the run part,
# separated by ";": each a command to which " run PROG.KIC" is added, or
# only " PROG.KIC" when it has the word run already, in which the word kic
# stands for the kic built here; for instance "kic --exact; kic run
# --no-idioms"; none by default).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WORK=${BENCH_DIR:-/tmp/kova-bench}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
SIZES=${BENCH_SIZES:-"5 20 80"}
SEED=${BENCH_SEED:-1}
ROUNDS=${BENCH_ROUNDS:-5}
RUNS=${BENCH_RUNS:-2}
STARTUP_RUNS=${BENCH_STARTUP_RUNS:-40}
PARTS=${BENCH_PARTS:-"startup compile run debug"}
BASE_COMMIT=${BENCH_BASE:-}
PROGRAMS=${BENCH_PROGRAMS:-$(cd "$ROOT/bench/programs" && for f in *.kov; do printf '%s ' "${f%.kov}"; done)}

say() { printf '\n== %s\n' "$*"; }
part() { [[ " $PARTS " == *" $1 "* ]]; }

# --- tools from Debian, only those missing ---------------------------------
need=()
command -v lua5.4 >/dev/null || need+=(lua5.4)
if part run; then command -v luajit >/dev/null || need+=(luajit); fi
command -v luac5.4 >/dev/null || need+=(lua5.4)
command -v tcc >/dev/null || need+=(tcc)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v jq >/dev/null || need+=(jq)
[ -x /usr/bin/time ] || need+=(time)
if part startup; then command -v valgrind >/dev/null || need+=(valgrind); fi
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- build ------------------------------------------------------------------
say "building (Release) in $BUILD"
(cd "$ROOT" && cmake --preset bench -B "$BUILD") \
  >"$BUILD.log" 2>&1 || { cat "$BUILD.log"; exit 1; }
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" >>"$BUILD.log" 2>&1 || { tail -50 "$BUILD.log"; exit 1; }
KOVA=$BUILD/kova
KIC=$BUILD/kic
mkdir -p "$WORK"
BASE_KOVA=""
BASE_KIC=""
if [ -n "$BASE_COMMIT" ]; then
  # The older compiler from the commit's own files, built the same way.
  say "building kova of $BASE_COMMIT (Release) in $WORK/base"
  rm -rf "$WORK/base" && mkdir -p "$WORK/base/src"
  git -C "$ROOT" archive "$BASE_COMMIT" | tar -x -C "$WORK/base/src"
  cmake -S "$WORK/base/src" -B "$WORK/base/build" -DCMAKE_BUILD_TYPE=Release -DKOVA_TESTS=OFF \
    >"$WORK/base.log" 2>&1 || { cat "$WORK/base.log"; exit 1; }
  cmake --build "$WORK/base/build" -j "${JOBS:-$(nproc)}" --target kova kic >>"$WORK/base.log" 2>&1 ||
    { tail -50 "$WORK/base.log"; exit 1; }
  BASE_KOVA=$WORK/base/build/kova
  BASE_KIC=$WORK/base/build/kic
fi
GEN=$BUILD/bench/gen
if [ ! -x "$GEN" ]; then
  # Until the top-level build includes bench/, the generator is built alone.
  GEN=$WORK/gen
  c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$GEN" "$ROOT/bench/gen.cpp"
fi

# --- machine ----------------------------------------------------------------
say "machine"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "commit:  $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "nproc:   $(nproc)"
echo "cpu:     $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "memory:  $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
echo "tools:   $(lua5.4 -v 2>&1 | head -1); $(luajit -v 2>&1 | head -1); tcc $(tcc -v 2>&1 | awk '{print $3}'); $(hyperfine --version)"

# Median of the pooled runs of each command name, in seconds: name<TAB>median.
medians() {
  jq -r '[.results[] | {n: .command, t: .times}] | group_by(.n)[]
         | {n: .[0].n, t: ([.[].t[]] | sort)}
         | (.t | length) as $k
         | "\(.n)\t\(if $k % 2 == 1 then .t[($k - 1) / 2] else (.t[$k / 2 - 1] + .t[$k / 2]) / 2 end)"' "$1"
}

# --- start-up ---------------------------------------------------------------
# Instructions a command executes from exec to exit, dynamic linking
# included, as valgrind counts them (a `rep stos` counts once per byte).
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" --log-file="$WORK/valgrind.log" "$@" \
    >/dev/null 2>&1 || true
  sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$WORK/valgrind.log"
}

if part startup; then
  say "start-up: instructions (valgrind) and paired wall time ($ROUNDS rounds x $STARTUP_RUNS runs)"
  S=$WORK/startup
  mkdir -p "$S"
  cp "$ROOT"/examples/*.kov "$ROOT/bench/startup/primes.lua" "$ROOT/bench/startup/primes.c" "$S/"
  examples=()
  for f in "$S"/*.kov; do
    name=$(basename "$f" .kov)
    out=$("$KOVA" "$f" 2>&1) || { echo "$out"; echo "kova failed on $f"; exit 1; }
    grep -q 'PROGRAM LENGTH:' <<<"$out" || { echo "$out"; echo "kova reported an error on $f"; exit 1; }
    examples+=("$name")
  done
  luac5.4 -p "$S/primes.lua"
  tcc -c "$S/primes.c" -o "$S/primes.o"
  # The three primes programs print the same.
  a=$("$KIC" run "$S/primes.KIC" | tr -s ' \n' ' ' | sed 's/ *$//')
  b=$(lua5.4 "$S/primes.lua" | tr -s ' \n' ' ' | sed 's/ *$//')
  [ "$a" = "$b" ] || { echo "primes: kic prints '$a', lua prints '$b'"; exit 1; }

  declare -A SN ST
  for name in "${examples[@]}"; do
    SN["kova $name"]=$(instructions "$KOVA" "$S/$name.kov")
  done
  [ -z "$BASE_KOVA" ] || SN["base kova primes"]=$(instructions "$BASE_KOVA" "$S/primes.kov")
  SN["kic run primes"]=$(instructions "$KIC" run "$S/primes.KIC")
  SN["luac primes"]=$(instructions luac5.4 -p "$S/primes.lua")
  SN["tcc primes"]=$(instructions tcc -c "$S/primes.c" -o "$S/primes.o")
  SN["true"]=$(instructions /bin/true)

  cmds=()
  for ((r = 1; r <= ROUNDS; r++)); do
    for name in "${examples[@]}"; do cmds+=(-n "kova $name" "$KOVA $S/$name.kov"); done
    [ -z "$BASE_KOVA" ] || cmds+=(-n "base kova primes" "$BASE_KOVA $S/primes.kov")
    cmds+=(-n "kic run primes" "$KIC run $S/primes.KIC")
    cmds+=(-n "luac primes" "luac5.4 -p $S/primes.lua")
    cmds+=(-n "tcc primes" "tcc -c $S/primes.c -o $S/primes.o")
    cmds+=(-n "true" "/bin/true")
  done
  hyperfine -N --style basic --runs "$STARTUP_RUNS" --warmup 3 --export-json "$WORK/startup.json" \
    "${cmds[@]}" >"$WORK/startup.txt" 2>&1 || { tail -30 "$WORK/startup.txt"; exit 1; }
  while IFS=$'\t' read -r name t; do ST[$name]=$t; done < <(medians "$WORK/startup.json")

  say "start-up results (instructions; medians of wall time)"
  printf '| command | source bytes | instructions (M) | wall ms | wall / luac primes |\n'
  printf '|---|---|---|---|---|\n'
  row() {  # name, source file or ""
    local bytes="-"
    [ -n "$2" ] && bytes=$(stat -c %s "$2")
    awk -v n="$1" -v b="$bytes" -v i="${SN[$1]}" -v t="${ST[$1]}" -v l="${ST[luac primes]}" 'BEGIN {
      printf "| %s | %s | %.3f | %.3f | %.2f |\n", n, b, i / 1e6, t * 1e3, t / l }'
  }
  for name in "${examples[@]}"; do row "kova $name" "$S/$name.kov"; done
  [ -z "$BASE_KOVA" ] || row "base kova primes" "$S/primes.kov"
  row "kic run primes" "$S/primes.KIC"
  row "luac primes" "$S/primes.lua"
  row "tcc primes" "$S/primes.c"
  row "true" ""
fi

if part compile; then
  # --- programs to compile ----------------------------------------------------
  say "generating programs (seed $SEED)"
  for mb in $SIZES; do
    base=$WORK/B$mb
    echo "-- $mb MB"
    "$GEN" "$mb" "$SEED" "$base"
    # They must compile cleanly in all three languages (this also warms the
    # page cache for the timings).
    out=$("$KOVA" "$base" 2>&1) || { echo "$out"; echo "kova failed on $base.KOV"; exit 1; }
    grep -q 'PROGRAM LENGTH:' <<<"$out" || { echo "$out"; echo "kova reported an error"; exit 1; }
    luac5.4 -p "$base.lua"
    # Into a file of its own: tcc run as root replaces an output that is
    # /dev/null with a plain file.
    tcc -c "$base.c" -o "$base.o"
  done

  # --- compile timings --------------------------------------------------------
  say "compile: $ROUNDS rounds x $RUNS runs, alternating (log: $WORK/compile.txt)"
  cmds=()
  for ((r = 1; r <= ROUNDS; r++)); do
    for mb in $SIZES; do
      base=$WORK/B$mb
      cmds+=(-n "kova $mb" "$KOVA $base.KOV")
      [ -z "$BASE_KOVA" ] || cmds+=(-n "base $mb" "$BASE_KOVA $base.KOV")
      cmds+=(-n "luac $mb" "luac5.4 -p $base.lua")
      cmds+=(-n "tcc $mb" "tcc -c $base.c -o $base.o")
      cmds+=(-n "cat $mb" "cat $base.KOV")
    done
  done
  hyperfine -N --style basic --runs "$RUNS" --warmup 1 --export-json "$WORK/compile.json" \
    "${cmds[@]}" >"$WORK/compile.txt" 2>&1 || { tail -30 "$WORK/compile.txt"; exit 1; }
  declare -A T
  while IFS=$'\t' read -r name t; do T[$name]=$t; done < <(medians "$WORK/compile.json")

  # Peak resident memory of kova, the largest of three runs.
  declare -A RSS
  for mb in $SIZES; do
    peak=0
    for _ in 1 2 3; do
      k=$(/usr/bin/time -f %M "$KOVA" "$WORK/B$mb" 2>&1 >/dev/null | tail -1)
      [ "$k" -gt "$peak" ] && peak=$k
    done
    RSS[$mb]=$peak
  done

  say "compile results (medians)"
  printf '| size | KOVA bytes | kova s | luac -p s | tcc -c s | cat s | kova/luac | kova/tcc | kova/cat | kova MB/s | kova peak RSS |\n'
  printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
  for mb in $SIZES; do
    bytes=$(stat -c %s "$WORK/B$mb.KOV")
    awk -v mb="$mb" -v b="$bytes" -v k="${T[kova $mb]}" -v l="${T[luac $mb]}" \
        -v t="${T[tcc $mb]}" -v c="${T[cat $mb]}" -v rss="${RSS[$mb]}" 'BEGIN {
      printf "| %s MB | %d | %.4f | %.4f | %.4f | %.4f | %.3f | %.3f | %.2f | %.1f | %.2f MiB |\n",
        mb, b, k, l, t, c, k / l, k / t, k / c, b / 1e6 / k, rss / 1024 }'
  done
  if [ -n "$BASE_KOVA" ]; then
    printf '\nkova of %s in the same runs:\n\n' "$BASE_COMMIT"
    printf '| size | base s | kova s | speed-up (base / kova) | base/luac |\n|---|---|---|---|---|\n'
    for mb in $SIZES; do
      awk -v mb="$mb" -v a="${T[base $mb]}" -v k="${T[kova $mb]}" -v l="${T[luac $mb]}" 'BEGIN {
        printf "| %s MB | %.4f | %.4f | %.2f | %.3f |\n", mb, a, k, a / k, a / l }'
    done
  fi
  if [ -n "${T[kova 20]:-}" ] && [ -n "${T[kova 80]:-}" ]; then
    awk -v a="${T[kova 20]}" -v b="${T[kova 80]}" -v sa="$(stat -c %s "$WORK/B20.KOV")" \
        -v sb="$(stat -c %s "$WORK/B80.KOV")" 'BEGIN {
      printf "\nkova 20 -> 80 MB: time x %.3f (source x %.3f)\n", b / a, sb / sa }'
  fi
fi

if part run; then
  # --- run timings --------------------------------------------------------------
  say "run: kic run against lua5.4 and luajit -joff"
  mkdir -p "$WORK/programs"
  jit_source() {  # the program for LuaJIT
    if [ -f "$ROOT/bench/programs/$1.jit.lua" ]; then echo "$ROOT/bench/programs/$1.jit.lua"
    else echo "$ROOT/bench/programs/$1.lua"; fi
  }
  # The variants: VARIANTS as written (their names in the tables),
  # VARIANT_CMDS the commands, to which the code file's name is added.
  VARIANTS=()
  VARIANT_CMDS=()
  IFS=';' read -r -a written <<<"${BENCH_KIC_VARIANTS:-}"
  for variant in "${written[@]}"; do
    read -r -a words <<<"$variant"
    [ ${#words[@]} -gt 0 ] || continue
    cmd=()
    has_run=0
    for w in "${words[@]}"; do
      case $w in
        kic) cmd+=("$KIC") ;;
        run) cmd+=(run); has_run=1 ;;
        *) cmd+=("$w") ;;
      esac
    done
    [ $has_run = 1 ] || cmd+=(run)
    VARIANTS+=("${words[*]}")
    VARIANT_CMDS+=("${cmd[*]}")
  done
  [ ${#VARIANTS[@]} = 0 ] || printf 'variants: %s\n' "$(IFS=';'; echo "${VARIANTS[*]}")"
  for p in $PROGRAMS; do
    cp "$ROOT/bench/programs/$p.kov" "$WORK/programs/$p.kov"
    out=$("$KOVA" "$WORK/programs/$p.kov" 2>&1) || { echo "$out"; exit 1; }
    grep -q 'PROGRAM LENGTH:' <<<"$out" || { echo "$out"; exit 1; }
    a=$("$KIC" run "$WORK/programs/$p.KIC" | cksum)
    b=$(lua5.4 "$ROOT/bench/programs/$p.lua" | cksum)
    c=$(luajit -joff "$(jit_source "$p")" | cksum)
    d=$a
    [ -z "$BASE_KIC" ] || d=$("$BASE_KIC" run "$WORK/programs/$p.KIC" | cksum)
    if [ "$a" != "$b" ] || [ "$a" != "$c" ] || [ "$a" != "$d" ]; then
      echo "$p: the outputs differ (kic: $a, lua: $b, luajit: $c, base kic: $d)"
      exit 1
    fi
    for ((v = 0; v < ${#VARIANTS[@]}; v++)); do
      # Word splitting of the command is meant: it is a command line.
      # shellcheck disable=SC2086
      e=$(${VARIANT_CMDS[v]} "$WORK/programs/$p.KIC" | cksum) ||
        { echo "$p: '${VARIANTS[v]}' failed"; exit 1; }
      [ "$e" = "$a" ] || { echo "$p: the outputs differ (kic: $a, ${VARIANTS[v]}: $e)"; exit 1; }
    done
    echo "$p: outputs equal ($(cut -d' ' -f2 <<<"$a") bytes)"
  done
  cmds=()
  for ((r = 1; r <= ROUNDS; r++)); do
    for p in $PROGRAMS; do
      cmds+=(-n "kic $p" "$KIC run $WORK/programs/$p.KIC")
      [ -z "$BASE_KIC" ] || cmds+=(-n "base $p" "$BASE_KIC run $WORK/programs/$p.KIC")
      for ((v = 0; v < ${#VARIANTS[@]}; v++)); do
        cmds+=(-n "variant $v $p" "${VARIANT_CMDS[v]} $WORK/programs/$p.KIC")
      done
      cmds+=(-n "lua $p" "lua5.4 $ROOT/bench/programs/$p.lua")
      cmds+=(-n "luajit $p" "luajit -joff $(jit_source "$p")")
    done
  done
  hyperfine -N --style basic --runs "$RUNS" --warmup 1 --export-json "$WORK/run.json" \
    "${cmds[@]}" >"$WORK/run.txt" 2>&1 || { tail -30 "$WORK/run.txt"; exit 1; }
  declare -A R
  while IFS=$'\t' read -r name t; do R[$name]=$t; done < <(medians "$WORK/run.json")

  # table COLUMNS...: one row a program from the lines "program<TAB>time..."
  # on standard input, each column a ratio "i/j" of two of its times (1 is
  # the first) or a time "i"; the last row the geometric means of the ratios.
  table() {
    awk -F'\t' -v columns="$*" 'BEGIN { n = split(columns, col, " ") }
      { printf "| %s |", $1
        for (c = 1; c <= n; c++)
          if (split(col[c], ij, "/") == 2) {
            x = $(ij[1] + 1) / $(ij[2] + 1); logs[c] += log(x); printf " %.3f |", x
          } else printf " %.3f |", $(col[c] + 1)
        printf "\n"; rows++ }
      END { printf "| geometric mean |"
        for (c = 1; c <= n; c++)
          if (index(col[c], "/")) printf " %.3f |", exp(logs[c] / rows); else printf " |"
        printf "\n" }'
  }
  say "run results (medians)"
  printf '| program | kic run s | lua5.4 s | luajit -joff s | kic/lua | kic/luajit |\n'
  printf '|---|---|---|---|---|---|\n'
  for p in $PROGRAMS; do
    printf '%s\t%s\t%s\t%s\n' "$p" "${R[kic $p]}" "${R[lua $p]}" "${R[luajit $p]}"
  done | table 1 2 3 1/2 1/3
  if [ -n "$BASE_KIC" ]; then
    printf '\nkic of %s in the same runs:\n\n' "$BASE_COMMIT"
    printf '| program | base s | kic s | kic/base | base/lua | base/luajit |\n|---|---|---|---|---|---|\n'
    for p in $PROGRAMS; do
      printf '%s\t%s\t%s\t%s\t%s\n' "$p" "${R[base $p]}" "${R[kic $p]}" "${R[lua $p]}" "${R[luajit $p]}"
    done | table 1 2 2/1 1/3 1/4
  fi
  for ((v = 0; v < ${#VARIANTS[@]}; v++)); do
    printf '\nThe variant "%s" in the same runs:\n\n' "${VARIANTS[v]}"
    printf '| program | variant s | kic s | variant/kic | variant/lua | variant/luajit |\n|---|---|---|---|---|---|\n'
    for p in $PROGRAMS; do
      printf '%s\t%s\t%s\t%s\t%s\n' "$p" "${R[variant $v $p]}" "${R[kic $p]}" "${R[lua $p]}" "${R[luajit $p]}"
    done | table 1 2 1/2 1/3 1/4
  done
fi
if part debug; then
  # --- debug timings ----------------------------------------------------------
  say "debug: kic debug against kic run --exact"
  D=$WORK/debug
  mkdir -p "$D"
  # The programs with so many rounds, and the line of the breakpoint
  # (reached once, at the end; in GCDS never).
  DEBUG_PROGRAMS="sieve fib matrix gcds"
  declare -A DR=([sieve]=60 [fib]=16 [matrix]=16 [gcds]=8) DL=([sieve]=17 [fib]=13 [matrix]=26 [gcds]=17)
  for p in sieve fib matrix; do
    sed -E "s/(Rounds = )[0-9]+/\1${DR[$p]}/" "$ROOT/bench/programs/$p.kov" >"$D/$p.kov"
  done
  gcds() {  # ROUNDS: GCDS with that many rounds
    cat <<EOF
\\\\ Greatest common divisors of many pairs by remainders, each one checked.
code Putc(C) = 1, Putn(N) = 3, Nl = 5;
define Rounds = $1, Size = 150;
integer R, A, B, G, Total, Bad;
function Gcd(X, Y);
  integer X, Y;
  if Y = 0 then return X else return Gcd(Y, X - X / Y * Y);
begin
  Total := 0;
  Bad := 0;
  for R := 1 to Rounds do begin
    Total := (Total + R) & 16383;
    for A := 1 to Size do
      for B := 1 to Size do begin
        G := Gcd(A, B);
        if (A - A / G * G) + (B - B / G * G) > 0 then
          Bad := Bad + 1;
        Total := (Total + G) & 16383
      end
  end;
  Putn(Total); Putc(^ ); Putn(Bad); Nl
end
EOF
  }
  gcds "${DR[gcds]}" >"$D/gcds.kov"
  mkdir -p "$D/long"
  gcds 44 >"$D/long/gcds.kov"
  printf 'run\n' >"$D/none.txt"
  printf 'watch *0xfff0\nwatch *0xfff4\nwatch *0xfff8\nrun\n' >"$D/watch.txt"
  for p in $DEBUG_PROGRAMS; do
    printf 'break %s\nrun\ncontinue\n' "${DL[$p]}" >"$D/$p.break.txt"
  done
  for f in "$D"/*.kov "$D/long/gcds.kov"; do
    out=$("$KOVA" "$f" 2>&1) || { echo "$out"; exit 1; }
    grep -q 'PROGRAM LENGTH:' <<<"$out" || { echo "$out"; exit 1; }
  done
  # Every session prints what `kic run` prints; the breakpoint is hit once
  # (GCDS: never); the long run is long.
  for p in $DEBUG_PROGRAMS; do
    want=$("$KIC" run "$D/$p.KIC")
    # A checked run finds nothing to say of these programs.
    got=$("$KIC" run --check "$D/$p.KIC" 2>"$D/check.err")
    [ "$got" = "$want" ] && [ ! -s "$D/check.err" ] ||
      { cat "$D/check.err"; echo "$p: kic run --check did not print what kic run prints, alone"; exit 1; }
    for s in none watch $p.break; do
      got=$("$KIC" debug "$D/$p.KIC" <"$D/$s.txt")
      grep -qF -- "$want" <<<"$got" || { echo "$got"; echo "$p: kic debug ($s) did not print what kic run prints"; exit 1; }
    done
    hits=$("$KIC" debug "$D/$p.KIC" <"$D/$p.break.txt" | grep -c '^Breakpoint 1,' || true)
    [ "$hits" = "$([ "$p" = gcds ] && echo 0 || echo 1)" ] || { echo "$p: breakpoint hit $hits times"; exit 1; }
  done
  if "$KIC" run --exact --max-steps 100000000 "$D/long/gcds.KIC" >/dev/null 2>&1; then
    echo "the long GCDS ends within 100 million instructions"; exit 1
  fi
  echo "programs: $DEBUG_PROGRAMS (rounds: sieve ${DR[sieve]}, fib ${DR[fib]}, matrix ${DR[matrix]}, gcds ${DR[gcds]}); the long run: gcds of 44 rounds"

  cmds=()
  for ((r = 1; r <= ROUNDS; r++)); do
    for p in $DEBUG_PROGRAMS; do
      cmds+=(-n "exact $p" "$KIC run --exact $D/$p.KIC")
      cmds+=(-n "none $p" "$KIC debug $D/$p.KIC <$D/none.txt")
      cmds+=(-n "break $p" "$KIC debug $D/$p.KIC <$D/$p.break.txt")
      cmds+=(-n "watch $p" "$KIC debug $D/$p.KIC <$D/watch.txt")
      cmds+=(-n "check $p" "$KIC run --check $D/$p.KIC")
      if [ -n "$BASE_KIC" ]; then
        cmds+=(-n "base none $p" "$BASE_KIC debug $D/$p.KIC <$D/none.txt")
        cmds+=(-n "base break $p" "$BASE_KIC debug $D/$p.KIC <$D/$p.break.txt")
        cmds+=(-n "base watch $p" "$BASE_KIC debug $D/$p.KIC <$D/watch.txt")
      fi
    done
  done
  # Through the shell, for the scripts on standard input; hyperfine takes
  # the shell's own start off every command alike.
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$WORK/debug.json" \
    "${cmds[@]}" >"$WORK/debug.txt" 2>&1 || { tail -30 "$WORK/debug.txt"; exit 1; }
  declare -A G
  while IFS=$'\t' read -r name t; do G[$name]=$t; done < <(medians "$WORK/debug.json")

  # Motion back at the end of the long run: each script runs to the
  # breakpoint at the end (line 21) and then makes BACK motions back.
  BACK=10
  L=$D/long
  printf 'break 21\nrun\n' >"$L/forward.txt"
  back() {  # COMMAND [SETUP]: the forward script, SETUP, BACK times COMMAND
    cat "$L/forward.txt"
    [ -z "${2:-}" ] || echo "$2"
    for ((k = 0; k < BACK; k++)); do echo "$1"; done
  }
  back reverse-stepi >"$L/rsi.txt"
  back reverse-step >"$L/rs.txt"
  back reverse-continue 'break 15' >"$L/rc.txt"  # the inner loop's line: a hit every few hundred steps
  # To the start of the last round, over 2 million steps back, once.
  { cat "$L/forward.txt"; echo 'break 12'; echo reverse-continue; } >"$L/rcfar.txt"
  declare -A BN=([rsi]=$BACK [rs]=$BACK [rc]=$BACK [rcfar]=1)
  for s in rsi rs rc rcfar; do
    got=$("$KIC" debug "$L/gcds.KIC" <"$L/$s.txt")
    n=$(grep -c '^Breakpoint 2,' <<<"$got" || true)
    want=0
    [ "$s" = rsi ] || [ "$s" = rs ] || want=${BN[$s]}
    [ "$n" = "$want" ] || { echo "$got" | tail -20; echo "$s: $n hits of breakpoint 2, not $want"; exit 1; }
  done
  cmds=()
  for ((r = 1; r <= ROUNDS; r++)); do
    for s in forward rsi rs rc rcfar; do
      cmds+=(-n "$s" "$KIC debug $L/gcds.KIC <$L/$s.txt")
      [ -z "$BASE_KIC" ] || cmds+=(-n "base $s" "$BASE_KIC debug $L/gcds.KIC <$L/$s.txt")
    done
  done
  hyperfine --style basic --runs "$RUNS" --warmup 1 --export-json "$WORK/debug-back.json" \
    "${cmds[@]}" >"$WORK/debug-back.txt" 2>&1 || { tail -30 "$WORK/debug-back.txt"; exit 1; }
  declare -A GB
  while IFS=$'\t' read -r name t; do GB[$name]=$t; done < <(medians "$WORK/debug-back.json")

  say "debug results (medians)"
  printf '| program | run --exact s | debug s | with a breakpoint s | with 3 watchpoints s | run --check s | debug/exact | breakpoint/exact | watch/exact | check/exact |\n'
  printf '|---|---|---|---|---|---|---|---|---|---|\n'
  for p in $DEBUG_PROGRAMS; do
    awk -v p="$p" -v e="${G[exact $p]}" -v n="${G[none $p]}" -v b="${G[break $p]}" -v w="${G[watch $p]}" \
        -v c="${G[check $p]}" 'BEGIN {
      printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f |\n", p, e, n, b, w, c, n / e, b / e, w / e, c / e }'
  done
  if [ -n "$BASE_KIC" ]; then
    printf '\nkic debug of %s in the same runs:\n\n' "$BASE_COMMIT"
    printf '| program | base debug s | base breakpoint s | base watch s | base debug/exact | base breakpoint/exact | base watch/exact |\n|---|---|---|---|---|---|---|\n'
    for p in $DEBUG_PROGRAMS; do
      awk -v p="$p" -v e="${G[exact $p]}" -v n="${G[base none $p]}" -v b="${G[base break $p]}" -v w="${G[base watch $p]}" 'BEGIN {
        printf "| %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n", p, n, b, w, n / e, b / e, w / e }'
    done
  fi
  printf '\nmotion back at the end of the long run (the forward script, %.3f s, subtracted):\n\n' "${GB[forward]}"
  printf '| motion | script s | per motion s |'
  [ -z "$BASE_KIC" ] || printf ' base script s | base per motion s |'
  printf '\n|---|---|---|'
  [ -z "$BASE_KIC" ] || printf -- '---|---|'
  printf '\n'
  for s in rsi rs rc rcfar; do
    awk -v s="$s" -v t="${GB[$s]}" -v f="${GB[forward]}" -v n="${BN[$s]}" \
        -v bt="${GB[base $s]:-}" -v bf="${GB[base forward]:-}" 'BEGIN {
      names["rsi"] = "reverse-stepi"; names["rs"] = "reverse-step"
      names["rc"] = "reverse-continue, the hit before"; names["rcfar"] = "reverse-continue, a hit over 2 M steps back"
      printf "| %s | %.3f | %.4f |", names[s], t, (t - f) / n
      if (bt != "") printf " %.3f | %.4f |", bt, (bt - bf) / n
      printf "\n" }'
  done
fi
echo
echo "hyperfine logs and JSON: $WORK/*.txt, $WORK/*.json"
