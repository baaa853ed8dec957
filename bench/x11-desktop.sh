# Shared by the scripted X11 benchmarks (sourced inside tests/x11/xsession): test windows and
# velmora with a home and settings of its own. Needs $build_dir, $work and the array pids.

test_windows_opened=0

# open_test_windows COUNT: COUNT more windows (a multiple of 5) of five applications, four windows a
# process, all on the first desktop; returns once all are shown.
open_test_windows() {
  local app i args batch=0 total=$((test_windows_opened + $1))
  while [ "$test_windows_opened" -lt "$total" ]; do
    for app in Mail Editor Terminal Browser Files; do
      args=()
      for i in 1 2 3 4; do
        [ ${#args[@]} -gt 0 ] && args+=(--next)
        args+=(--title "$app window $((test_windows_opened / 5 + i))" --class "$app,$app"
          --size "$((300 + i * 60))x$((200 + i * 40))")
      done
      [ "$test_windows_opened" -lt "$total" ] || break
      "$build_dir/tools/testwin" "${args[@]}" >"$work/testwin-$app-$test_windows_opened-$batch.log" &
      pids+=($!)
      test_windows_opened=$((test_windows_opened + 4))
    done
    batch=$((batch + 1))
  done
  for _ in $(seq 400); do
    [ "$(cat "$work"/testwin-*.log | grep -c '^ready')" -ge "$test_windows_opened" ] && return 0
    sleep 0.05
  done
  echo "the test windows did not open" >&2
  return 1
}

# start_velmora NAME [SHOW_DELAY_MS [WINDOWS]]: starts velmora with the debug log in
# $work/NAME/velmora.log (also in velmora_log) and waits until its window list has WINDOWS windows
# (20 unless given); sets velmora_pid. TRACE=1 passes VELMORA_TRACE=1 on.
start_velmora() {
  local home="$work/$1" directories
  mkdir -p "$home/config/Velmora" "$home/home"
  mkdir -m 700 "$home/runtime"
  directories=(HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime")
  # Under tests/e2e/wm-session: the private session's own home, where its window manager's
  # configuration is, so that velmora takes its keys over as it would a user's.
  if [ -n "${VELMORA_E2E_SESSION_HOME:-}" ]; then
    directories=()
    mkdir -p "$XDG_CONFIG_HOME/Velmora"
    rm -f "$XDG_CONFIG_HOME/Velmora/Velmora.conf"
  fi
  local settings="${XDG_CONFIG_HOME:-}/Velmora/Velmora.conf"
  [ -n "${VELMORA_E2E_SESSION_HOME:-}" ] || settings="$home/config/Velmora/Velmora.conf"
  if [ -n "${2:-}" ]; then printf '[int]\nshowDelayMs=%s\n' "$2" >"$settings"; fi
  env "${directories[@]}" VELMORA_LOG=1 VELMORA_TRACE="${TRACE:-}" "$build_dir/src/app/velmora" \
    2>"$home/velmora.log" &
  velmora_pid=$!
  velmora_log="$home/velmora.log"
  pids+=("$velmora_pid")
  for _ in $(seq 200); do
    if ! kill -0 "$velmora_pid" 2>/dev/null; then
      echo "velmora exited at start-up:" >&2
      cat "$home/velmora.log" >&2
      return 1
    fi
    [ "$(grep ' windows: ' "$home/velmora.log" | tail -1 | grep -o '#[0-9]*' | wc -l)" -ge "${3:-20}" ] && return 0
    sleep 0.05
  done
  echo "velmora did not list the ${3:-20} windows:" >&2
  cat "$home/velmora.log" >&2
  return 1
}

stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
