#!/usr/bin/env bash
# Runs each fuzz target for a given time on its corpus:
#   fuzz/run.sh [--preset NAME] SECONDS [TARGET...]
# Builds the targets first (clang, ASan, UBSan) with the configure preset NAME
# of CMakePresets.json: fuzz (the default), or fuzz-portable for the scalar
# scans and the switch dispatch. New inputs are kept in build-NAME/corpus/TARGET;
# the committed seeds stay unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=fuzz
if [ "${1:-}" = --preset ]; then
  preset=${2:?"fuzz/run.sh: --preset needs a name"}
  shift 2
fi
build=build-$preset
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(compile_fuzzer compile_diff_fuzzer kic_load_fuzzer kic_dis_fuzzer kic_run_fuzzer
  lsp_fuzzer dap_fuzzer)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ not found; install Debian's clang and libclang-rt-dev" \
    "(bash scripts/setup.sh does)" >&2
  exit 1
fi
# Configuring checks for the fuzzer runtime and says how to get it.
cmake --preset "$preset" >/dev/null
# Only the targets named, when some are.
only=()
[ $# -eq 0 ] || only=(--target "${targets[@]}")
cmake --build --preset "$preset" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" "${only[@]}" >/dev/null

# The targets run side by side, each on one processor; their reports follow
# in order once all have ended.
logs=$build/logs
mkdir -p "$logs"
ran=()
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "== $target not built (a library it needs is missing), skipped"
    continue
  fi
  work=$build/corpus/$target
  mkdir -p "$work"
  # The targets that read sources or code files as others do share their seeds.
  case $target in
    compile_diff_fuzzer) seeds=fuzz/corpus/compile ;;
    kic_dis_fuzzer) seeds=fuzz/corpus/kic_load ;;
    *) seeds=fuzz/corpus/${target%_fuzzer} ;;
  esac
  "$build/fuzz/$target" "$work" "$seeds" -dict=fuzz/kova.dict -max_total_time="$seconds" \
    -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" >"$logs/$target" 2>&1 &
  ran+=("$target")
done
wait

found=0
for target in "${ran[@]}"; do
  echo "== $target for ${seconds}s ($preset)"
  grep -E '^(#[0-9]+.*(DONE|INITED)|stat::|==[0-9]+==|SUMMARY|artifact)' "$logs/$target" || true
  if ls "$build/$target"-* >/dev/null 2>&1; then
    echo "$target: findings in $build/$target-*" >&2
    found=1
  fi
done
exit $found
