#!/usr/bin/env bash
# Installs what the launcher needs, builds it optimised and starts it; arguments go to the launcher.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DVESTA_TESTS=OFF
# The log goes to the terminal as well, so a run shows what it did and why it stopped.
exec "$here/build/release/launcher/client/veslauncher/veslauncher" -copy_log_to_stdout "$@"
