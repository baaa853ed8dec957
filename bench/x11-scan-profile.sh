#!/usr/bin/env bash
# Instructions and X requests per window scan of 200 windows, counted by callgrind inside a private
# X session: unlike times, the counts repeat whatever the load of the machine.
#   usage: bench/x11-scan-profile.sh [build-dir]   (needs velmora_x11_store_bench built)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-$here/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-scan-profile.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Only the scans are counted: the desktop's set-up and the benchmark's own work are left out.
"$here/tests/x11/xsession" valgrind --tool=callgrind --collect-atstart=no --separate-threads=no \
  --toggle-collect='velmora::WindowScan::scan*' --callgrind-out-file="$work/scan.out" \
  "$build_dir/bench/velmora_x11_store_bench" --benchmark_filter='/200/' --benchmark_min_time=0.01 \
  >"$work/bench.log" 2>&1 || { cat "$work/bench.log" >&2; exit 1; }

callgrind_annotate --inclusive=yes --tree=caller "$work/scan.out" >"$work/annotated.txt" 2>/dev/null
count() { tr -d ',' | grep -o "$1" | head -1 | grep -o '[0-9]*' | head -1; }
instructions=$(grep 'PROGRAM TOTALS' "$work/annotated.txt" | count '^ *[0-9]*')
scans=$(grep '< .*BM_X11_WindowScan(benchmark::State&) ([0-9,]*x)' "$work/annotated.txt" | head -1 | count '([0-9]*x)')
requests=$(grep '< ???:xcb_send_request64 ([0-9,]*x)' "$work/annotated.txt" | head -1 | count '([0-9]*x)')
if [ -z "$scans" ] || [ "$scans" -eq 0 ]; then
  echo "no scan was counted" >&2
  exit 1
fi
echo "scans counted: $scans"
echo "instructions per scan: $((instructions / scans))"
echo "X requests per scan: $((${requests:-0} / scans))"
grep -o 'load1=[0-9.]*' "$work/bench.log" | head -1
