#!/usr/bin/env bash
# Set everything up on a fresh machine: install the packages the project needs, build the kit
# into build/kit/, and run the main job.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
echo "kit assembled in build/kit"
if [ -x build/kit/bin/hch ] && [ -f examples/hello.hc ]; then
  build/kit/bin/hch examples/hello.hc
fi
