#!/usr/bin/env bash
# Installs what the launcher needs, builds it optimised, then runs the launcher core's main job on the
# built-in settings: the demo services on 127.0.0.1, an install or update of the demo game through the
# launcher core (one progress line a second), the game started, the services stopped.
# The demo keeps its files in build/demo; arguments go to demoRun (--publish <version>, --small).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DVESTA_TESTS=OFF
exec "$here/build/release/launcher/tools/demo/demoRun" "$here/build/demo" "$@"
