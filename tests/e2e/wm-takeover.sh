#!/usr/bin/env bash
# Velmora takes Alt+Tab from a real window manager and gives it back: the window manager runs on
# the private X display with its own configuration (and its settings service on the private
# session bus) of tests/x11/private-session and tests/x11/xsession --no-wm. Proven by behaviour:
# Alt+Tab typed through XTEST switches windows by the window manager's own switcher before,
# by Velmora's while it runs, and by the window manager's again after a normal exit and after
# SIGKILL (through the watchdog), with its configuration byte-identical to before.
# Prints PASS/FAIL/SKIP lines and, last, "result <wm> own=<..> takeover=<yes|no> quick=<..>".
#   usage: wm-takeover.sh WM VELMORA_EXECUTABLE TESTWIN_EXECUTABLE
set -uo pipefail

wm=$1
velmora=$2
testwin=$3
# Not installed here: skipped (ctest's SKIP_RETURN_CODE).
command -v "$wm" >/dev/null || { echo "result $wm own=- takeover=- quick=- (not installed)"; exit 77; }
# shellcheck source=tests/e2e/wm-start.sh
source "$(dirname "$0")/wm-start.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wm.XXXXXX")
velmora_pid=""
watchdog_pid=""
testwin_pid=""
passed=0
failed=0
takeover=no
quick=no

cleanup() {
  [ -n "$testwin_pid" ] && kill "$testwin_pid" 2>/dev/null && wait "$testwin_pid" 2>/dev/null
  [ -n "$velmora_pid" ] && kill -KILL "$velmora_pid" 2>/dev/null && wait "$velmora_pid" 2>/dev/null
  wm_stop
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local name=$1
  shift
  if "$@"; then
    echo "PASS: $wm: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $wm: $name"
    failed=$((failed + 1))
    return 1
  fi
}

# Waits up to ten seconds for the command to succeed.
eventually() { wm_eventually "$@"; }

# The window manager's configuration, as the user would find it: its files, its GSettings keys
# (all of dconf) or its xfconf channel.
snapshot() {
  case "$wm" in
    openbox) cat "$XDG_CONFIG_HOME/openbox/rc.xml" 2>&1 ;;
    fluxbox) cat "$HOME/.fluxbox/keys" "$HOME/.fluxbox/init" 2>&1 ;;
    icewm) ls -a "$HOME/.icewm" 2>&1; cat "$HOME/.icewm/prefoverride" 2>&1 ;;
    i3) cat "$XDG_CONFIG_HOME/i3/config" ;;
    xfwm4) xfconf-query -c xfce4-keyboard-shortcuts -l -v ;;
    *) dconf dump / ;;
  esac
}
is_restored() {
  snapshot >"$work/now" 2>&1
  cmp -s "$work/before" "$work/now"
}

if ! wm_start "$wm"; then
  echo "FAIL: $wm did not start"
  echo "result $wm own=no takeover=no quick=no"
  exit 1
fi

