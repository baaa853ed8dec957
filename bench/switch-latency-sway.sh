#!/usr/bin/env bash
# Switch latency of velmora on a private headless sway (software rendering), previews on: Alt
# release -> sway's focused window changed, as its IPC window event tells, medians (and 90th
# percentiles) over RUNS runs (30) of
#   floor: tools/wlfloor, a client that holds the keyboard and only activates the target on the
#     release (the least any switcher does on sway),
#   quick: velmora's quick switch (Alt+Tab tapped),
#   held: a held switch, the panel and its window images on the screen at the release;
# and, from the Tab of a held switch to the panel on the screen, with the show delay (80 ms by
# default) and without, beside the floor of that (tools/wlfloor --show: a client that holds the
# keyboard already and on the Tab grows to a grey rectangle, size and buffer in one commit): tools/wlpixelwatch copies one pixel above the panel's cells (screencopy,
# each copy taken with the compositor's next frame, so to within a frame) and gives the time of
# the first frame where it is no longer the windows' blue.
# The keys come from tools/wlkeys, which stamps the moment the release (or the Tab) has been sent.
#   usage: bench/switch-latency-sway.sh [BUILD_DIR]   (or WM=sway bench/switch-latency.sh; default
#   build-release, built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-${BUILD_DIR:-build-release}}"
runs="${RUNS:-30}"

if [ -z "${SWAYSESSION_DIR:-}" ]; then
  for program in src/app/velmora tools/wltestwin tools/wlkeys tools/wlfloor tools/wlpixelwatch; do
    if [ ! -x "$build_dir/$program" ]; then
      cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build "$build_dir" -j "$(nproc)" --target velmora wltestwin wlkeys wlfloor wlpixelwatch
      break
    fi
  done
  exec tests/wayland/swaysession "$0" "$build_dir"
fi

dir=$SWAYSESSION_DIR/bench
mkdir -p "$dir"
# The log tells when Velmora is ready.
export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state HOME=$dir VELMORA_LOG=1
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_STATE_HOME"
# Velmora's own windows would take the focus at start (see tests/wayland/switch.sh).
printf '[bool]\ndidOfferWindowPreviews=true\nshowMenuBarIcon=false\n' >"$XDG_CONFIG_HOME/Velmora/Velmora.conf"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Polls for at most five seconds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 500); do
    if "$@"; then return 0; fi
    sleep 0.01
  done
  echo "FAIL: $what" >&2
  exit 1
}
focused() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | .name'; }
is_focused() { [ "$(focused)" = "$1" ]; }
keys() { "$build_dir/tools/wlkeys" "$@"; }

# The seat has a keyboard for as long as the bench runs, as on a desktop.
# The program itself, not the function: the cleanup ends it by its pid.
"$build_dir/tools/wlkeys" wait:3600000 &
pids+=($!)
for title in A B C; do
  mkfifo "$dir/in$title"
  sleep 3600 >"$dir/in$title" &
  pids+=($!)
  "$build_dir/tools/wltestwin" --title "$title" <"$dir/in$title" >/dev/null 2>&1 &
  pids+=($!)
  wait_for "window $title focused" is_focused "$title"
done

# Every focus change, stamped as it arrives ($EPOCHREALTIME, as wlkeys' stamps).
events=$dir/focus-events
swaymsg -r -m -t subscribe '["window"]' | while IFS= read -r line; do
  case $line in *'"change": "focus"'* | *'"change":"focus"'*) echo "${EPOCHREALTIME/./}" ;; esac
done >"$events" &
pids+=($!)
sleep 0.5
event_count() { wc -l <"$events"; }

# One switch: the keys (ending with a stamp after the release), then the focus event after it.
# Prints the release -> focus time in microseconds.
switch_once() { # the keys' steps...
  local before stamp
  before=$(event_count)
  stamp=$(keys "$@" stamp | sed -n 's/^stamp //p')
  wait_for "a focus change" eval '[ "$(event_count)" -gt "$before" ]'
  echo $(($(sed -n "$((before + 1))p" "$events") - stamp))
}
# Median and 90th percentile of the numbers on standard input, in milliseconds.
summary() { # label
  sort -n | awk -v label="$1" '{ v[NR] = $1 } END {
    printf "%-34s median %6.2f ms   p90 %6.2f ms   (%d runs)\n", label, v[int((NR + 1) / 2)] / 1000,
      v[int(NR * 0.9 + 0.5)] / 1000, NR }'
}

echo "switch latency on headless sway (pixman), 3 windows, Alt release -> focused window changed"
# The floor: from C to B and back, wlfloor holding the keyboard from before Alt goes down.
for _ in $(seq "$runs"); do
  target=B
  is_focused B && target=C
  coproc floor { "$build_dir/tools/wlfloor" "$target"; }
  read -r ready <&"${floor[0]}"
  [ "$ready" = ready ] || { echo "FAIL: wlfloor" >&2; exit 1; }
  switch_once alt:down tab alt:up
  wait || true
done | summary "floor (wlfloor)"

# One held switch, timed from the Tab to the panel on the screen, in microseconds: the pixel at
# (640, 280), above the middle of the panel's cells, is the windows' blue until the panel covers it.
panel_once() {
  local ready stamp word shown
  coproc watch { "$build_dir/tools/wlpixelwatch" 640 280 3366cc; }
  read -r -t 5 ready <&"${watch[0]}" || true
  [ "$ready" = ready ] || { echo "FAIL: wlpixelwatch" >&2; exit 1; }
  stamp=$(keys alt:down tab stamp wait:400 alt:up | sed -n 's/^stamp //p')
  read -r -t 5 word shown <&"${watch[0]}" || true
  [ "$word" = shown ] || { echo "FAIL: the panel did not come" >&2; exit 1; }
  wait || true
  echo $((shown - stamp))
}
# The floor: the Tab straight to a client that has the keyboard, which shows a surface at once
# (before Velmora runs, whose binding would take the Tab).
for _ in $(seq "$runs"); do
  : >"$dir/floor-out"
  # Not a second coprocess beside the pixel watch: it ends by itself on the Alt release.
  "$build_dir/tools/wlfloor" --show 440,200,400x200 >"$dir/floor-out" &
  wait_for "wlfloor holds the keyboard" grep -q ready "$dir/floor-out"
  panel_once
  sleep 0.3
done | summary "floor: surface on Tab (wlfloor)"

start_velmora() {
  : >"$dir/velmora.log"
  "$build_dir/src/app/velmora" --platform wayland >"$dir/velmora.log" 2>&1 &
  velmora=$!
  pids+=("$velmora")
  wait_for "Velmora started" grep -q "services started" "$dir/velmora.log"
  sleep 1
}
start_velmora
for _ in $(seq "$runs"); do
  switch_once alt:down tab alt:up
  sleep 0.2
done | summary "velmora quick switch"
for _ in $(seq "$runs"); do
  switch_once alt:down tab wait:600 alt:up
  sleep 0.3
done | summary "velmora held switch (panel shown)"

echo "Tab of a held switch -> the panel on the screen (the first frame that shows it)"
for _ in $(seq "$runs"); do
  panel_once
  sleep 0.3
done | summary "panel shown, show delay 80 ms"
kill "$velmora"
wait "$velmora" 2>/dev/null || true
printf '[bool]\ndidOfferWindowPreviews=true\nshowMenuBarIcon=false\n[int]\nshowDelayMs=0\n' \
  >"$XDG_CONFIG_HOME/Velmora/Velmora.conf"
start_velmora
for _ in $(seq "$runs"); do
  panel_once
  sleep 0.3
done | summary "panel shown, show delay 0"
