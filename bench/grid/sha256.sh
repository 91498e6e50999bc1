#!/usr/bin/env bash
# The grid engine's SHA-256 (package trailers, receipt links) against coreutils' sha256sum on one
# buffer; prints both times and the ratio engine / sha256sum. Run by hand.
#   bench/grid/sha256.sh [MiB]      (default 256)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../../toolchain/grid/src"
work="${VX_BENCH_DIR:-/tmp/vxgrid-bench}"
mkdir -p "$work"
g++ -std=c++23 -O2 -I"$src" "$here/sha256_bench.cpp" "$src/crypto.cpp" -o "$work/sha256_bench"
head -c "$(( ${1:-256} * 1048576 ))" /dev/urandom > "$work/sha_input.bin"
read -r ours ours_s < <("$work/sha256_bench" "$work/sha_input.bin")
cat "$work/sha_input.bin" > /dev/null  # both runs read from the page cache
t0=$(date +%s.%N); theirs=$(sha256sum "$work/sha_input.bin" | cut -c1-64); t1=$(date +%s.%N)
[ "$ours" = "$theirs" ] || { echo "digests differ: $ours vs $theirs"; exit 1; }
echo "engine ${ours_s}s  sha256sum $(echo "$t1 - $t0" | bc)s  ratio engine/sha256sum $(echo "scale=2; $ours_s / ($t1 - $t0)" | bc)"
