#!/usr/bin/env bash
# Switch latency of velmora on a private X desktop with 20 test windows, and of the alttab
# switcher beside it when it is installed: medians over 30 runs and more of
#   quick switch (Alt release -> _NET_ACTIVE_WINDOW changed, default show delay),
#   Tab -> panel mapped (show delay 0), held switch (Alt release -> active), search keystroke ->
#   panel repainted.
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

# 20 windows of five applications, all on the first desktop.
for app in Mail Editor Terminal Browser Files; do
  args=()
  for i in 1 2 3 4; do
    [ ${#args[@]} -gt 0 ] && args+=(--next)
    args+=(--title "$app window $i" --class "$app,$app" --size "$((300 + i * 60))x$((200 + i * 40))")
  done
  "$build_dir/tools/testwin" "${args[@]}" >"$work/testwin-$app.log" &
  pids+=($!)
done
for _ in $(seq 200); do
  [ "$(grep -c '^ready' "$work"/testwin-*.log | awk -F: '{s+=$2} END {print s}')" -ge 20 ] && break
  sleep 0.05
done

# velmora with private settings: the default show delay first, then a show delay of 0.
run_velmora() { # show delay, or empty for the default
  local home="$work/velmora-${1:-default}"
  mkdir -p "$home/config/Velmora" "$home/home"
  mkdir -m 700 "$home/runtime"
  [ -n "$1" ] && printf '[int]\nshowDelayMs=%s\n' "$1" >"$home/config/Velmora/Velmora.conf"
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" VELMORA_LOG= "$build_dir/src/app/velmora" 2>"$home/stderr.log" &
  velmora_pid=$!
  pids+=("$velmora_pid")
  if ! "$helper" wait-ready; then
    echo "velmora did not grab Alt+Tab; its output:" >&2
    cat "$home/stderr.log" >&2
    return 1
  fi
  sleep 1 # its window list is first read and its panel painted off screen
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

echo "switch latency, 20 windows, $runs runs each (Xvfb + Openbox)"
status=0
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
