#!/usr/bin/env bash
# The soak script on a planted disagreement: a "lua" whose ">>" flips the low
# bit of its result. The seed must be kept and minimised to a program that
# still shows the same disagreement, still has a ">>", is far smaller, and on
# which the real lua5.4 agrees with kic.
#   minimise.sh GEN BUILD_DIR
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
GEN=$1
KOVA=$2/kova
KIC=$2/kic
LUA=lua5.4
source "$HERE/compare.bash"
diff_need_lua
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$WORK/fakelua" <<'LUA'
#!/usr/bin/env bash
sed 's/ >> \([0-9]\))/ >> \1 ~ 1)/' "$1" >"$1.fake" && exec lua5.4 "$1.fake"
LUA
chmod +x "$WORK/fakelua"

seed=1 size=0.004
LUA=$WORK/fakelua GEN=$GEN KOVA_BUILD=$2 bash "$HERE/soak.sh" -o "$WORK/kept" "$seed" "$seed" "$size" \
  >"$WORK/soak.log" 2>&1
status=$?
cat "$WORK/soak.log"
[ "$status" = 1 ] || fail "soak.sh ended with status $status, not 1"
k=$WORK/kept/seed-$seed
for f in orig.KOV orig.lua orig.kic.out orig.lua.out min.KOV min.lua min.drop; do
  [ -f "$k/$f" ] || fail "$f was not kept"
done
grep -q '>>' "$k/min.KOV" || fail "the minimised program lost the shift the fault is in"
n=$(sed -n 's/^statements //p' "$k/orig.gen.txt")
left=$((n - $(grep -c . "$k/min.drop")))
[ "$left" -le $((n / 5)) ] || fail "$left of $n statements are left after minimising"

# The minimised program: the planted fault still shows, the real Lua agrees.
cp "$k/min.KOV" "$WORK/m.KOV" && cp "$k/min.lua" "$WORK/m.lua"
LUA=$WORK/fakelua diff_run "$WORK/m"
[ $? = 1 ] && [[ $DIFF_SIG == "run/lua status run 0 exact 0 lua 0" ]] ||
  fail "the minimised program does not show the disagreement: $DIFF_SIG"
diff_run "$WORK/m" || fail "lua5.4 disagrees with kic on the minimised program: $DIFF_SIG"
echo "minimised to $left of $n statements"
