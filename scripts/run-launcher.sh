#!/usr/bin/env bash
# Installs what the launcher needs, builds it optimised, then runs the demo: the demo services on
# 127.0.0.1 and the launcher window with the demo pack, which installs, updates and starts the demo game.
# The demo keeps its files in build/release/demo-run; arguments go to run-demo.sh (--rate <bytes/s>).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DVESTA_TESTS=OFF
exec "$here/scripts/run-demo.sh" "$here/build/release" "$@"
