#!/usr/bin/env bash
# The language server's answers timed on a program of about 5 000 lines:
#   bash bench/lsp.sh
# Builds bench/gen and bench/lsp_bench (the bench preset, in BENCH_BUILD),
# writes the program with gen (BENCH_LSP_MB million bytes of KOVA, 0.22 by
# default, seed BENCH_SEED) and runs lsp_bench on it, which asks every
# request of its table at BENCH_LSP_PLACES places (100) and prints the median
# and the worst answer of each. Settings (environment): BENCH_DIR (work
# files, default /tmp/kova-bench-lsp), BENCH_BUILD (build tree, default
# build-bench), JOBS.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WORK=${BENCH_DIR:-/tmp/kova-bench-lsp}
BUILD=${BENCH_BUILD:-$ROOT/build-bench}

cd "$ROOT"
cmake --preset bench -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target kova_bench_gen kova_lsp_bench >/dev/null
mkdir -p "$WORK"
"$BUILD/bench/gen" "${BENCH_LSP_MB:-0.22}" "${BENCH_SEED:-1}" "$WORK/BIG" >/dev/null
"$BUILD/bench/lsp_bench" "$WORK/BIG.KOV" "${BENCH_LSP_PLACES:-100}"
