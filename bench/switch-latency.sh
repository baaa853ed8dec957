#!/usr/bin/env bash
# Switch latency of velmora on a private X desktop (Xvfb + Openbox), previews on, beside the window
# manager's own share of a switch and the alttab switcher when it is installed: medians over 30 runs
# and more of
#   direct: a pager's _NET_ACTIVE_WINDOW request -> active changed (no switcher running), and
#   again right after the held switches while the windows they captured stay redirected,
#   quick switch and held switch, Alt release -> _NET_ACTIVE_WINDOW changed, with the default show
#   delay and with 0; Tab -> panel mapped, and mapped and painted (show delay 0); search keystroke ->
#   panel repainted; all with 20 windows,
#   then with 200 windows: Tab -> panel mapped and painted, and velmora's resident memory after the
#   switches.
# It ends with the goals: each release within 1.25 x direct + 0.5 ms, the panel painted within 8 ms
# at 20 windows and 30 ms at 200, at most 120 MB resident at 200.
#   usage: bench/switch-latency.sh [BUILD_DIR]   (default build-release; built if needed)
#   WM=NAME under that window manager instead (tests/e2e/wm-session), velmora in its session's
#   home as a user would start it; RUNS=N runs per measure (30); TRACE=1 runs velmora with VELMORA_TRACE=1 and prints the median
#   time of each step of its switches (key read, command posted, main thread reached, request
#   sent, active window changed).
#   WM=sway measures on a private headless sway instead (bench/switch-latency-sway.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${WM:-}" != sway ] || exec bench/switch-latency-sway.sh "$@"
build_dir="${1:-${BUILD_DIR:-build-release}}"
runs="${RUNS:-30}"

if [ -z "${VELMORA_IN_SESSION:-}" ]; then
  if [ ! -x "$build_dir/bench/velmora_switch_latency" ] || [ ! -x "$build_dir/src/app/velmora" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=ON >/dev/null
    cmake --build "$build_dir" -j "$(nproc)" --target velmora testwin velmora_switch_latency
  fi
  # WM=<window manager> runs it under that window manager, on a private desktop of its own.
  if [ -n "${WM:-}" ]; then
    VELMORA_IN_SESSION=1 exec tests/x11/private-session tests/x11/xsession --no-wm tests/e2e/wm-session "$WM" \
      "$0" "$build_dir"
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
open_test_windows 20

results="$work/results"
: >"$results"
# Runs the helper, shows its lines and keeps them for the goals.
measure() {
  "$helper" "$@" | tee -a "$results"
}
# velmora with private settings: the default show delay, or the one given.
run_velmora() { # name, show delay or empty, window count
  start_velmora "$1" "$2" "$3" && "$helper" wait-ready && sleep 1
}
# The median of each step of the switches velmora traced in its log.
trace_summary() {
  [ -n "${TRACE:-}" ] || return 0
  echo "  trace of $1 (median of each step, microseconds from the key read):"
  # Each step is named after the key its trace began with: "commit: request sent".
  sed -nE 's/.*trace: \+([0-9]+) us (.*)/\2\t\1/p' "$velmora_log" \
    | awk -F'\t' '/^key read: / { key = substr($1, 11) } { print key ": " $1 "\t" $2 }' >"$work/trace.tsv"
  cut -f1 "$work/trace.tsv" | awk '!seen[$0]++' | while IFS= read -r step; do
    awk -F'\t' -v s="$step" '$1 == s {print $2}' "$work/trace.tsv" | sort -n >"$work/trace-step"
    count=$(wc -l <"$work/trace-step")
    echo "    $step: $(sed -n "$(((count + 1) / 2))p" "$work/trace-step") us ($count)"
  done
}

echo "switch latency, 20 windows, previews on, $runs runs each (Xvfb + ${WM:-Openbox})"
status=0
# The window manager's own share of every switch, with no switcher running.
measure direct --runs "$runs" --label direct || status=1
for delay in default 0; do
  if run_velmora "velmora-$delay" "${delay#default}" 20; then
    measure quick --runs "$runs" --label "velmora delay=$delay" || status=1
    measure release --runs "$runs" --label "velmora delay=$delay" || status=1
    if [ "$delay" = 0 ]; then
      # The window manager's share again while the windows the held switches captured stay
      # redirected (Composite, 3 s after the last capture): 10 runs fit in that time.
      measure direct --runs 10 --label "direct-while-redirected" || status=1
      measure panel --runs "$runs" --label "velmora delay=0 windows=20" || status=1
      "$helper" search --runs "$runs" --label "velmora delay=0" || status=1
    fi
    trace_summary "delay=$delay"
    stop_process "$velmora_pid"
  else
    status=1
  fi
done

if command -v alttab >/dev/null; then
  # alttab's own defaults: Alt+Tab, EWMH window list, its window mapped at once.
  alttab -w 1 2>"$work/alttab.log" &
  alttab_pid=$!
  pids+=("$alttab_pid")
  if "$helper" wait-ready; then
    sleep 1
    "$helper" quick --runs "$runs" --label alttab || true
    "$helper" release --runs "$runs" --label alttab || true
    "$helper" panel --runs "$runs" --label alttab || true
  else
    echo "alttab did not grab Alt+Tab:" >&2
    cat "$work/alttab.log" >&2
  fi
  stop_process "$alttab_pid"
else
  echo "alttab is not installed: no comparison"
fi

echo "with 200 windows:"
open_test_windows 180
if run_velmora velmora-200 0 200; then
  measure panel --runs "$runs" --label "velmora delay=0 windows=200" || status=1
  rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$velmora_pid/status")
  echo "velmora resident memory at 200 windows after the switches: $((rss_kb / 1024)) MiB ($rss_kb kB)"
  echo "rss_kb $rss_kb" >>"$results"
  trace_summary "200 windows"
  stop_process "$velmora_pid"
else
  status=1
fi

echo "goals:"
awk '
  function verdict(ok) { return ok ? "met" : "MISSED" }
  {
    for (i = 1; i <= NF; ++i) if ($i == "median") median = $(i + 1)
  }
  /^direct / { direct = median }
  /^velmora .*Alt release/ { split($0, head, ":"); release[head[1]] = median }
  /^velmora delay=0 windows=20 Tab -> panel mapped and painted/ { painted20 = median }
  /^velmora delay=0 windows=200 Tab -> panel mapped and painted/ { painted200 = median }
  /^rss_kb/ { rss = $2 / 1024 }
  END {
    limit = 1.25 * direct + 0.5
    printf "  release -> active within 1.25 x direct (%.2f ms) + 0.5 = %.2f ms:\n", direct, limit
    for (r in release) printf "    %s: %.2f ms, %s\n", r, release[r], verdict(release[r] <= limit)
    if (painted20 != "") printf "  Tab -> panel painted at 20 windows %.2f ms (goal 8 ms): %s\n", painted20, verdict(painted20 <= 8)
    if (painted200 != "") printf "  Tab -> panel painted at 200 windows %.2f ms (goal 30 ms): %s\n", painted200, verdict(painted200 <= 30)
    if (rss != "") printf "  resident memory at 200 windows %.0f MiB (goal 120 MB = %.0f MiB): %s\n", rss, 120e6 / 1048576, verdict(rss <= 120e6 / 1048576)
  }' "$results"
exit "$status"
