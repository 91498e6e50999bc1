#!/usr/bin/env bash
# Run the whole test suite: install what is missing, build the release kit and the sanitizer build,
# and run every test of both with CTest. Set VX_TEST_PRESETS to run fewer presets ("release").
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
jobs=$(nproc)
status=0
for preset in ${VX_TEST_PRESETS:-release asan}; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" --timeout 900 || status=1
done
exit $status
