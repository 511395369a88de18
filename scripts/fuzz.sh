#!/usr/bin/env bash
# fuzz.sh [-j JOBS] [-t SECONDS]: builds the libFuzzer targets with clang (build/fuzz, VESTA_FUZZ) and the clang
# ThreadSanitizer tree (build/tsan, VESTA_TSAN), then runs every fuzz target for SECONDS (default 10) on its seeds.
# Runs outside CI: a second full build would double its time. Seeds are read from scripts/fuzz-seeds/<target>/ and
# never changed; what a run finds goes to a scratch corpus, a crashing input to build/fuzz/artifacts/.
# Targets that start the Vulkan driver need an X server: without DISPLAY the script runs itself under xvfb-run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash "${BASH_SOURCE[0]}" "$@"
fi
jobs=4
seconds=10
while getopts "j:t:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    t) seconds=$OPTARG ;;
    *) sed -n '2,6p' "${BASH_SOURCE[0]}"; exit 2 ;;
  esac
done

clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# A tree is configured once; later runs only build what changed. configure_tree <dir> <cmake options...>
configure_tree() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$here" -B "$dir" -G Ninja "${clang[@]}" "$@"
  fi
}
# The fuzz tree builds its fuzz targets only: the rest of it is never run.
configure_tree "$here/build/fuzz" -DVESTA_FUZZ=ON
mapfile -t fuzz_targets < <(ninja -C "$here/build/fuzz" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | sort -u)
if [ ${#fuzz_targets[@]} -eq 0 ]; then
  echo "the fuzz tree has no fuzz targets" >&2
  exit 1
fi
cmake --build "$here/build/fuzz" -j "$jobs" --target "${fuzz_targets[@]}"
configure_tree "$here/build/tsan" -DVESTA_TSAN=ON
cmake --build "$here/build/tsan" -j "$jobs"

seeds=$here/scripts/fuzz-seeds
artifacts=$here/build/fuzz/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Seed folders of a target beyond its own: inputs the tests already keep.
extra_seeds() {
  case $1 in
    fuzz_dravik_sdLexerFuzz) echo "$here/prog/1stPartyLibs/dravik/tests/golden" ;;
    fuzz_drv3d_vulkan_shaderBinaryFuzz) echo "$here/prog/engine2/drv/drv3d_vulkan/tests/shaders/smolv_vectors" ;;
  esac
}

passed=0
failed=0
failures=()
for name in "${fuzz_targets[@]}"; do
  exe=$(find "$here/build/fuzz" -maxdepth 5 -type f -name "$name" -perm -u+x | head -n 1)
  corpus=$scratch/$name
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds/$name" ] && dirs+=("$seeds/$name")
  for d in $(extra_seeds "$name"); do
    [ -d "$d" ] && dirs+=("$d")
  done
  log=$scratch/$name.log
  # The first folder takes what the run finds; the seed folders are only read.
  if (cd "$scratch" && "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
        -artifact_prefix="$artifacts/$name-" "${dirs[@]}") >"$log" 2>&1; then
    runs=$(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true)
    echo "ok      $name (${runs:-no run count}, $((${#dirs[@]} - 1)) seed folders)"
    passed=$((passed + 1))
  else
    echo "FAILED  $name: last lines of its log"
    tail -n 25 "$log" | sed 's/^/    /'
    failed=$((failed + 1))
    failures+=("$name")
  fi
done
echo "$passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  printf 'failed: %s\n' "${failures[@]}"
  exit 1
fi
