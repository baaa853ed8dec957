#!/usr/bin/env bash
# Switch latency of velmora on a private X desktop with 20 test windows, and of the alttab
# switcher beside it when it is installed: medians over 30 runs and more of
#   quick switch (Alt release -> _NET_ACTIVE_WINDOW changed, default show delay),
#   Tab -> panel mapped (show delay 0), held switch (Alt release -> active), search keystroke ->
#   panel repainted; and, for scale, a pager's _NET_ACTIVE_WINDOW request -> active changed.
#   usage: bench/switch-latency.sh [BUILD_DIR]   (default build-release; built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${BUILD_DIR:-build-release}}"
runs="${RUNS:-30}"

if [ -z "${VELMORA_IN_SESSION:-}" ]; then
  if [ ! -x "$build_dir/bench/velmora_switch_latency" ] || [ ! -x "$build_dir/src/app/velmora" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" -j "$(nproc)" --target velmora testwin velmora_switch_latency
  fi
  VELMORA_IN_SESSION=1 exec tests/x11/xsession "$0" "$build_dir"
fi

helper="$build_dir/bench/velmora_switch_latency"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/x11-desktop.sh
source bench/x11-desktop.sh
open_twenty_windows

# velmora with private settings: the default show delay first, then a show delay of 0.
run_velmora() { # show delay, or empty for the default
  start_velmora "velmora-${1:-default}" "$1" && "$helper" wait-ready && sleep 1
}
stop() { stop_process "$1"; }

echo "switch latency, 20 windows, $runs runs each (Xvfb + Openbox)"
status=0
# The window manager's own share of every switch, with no switcher running.
"$helper" direct --runs "$runs" --label openbox || status=1
if run_velmora ""; then
  "$helper" quick --runs "$runs" --label velmora || status=1
  stop "$velmora_pid"
  if run_velmora 0; then
    "$helper" panel --runs "$runs" --label velmora || status=1
    "$helper" release --runs "$runs" --label velmora || status=1
    "$helper" search --runs "$runs" --label velmora || status=1
    stop "$velmora_pid"
  else
    status=1
  fi
else
  status=1
fi

if command -v alttab >/dev/null; then
  # alttab's own defaults: Alt+Tab, EWMH window list, its window mapped at once.
  alttab -w 1 2>"$work/alttab.log" &
  alttab_pid=$!
  pids+=("$alttab_pid")
  if "$helper" wait-ready; then
    sleep 1
    "$helper" quick --runs "$runs" --label alttab || true
    "$helper" panel --runs "$runs" --label alttab || true
    "$helper" release --runs "$runs" --label alttab || true
  else
    echo "alttab did not grab Alt+Tab:" >&2
    cat "$work/alttab.log" >&2
  fi
  stop "$alttab_pid"
else
  echo "alttab is not installed: no comparison"
fi
exit "$status"
