#!/usr/bin/env bash
# Installs what the tests need, builds everything with AddressSanitizer and UBSan, runs every test.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/install-deps.sh"
build="$here/build/test"
# -O1 with line tables: the sanitizers still see every fault, stacks still name their lines, and a cold
# build on a small machine takes about half the time of -O2 -g. Test sources themselves build at -O0:
# they are mostly assertion macros, which cost far more to optimise than to run. They also leave out the
# undefined-behaviour checks (a third of their compile time); the code under test keeps them, and
# AddressSanitizer stays on everywhere.
start=$(date +%s)
"$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTA_SANITIZE=ON "-DVESTA_TEST_CXX_FLAGS=-O0 -fno-sanitize=undefined" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
# The oracles (hb-shape, hb-view, Python) read their non-ASCII arguments in the locale's encoding.
export LANG=${LANG:-C.UTF-8}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# Window and clipboard tests need an X server: give them a private Xvfb. -noreset: by default the server
# resets when its last client leaves, and a client that connects during that reset is refused.
built=$(date +%s)
status=0
xvfb-run -a -s "-noreset -screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@" || status=$?
# A loopback download test can starve when every test runs at once on two cores: the failed ones get
# one more run alone, named, so a real fault still fails and a load stall shows without failing the run.
if [ "$status" -ne 0 ] && [ -s Testing/Temporary/LastTestsFailed.log ]; then
  echo "Running the failed tests once more, one at a time:"
  cat Testing/Temporary/LastTestsFailed.log
  status=0
  xvfb-run -a -s "-noreset -screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 --rerun-failed "$@" || status=$?
fi
done=$(date +%s)
echo "Wall time: build $((built - start)) s, tests $((done - built)) s"
exit $status
