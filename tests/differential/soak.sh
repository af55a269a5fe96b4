#!/usr/bin/env bash
# The differential test over a range of seeds, for long runs:
#   soak.sh [-t SECONDS] [-o DIR] FIRST LAST [SIZE]
# runs each seed's generated program through kova, then `kic run`,
# `kic run --exact` and lua5.4 (as tests/differential/gen_lua.sh does), keeps
# every program on which they disagree in DIR/seed-N/ (orig.KOV, orig.lua,
# their outputs), and minimises it beside the original (min.KOV, min.lua,
# min.drop: the statements left out). -t stops after SECONDS (the seed under
# way is finished). SIZE is in MB of KOVA text (default: a few KB, by seed).
# Environment: KOVA_BUILD (build tree with kova, kic and bench/gen; default
# build), GEN, LUA (default lua5.4), DIR (default /tmp/kova-soak). Ends with
# status 1 when some seed disagreed.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
limit=0
DIR=${DIR:-/tmp/kova-soak}
while getopts "t:o:" opt; do
  case $opt in
    t) limit=$OPTARG ;;
    o) DIR=$OPTARG ;;
    *) exit 64 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: soak.sh [-t SECONDS] [-o DIR] FIRST LAST [SIZE]" >&2
  exit 64
fi
FIRST=$1 LAST=$2 SIZE=${3:-}
BUILD=${KOVA_BUILD:-$ROOT/build}
GEN=${GEN:-$BUILD/bench/gen}
KOVA=$BUILD/kova
KIC=$BUILD/kic
LUA=${LUA:-lua5.4}
source "$ROOT/tests/differential/compare.bash"
diff_need_lua
for p in "$GEN" "$KOVA" "$KIC"; do
  [ -x "$p" ] || { echo "soak: $p is missing (build kova, kic and kova_bench_gen)" >&2; exit 66; }
done

mkdir -p "$DIR"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
start=$SECONDS
done_=0 found=0 last=$((FIRST - 1))
for ((seed = FIRST; seed <= LAST; seed++)); do
  if [ "$limit" -gt 0 ] && [ $((SECONDS - start)) -ge "$limit" ]; then break; fi
  size=${SIZE:-$(diff_size "$seed")}
  diff_gen "$seed" "$size" "$WORK/p" >/dev/null || { echo "seed $seed: gen failed"; found=$((found + 1)); continue; }
  diff_run "$WORK/p"
  rc=$?
  done_=$((done_ + 1))
  last=$seed
  [ "$rc" = 0 ] && continue
  found=$((found + 1))
  keep=$DIR/seed-$seed
  rm -rf "$keep" && mkdir -p "$keep"
  for f in "$WORK"/p.*; do mv "$f" "$keep/orig.${f#"$WORK"/p.}"; done
  echo "seed $seed (size $size): disagreement, kept in $keep"
  diff_report "$keep/orig"
  echo "bash $0 $seed $seed $size   # gen --run $size $seed" >"$keep/command.txt"
  if [ "$rc" = 2 ]; then
    echo "  kova does not compile it"
    continue
  fi
  diff_minimise "$seed" "$size" "$keep"
  diff_report "$keep/min"
done
echo "soak: seeds $FIRST..$last: $done_ programs, $found disagreements, $((SECONDS - start)) s (kept in $DIR)"
[ "$found" = 0 ]
