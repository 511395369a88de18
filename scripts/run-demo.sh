#!/usr/bin/env bash
# run-demo.sh <build dir> [services|launcher] [--rate N] [--files N]
#   services  starts demoServices in the background in <build dir>/demo-run: the maker's side on 127.0.0.1
#             with the demo game. Its pid goes to demo-run/services.pid, its output to demo-run/services.log,
#             and it returns once demo-run/endpoints.txt lists the endpoints. --rate N limits the web seed
#             and the seeder to N bytes a second each; --files N makes the demo game with N small files.
#             A services process of an earlier call is stopped first.
#   launcher  copies veslauncher and the demo pack into demo-run/launcher (where the services wrote
#             config.blk) and runs it there in the foreground, its log copied to stdout.
#   neither   both: the services, then the launcher; the services stop when the launcher ends.
set -euo pipefail
usage() { echo "usage: $0 <build dir> [services|launcher] [--rate N] [--files N]" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd) || usage
shift
mode=both
if [ $# -gt 0 ] && { [ "$1" = services ] || [ "$1" = launcher ]; }; then
  mode=$1
  shift
fi
rate=0
files=()
while [ $# -gt 0 ]; do
  case $1 in
    --rate)
      [ $# -ge 2 ] || usage
      case $2 in '' | *[!0-9]*) echo "--rate wants a number of bytes a second" >&2; exit 2 ;; esac
      rate=$2
      shift 2 ;;
    --files)
      [ $# -ge 2 ] || usage
      case $2 in '' | *[!0-9]*) echo "--files wants a number of small files" >&2; exit 2 ;; esac
      files=(--files "$2")
      shift 2 ;;
    *) usage ;;
  esac
done

run="$build/demo-run"
pidfile="$run/services.pid"
services_exe="$build/launcher/tools/demo/demoServices"
launcher_exe="$build/launcher/client/veslauncher/veslauncher"

# The pid in the pid file when that process is still our demoServices.
running_services() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid=$(cat "$pidfile")
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  [ -r "/proc/$pid/cmdline" ] && tr '\0' '\n' <"/proc/$pid/cmdline" | head -n 1 | grep -q 'demoServices$' || return 1
  echo "$pid"
}

stop_services() {
  local pid
  if pid=$(running_services); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

start_services() {
  [ -x "$services_exe" ] || { echo "no $services_exe: build the tree first" >&2; exit 1; }
  mkdir -p "$run"
  stop_services
  rm -f "$run/endpoints.txt"
  "$services_exe" "$run" --rate "$rate" "${files[@]}" >"$run/services.log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$pidfile"
  # Making the demo game and starting the tracker and the seeder take a few seconds.
  for _ in $(seq 1200); do
    if [ -f "$run/endpoints.txt" ]; then
      cat "$run/endpoints.txt"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "demoServices did not start:" >&2
      cat "$run/services.log" >&2
      rm -f "$pidfile"
      exit 1
    fi
    sleep 0.1
  done
  echo "demoServices gave no endpoints within 120 s (see $run/services.log)" >&2
  stop_services
  exit 1
}

# Copies beside and renames, so that a launcher still running keeps its own file.
copy_into() {
  cp "$1" "$2.new"
  mv -f "$2.new" "$2"
}

prepare_launcher() {
  [ -x "$launcher_exe" ] || { echo "no $launcher_exe: build the tree first" >&2; exit 1; }
  [ -f "$run/launcher/config.blk" ] || { echo "no $run/launcher/config.blk: start the services first" >&2; exit 1; }
  # The demo pack of the build tree; until it is built, the launcher's own resource pack.
  local pack="$build/launcher/tools/demo/launcher.rofs.bin"
  [ -f "$pack" ] || pack="$build/launcher/client/veslauncher/launcher.rofs.bin"
  [ -f "$pack" ] || { echo "no resource pack in $build" >&2; exit 1; }
  copy_into "$launcher_exe" "$run/launcher/veslauncher"
  copy_into "$pack" "$run/launcher/launcher.rofs.bin"
}

case $mode in
  services)
    start_services ;;
  launcher)
    prepare_launcher
    cd "$run/launcher"
    exec ./veslauncher -copy_log_to_stdout ;;
  both)
    start_services
    trap stop_services EXIT
    trap 'exit 130' INT TERM
    prepare_launcher
    cd "$run/launcher"
    ./veslauncher -copy_log_to_stdout ;;
esac
