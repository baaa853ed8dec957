#!/usr/bin/env bash
# The velmora executable on a private X desktop whose Openbox binds its own Alt+Tab: one instance
# per user, a killed instance's socket taken over, and Openbox's binding given back on SIGTERM,
# SIGINT and (through the watchdog) SIGKILL. Run inside tests/x11/private-session and
# tests/x11/xsession --no-wm; it starts the Openbox it needs.
# Alt+Tab, typed through XTEST, switches between two real windows.
#   usage: lifecycle.sh VELMORA_EXECUTABLE OPENBOX_ALT_TAB_RC TESTWIN_EXECUTABLE
set -uo pipefail

velmora=$1
original=$2
testwin=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-e2e.XXXXXX")
config="$work/rc.xml"
cp "$original" "$config"
openbox_pid=""
velmora_pid=""
testwin_pid=""
passed=0
failed=0

cleanup() {
  [ -n "$testwin_pid" ] && kill "$testwin_pid" 2>/dev/null && wait "$testwin_pid" 2>/dev/null
  [ -n "$velmora_pid" ] && kill -KILL "$velmora_pid" 2>/dev/null && wait "$velmora_pid" 2>/dev/null
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null && wait "$openbox_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local name=$1
  shift
  if "$@"; then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    failed=$((failed + 1))
  fi
}

# Waits up to five seconds for the command to succeed.
eventually() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

has_alt_tab() { grep -q 'key="A-Tab"' "$config"; }
is_restored() { cmp -s "$config" "$original"; }
is_running() { kill -0 "$velmora_pid" 2>/dev/null; }
log_has() { grep -qF "$1" "$work/velmora.log"; }

openbox --sm-disable --config-file "$config" >"$work/openbox.log" 2>&1 &
openbox_pid=$!
eventually bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || {
  echo "FAIL: Openbox did not start"
  exit 1
}

start_velmora() {
  VELMORA_LOG=1 "$velmora" >"$work/velmora.log" 2>&1 &
  velmora_pid=$!
  eventually log_has "services started"
}

# Ends velmora with the signal and gives its exit status.
end_velmora() {
  kill "-$1" "$velmora_pid"
  wait "$velmora_pid"
  local status=$?
  velmora_pid=""
  return "$status"
}

check "Openbox binds Alt+Tab before Velmora runs" has_alt_tab
check "velmora takes Alt+Tab over from Openbox" start_velmora
check "Openbox's Alt+Tab is switched off while velmora runs" eventually bash -c "! grep -q 'key=\"A-Tab\"' '$config'"

# Two windows, the second one active; a quick Alt+Tab goes back to the first.
"$testwin" --title First --next --title Second >"$work/testwin.log" &
testwin_pid=$!
windows_ready() { [ "$(grep -c '^ready' "$work/testwin.log")" -eq 2 ]; }
active_window() { xprop -root -notype _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*'; }
listed() { grep 'windows: ' "$work/velmora.log" | tail -1 | grep -q "#$1"; }
eventually windows_ready
first=$(grep '^ready' "$work/testwin.log" | head -1 | cut -d' ' -f2)
second=$(grep '^ready' "$work/testwin.log" | tail -1 | cut -d' ' -f2)
eventually bash -c "[ \"\$(xprop -root -notype _NET_ACTIVE_WINDOW | grep -o '0x[0-9a-f]*')\" = $(printf '0x%x' "$second") ]"
eventually listed "$first" && eventually listed "$second"
xdotool keydown alt key Tab keyup alt
is_first_active() { [ "$(active_window)" = "$(printf '0x%x' "$first")" ]; }
check "Alt+Tab switches to the window used before" eventually is_first_active

check "a second launch exits 0" timeout 10 "$velmora"
check "the first instance keeps running" is_running
check "the first instance was asked to reopen" eventually log_has "another launch asked this instance to reopen"

end_velmora TERM
check "SIGTERM ends velmora with status 0" test $? -eq 0
check "SIGTERM gives Openbox its Alt+Tab back" is_restored

check "velmora starts again" start_velmora
kill -KILL "$velmora_pid"
wait "$velmora_pid" 2>/dev/null
velmora_pid=""
check "after SIGKILL the watchdog gives Openbox its Alt+Tab back" eventually is_restored
check "the killed instance left its socket behind" test -S "$XDG_RUNTIME_DIR/velmora/instance.socket"

check "a launch after the kill takes the socket over" start_velmora
check "and is reached by the next launch" timeout 10 "$velmora"
check "which it answers" eventually log_has "another launch asked this instance to reopen"
end_velmora INT
check "SIGINT ends velmora with status 0" test $? -eq 0
check "SIGINT gives Openbox its Alt+Tab back" is_restored

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
