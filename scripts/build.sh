#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures (once) and builds the tree with Ninja.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=$1; shift
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "$@"
fi
cmake --build "$dir" -j "$(nproc)"