# xfwm4 writes two windows into _NET_ACTIVE_WINDOW (the second 0): the first is the active one.
active_window() { xprop -root -notype _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*' | head -n1; }
hex() { printf '0x%x' "$1"; }
is_active() { [ "$(active_window)" = "$(hex "$1")" ]; }
"$testwin" --title First --next --title Second --next --title Third >"$work/testwin.log" &
testwin_pid=$!
windows_ready() { [ "$(grep -c '^ready' "$work/testwin.log")" -eq 3 ]; }
eventually windows_ready || { echo "FAIL: $wm: the test windows never showed"; exit 1; }
mapfile -t windows < <(grep '^ready' "$work/testwin.log" | cut -d' ' -f2)
# Used in order, so that Third is the most recent, Second the one before, First the one before that.
activate() {
  xdotool windowactivate "$1" windowfocus "$1" 2>/dev/null
  eventually is_active "$1"
}
use_in_order() { for w in "$@"; do activate "$w" || return 1; sleep 0.2; done; }
use_in_order "${windows[@]}"
sleep 1
snapshot >"$work/before" 2>&1

# The window manager's own Alt+Tab: the active window changes without Velmora. A few tries, since
# a window manager that has just read its configuration again may grab its keys a moment later.
wm_switches() {
  local from
  # A window manager that has just restarted (IceWM, told by the watchdog) may not manage the
  # windows yet: each try waits for it again.
  for _ in 1 2 3 4 5; do
    activate "${windows[2]}" || { sleep 0.5; continue; }
    from=$(active_window)
    xdotool keydown alt key Tab
    sleep 0.3
    xdotool keyup alt
    for _ in $(seq 40); do
      [ "$(active_window)" != "$from" ] && return 0
      sleep 0.05
    done
  done
  return 1
}
# Where its own Alt+Tab does not switch to begin with (KWin without the rest of Plasma), its return
# cannot be shown: those checks are skipped, and the table says so.
own=no
check "its own Alt+Tab switches windows before Velmora runs" wm_switches && own=yes
own_switches_again() {
  local name=$1
  if [ "$own" = yes ]; then
    check "$name" wm_switches
  else
    echo "SKIP: $wm: $name (its own Alt+Tab did not switch before)"
  fi
}

log_has() { grep -qF "$1" "$work/velmora.log"; }
start_velmora() {
  VELMORA_LOG=1 "$velmora" >"$work/velmora.log" 2>&1 &
  velmora_pid=$!
  eventually log_has "services started"
}
listed() { grep 'windows: ' "$work/velmora.log" | tail -1 | grep -q "#$1"; }
commits() { grep -cE '^[0-9.]+ focus [^:]* #[0-9]+ ' "$work/velmora.log"; }
# Velmora's switch: a commit of its own in its log, and the window it chose active.
velmora_switches_to() {
  local target=$1 before
  before=$(commits)
  shift
  "$@"
  eventually bash -c "[ \$(grep -cE '^[0-9.]+ focus [^:]* #[0-9]+ ' '$work/velmora.log') -gt $before ]" \
    && eventually is_active "$target"
}
quick_switch() { xdotool keydown alt key Tab keyup alt; }
# Nobody may reap the watchdog once Velmora is gone: a zombie has ended too.
watchdog_ended() {
  local pid
  pid=$(sed -n 's/.*native switcher watchdog \([0-9]*\) started.*/\1/p' "$work/velmora.log" | tail -n1)
  [ -n "$pid" ] || return 0
  watchdog_pid=$pid
  [ ! -e "/proc/$pid" ] || grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null
}

if check "Velmora starts and takes Alt+Tab over" start_velmora; then
  for w in "${windows[@]}"; do eventually listed "$w"; done
  use_in_order "${windows[@]}"
  if check "a quick Alt+Tab is Velmora's switch to the window used before" \
    velmora_switches_to "${windows[1]}" quick_switch; then
    takeover=yes
    quick=yes
  fi
  kill -TERM "$velmora_pid"
  wait "$velmora_pid"
  check "SIGTERM ends Velmora with status 0" test $? -eq 0
  velmora_pid=""
  check "after a normal exit its configuration is as before" is_restored || diff "$work/before" "$work/now" || true
  own_switches_again "after a normal exit its own Alt+Tab switches again"

  check "Velmora starts again" start_velmora
  for w in "${windows[@]}"; do eventually listed "$w"; done
  use_in_order "${windows[@]}"
  check "and has Alt+Tab again" velmora_switches_to "${windows[1]}" quick_switch
  kill -KILL "$velmora_pid"
  wait "$velmora_pid" 2>/dev/null
  velmora_pid=""
  check "after SIGKILL the watchdog gives its configuration back" eventually is_restored \
    || diff "$work/before" "$work/now" || true
  # The files come back first, then the window manager reads them (IceWM restarts, during which an
  # activation is lost): its own Alt+Tab is tried once the watchdog has ended.
  eventually watchdog_ended || echo "note: the watchdog $watchdog_pid still runs"
  own_switches_again "after SIGKILL its own Alt+Tab switches again"
fi
if [ "$takeover" = no ] && [ -f "$work/velmora.log" ]; then
  echo "--- velmora log:"
  grep -v -E '^[0-9.]+ (frame|thumbnail)' "$work/velmora.log" | tail -20
fi
# The takeover holds when every check of it passed; its own Alt+Tab before is only a premise.
takeover_failures=$failed
[ "$own" = no ] && takeover_failures=$((takeover_failures - 1))
[ "$takeover_failures" -ne 0 ] && takeover_status=no || takeover_status=$takeover
echo "$passed passed, $failed failed"
echo "result $wm own=$own takeover=$takeover_status quick=$quick"
[ "$takeover_failures" -eq 0 ]
