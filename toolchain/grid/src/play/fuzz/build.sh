#!/usr/bin/env bash
# Builds the maze reader's fuzzer with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Run by hand, never in CI:
#   toolchain/grid/src/play/fuzz/build.sh [out-folder]        (default /tmp/vxmaze-fuzz)
#   /tmp/vxmaze-fuzz/fuzz_maze -dict=toolchain/grid/src/play/fuzz/maze.dict -max_total_time=600 \
#       /tmp/vxmaze-fuzz/corpus toolchain/grid/src/play/fuzz/seeds
# Keep every crash or timeout input as a regression case under fuzz/regress (maze_test reads them).
set -euo pipefail
# std::expected needs clang 16 or later; clang 16 implements the concepts that libstdc++'s
# <expected> checks for but does not announce them yet, hence the macro.
cxx="${CXX_FUZZ:-clang++-16}"
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../.."
out="${1:-/tmp/vxmaze-fuzz}"
mkdir -p "$out/corpus"
lib=(kelm/text.cpp kelm/grid.cpp kelm/simulator.cpp v2/parser.cpp v2/grid_builder.cpp play/maze.cpp play/session.cpp)
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$src")
"$cxx" "${flags[@]}" "$here/fuzz_maze.cpp" "${lib[@]/#/$src/}" -o "$out/fuzz_maze"
echo "built $out/fuzz_maze"
