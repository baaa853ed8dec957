#!/usr/bin/env bash
# What velmora costs while nobody switches: resident memory and CPU time over 30 s of idling,
# after start-up with 20 windows on a private X desktop (from /proc/PID/status and /proc/PID/stat).
#   usage: bench/idle-cost.sh [BUILD_DIR]   (default build-release; built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${BUILD_DIR:-build-release}}"
idle_seconds="${IDLE_SECONDS:-30}"

if [ -z "${VELMORA_IN_SESSION:-}" ]; then
  if [ ! -x "$build_dir/src/app/velmora" ] || [ ! -x "$build_dir/tools/testwin" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build_dir" -j "$(nproc)" --target velmora testwin
  fi
  VELMORA_IN_SESSION=1 exec tests/x11/xsession "$0" "$build_dir"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-idle.XXXXXX")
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
start_velmora idle
sleep 2 # start-up work (first scans, the panel painted off screen) is not idling

cpu_ticks() { awk '{print $14 + $15}' "/proc/$velmora_pid/stat"; }
status_kb() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$velmora_pid/status"; }
ticks_per_second=$(getconf CLK_TCK)
rss_before=$(status_kb VmRSS)
ticks_before=$(cpu_ticks)
start=$(date +%s.%N)
sleep "$idle_seconds"
ticks_after=$(cpu_ticks)
end=$(date +%s.%N)
kill -0 "$velmora_pid" 2>/dev/null || { echo "velmora ended while idling" >&2; exit 1; }

awk -v rss0="$rss_before" -v rss1="$(status_kb VmRSS)" -v hwm="$(status_kb VmHWM)" -v anon="$(status_kb RssAnon)" \
  -v threads="$(status_kb Threads)" -v t0="$ticks_before" -v t1="$ticks_after" -v hz="$ticks_per_second" \
  -v s0="$start" -v s1="$end" 'BEGIN {
    seconds = s1 - s0
    cpu = (t1 - t0) / hz
    printf "velmora idle with 20 windows, %.1f s:\n", seconds
    printf "  resident memory: %.1f MiB at the start, %.1f MiB at the end (anonymous %.1f MiB, peak %.1f MiB)\n",
      rss0 / 1024, rss1 / 1024, anon / 1024, hwm / 1024
    printf "  CPU time: %.2f s in %.1f s = %.3f %% of one core; %d threads\n", cpu, seconds, 100 * cpu / seconds, threads
  }'
