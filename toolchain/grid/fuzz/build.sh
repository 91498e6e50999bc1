#!/usr/bin/env bash
# Builds the two reader fuzzers with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run by hand, never in CI:
#   toolchain/grid/fuzz/build.sh [out-folder]        (default /tmp/vxgrid-fuzz)
#   /tmp/vxgrid-fuzz/fuzz_kelm  -dict=toolchain/grid/fuzz/kelm.dict -max_total_time=600 /tmp/vxgrid-fuzz/corpus-kelm toolchain/grid/fuzz/seeds/kelm
#   /tmp/vxgrid-fuzz/fuzz_kgrid -dict=toolchain/grid/fuzz/kgrid.dict -max_total_time=600 /tmp/vxgrid-fuzz/corpus-kgrid toolchain/grid/fuzz/seeds/kgrid
# Keep every crash or timeout input as a regression case under fuzz/regress/kelm or kgrid.
set -euo pipefail
# std::expected needs clang 16 or later (Debian: clang-16, libclang-rt-16-dev). Clang 16 implements
# the concepts that libstdc++'s <expected> checks for but does not yet announce them, hence the macro.
cxx="${CXX_FUZZ:-clang++-16}"
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-/tmp/vxgrid-fuzz}"
mkdir -p "$out" "$out/corpus-kelm" "$out/corpus-kgrid"
src="$here/../src"
lib=(kelm/text.cpp kelm/grid.cpp kelm/simulator.cpp v2/parser.cpp v2/grid_builder.cpp v2/tools.cpp)
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src")
for t in kelm kgrid; do
  "$cxx" "${flags[@]}" "$here/fuzz_$t.cpp" "${lib[@]/#/$src/}" -o "$out/fuzz_$t"
done
echo "built $out/fuzz_kelm and $out/fuzz_kgrid"
