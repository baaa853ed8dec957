# Shared by the end-to-end scripts on a private compositor: the processes a script starts end with
# it, a failure shows the end of Velmora's log, and conditions are polled with a bound.
# Before sourcing, set `dir` (the session's directory); optionally `velmora_log` (default
# $dir/velmora.log) and a function `fail_details` that tells more on a failure.
# shellcheck shell=bash

pids=()
velmora=""
cleanup() {
  [ -z "$velmora" ] || kill "$velmora" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  ! declare -F fail_details >/dev/null || fail_details >&2
  local log=${velmora_log:-$dir/velmora.log}
  [ ! -f "$log" ] || tail -30 "$log" >&2
  exit 1
}

# Polls for at most five seconds ($tries × 50 ms).
wait_for() {
  local what=$1
  shift
  for _ in $(seq "${tries:-100}"); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  fail "$what"
}

# Velmora's own windows would take the focus at start: the one-time offer of window images, and
# the settings window that stands in for a tray icon where no tray and no notification daemon run.
keep_own_windows_away() {
  mkdir -p "$XDG_CONFIG_HOME/Velmora"
  printf '[bool]\ndidOfferWindowPreviews=true\nshowMenuBarIcon=false\n' >"$XDG_CONFIG_HOME/Velmora/Velmora.conf"
}

# The user's own binding comes back after a normal exit and, with Velmora started again (a quick
# switch then reaches `target`), after SIGKILL by the watchdog. Uses the script's keys, is_marked,
# is_focused and start_velmora.
expect_binding_given_back() {
  local what=$1 target=$2
  kill -TERM "$velmora"
  wait "$velmora" || true
  velmora=""
  keys alt:down tab alt:up
  wait_for "$what after Velmora's exit" is_marked
  swaymsg unmark >/dev/null

  start_velmora
  keys alt:down tab alt:up
  wait_for "quick switch to $target after the restart" is_focused "$target"
  kill -KILL "$velmora"
  wait "$velmora" 2>/dev/null || true
  velmora=""
  wait_for "the watchdog's restore" test ! -e "$XDG_STATE_HOME/velmora/window-manager-bindings.json"
  keys alt:down tab alt:up
  wait_for "$what after SIGKILL" is_marked
}
