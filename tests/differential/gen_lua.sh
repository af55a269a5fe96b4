#!/usr/bin/env bash
# Generated programs (bench/gen --run) compiled by kova and run by `kic run`
# (the fast loop), `kic run --exact` (the exact interpreter) and lua5.4 on the
# Lua form: standard output and exit status must agree on every seed.
#   gen_lua.sh GEN BUILD_DIR SEEDS
# LUA names the Lua (default lua5.4). A failing seed is rerun, kept and
# minimised by: bash tests/differential/soak.sh SEED SEED
set -uo pipefail
GEN=$1
KOVA=$2/kova
KIC=$2/kic
SEEDS=$3
LUA=${LUA:-lua5.4}
source "$(dirname "$0")/compare.bash"
diff_need_lua

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
bad=0
for ((seed = 1; seed <= SEEDS; seed++)); do
  size=$(diff_size "$seed")
  diff_gen "$seed" "$size" "$WORK/p" >/dev/null || { echo "FAIL: gen, seed $seed"; bad=$((bad + 1)); continue; }
  diff_run "$WORK/p"
  case $? in
    0) ;;
    2) echo "FAIL: seed $seed (size $size): kova does not compile it"; tail -3 "$WORK/p.kova.txt"; bad=$((bad + 1)) ;;
    *) echo "FAIL: seed $seed (size $size): kic and lua5.4 disagree"; diff_report "$WORK/p"; bad=$((bad + 1)) ;;
  esac
done
if [ "$bad" -gt 0 ]; then
  echo "$bad of $SEEDS seeds failed; keep and minimise one with: bash tests/differential/soak.sh SEED SEED"
  exit 1
fi
echo "$SEEDS seeds: kic run, kic run --exact and $LUA agree"
