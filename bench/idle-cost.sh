#!/usr/bin/env bash
# Idle cost of the velmora executable: resident memory after start-up with 20 windows open, and
# the CPU time it uses over a quiet minute. Run inside tests/x11/private-session and
# tests/x11/xsession (Openbox with the test configuration).
#   usage: idle-cost.sh VELMORA_EXECUTABLE TESTWIN_EXECUTABLE [IDLE_SECONDS]
set -euo pipefail

velmora=$1
testwin=$2
idle=${3:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-idle.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

arguments=()
for n in $(seq 20); do
  [ "$n" -gt 1 ] && arguments+=(--next)
  arguments+=(--title "Window $n of the idle test" --size 640x400)
done
"$testwin" "${arguments[@]}" >"$work/testwin.log" &
pids+=($!)
for _ in $(seq 200); do
  [ "$(grep -c '^ready' "$work/testwin.log")" -ge 20 ] && break
  sleep 0.05
done

VELMORA_LOG=1 "$velmora" >"$work/velmora.log" 2>&1 &
velmora_pid=$!
pids+=("$velmora_pid")
for _ in $(seq 200); do
  grep -q "services started" "$work/velmora.log" && break
  sleep 0.05
done
# Let the first scans and icon loads settle.
sleep 5

ticks() { awk '{print $14 + $15}' "/proc/$velmora_pid/stat"; }
hertz=$(getconf CLK_TCK)
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$velmora_pid/status")
before=$(ticks)
sleep "$idle"
after=$(ticks)
rss_after_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$velmora_pid/status")
entries=$(grep 'windows: ' "$work/velmora.log" | tail -1 | grep -o '#[0-9]*' | wc -l)

echo "windows open: 20; the window store lists $entries"
echo "resident memory after start-up: $((rss_kb / 1024)) MiB ($rss_kb kB); after ${idle} s idle: $((rss_after_kb / 1024)) MiB"
awk -v t=$((after - before)) -v hz="$hertz" -v s="$idle" \
  'BEGIN { printf "CPU while idle: %.2f s over %d s (%.3f%% of one core)\n", t / hz, s, 100 * t / hz / s }'
