#!/usr/bin/env bash
# Fuzzes the loader and a bounded run with clang's libFuzzer under ASan and UBSan.
#   toolchain/boot/wasm/fuzz/run.sh [SECONDS] [SEED_DIR...]
# Seeds: any folders of .wasm files (the converted conformance modules make a good start). Crash
# inputs land in $WA_FUZZ_OUT (/tmp/wa-fuzz); keep each one that showed a fault in fuzz/cases/ once it is mended.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
secs=${1:-60}
shift || true
out=${WA_FUZZ_OUT:-/tmp/wa-fuzz}
mkdir -p "$out/corpus"
bin=$out/wa_fuzz
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/.." "$here/wa_fuzz.cpp" "$here/wa_fuzz_one.cpp" "$here"/../wa_load.cpp "$here"/../wa_scan.cpp \
  "$here"/../wa_run.cpp "$here"/../wa_host.cpp "$here"/../wa_folder.cpp "$here"/../wa_inst.cpp -o "$bin"
cd "$out"
"$bin" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  corpus "$here/cases" "$@"
