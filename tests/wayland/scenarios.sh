#!/usr/bin/env bash
# Switching on sway end to end, read from sway's own tree, where windows come and go: a held switch
# to a window on another workspace; a window closed while the panel is open; an Xwayland window
# switched to and from; a click on a cell of the held panel; and a user's Alt+Tab bound by key code
# (bindcode), taken over and given back after a normal exit and, by the watchdog, after SIGKILL.
#   usage: swaysession --config data/sway-user-bindcode.conf scenarios.sh BUILD_DIR
set -euo pipefail
build=$1
dir=$SWAYSESSION_DIR
export XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state HOME=$dir VELMORA_LOG=1
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_STATE_HOME"
# shellcheck source=tests/wayland/script-lib.sh
source "$(dirname "$0")/script-lib.sh"
keep_own_windows_away
tree() { swaymsg -t get_tree; }
focused() { tree | jq -r '.. | objects | select(.focused? == true) | .name'; }
is_focused() { [ "$(focused)" = "$1" ]; }
focused_workspace() { swaymsg -t get_workspaces | jq -r '.[] | select(.focused) | .name'; }
has_window() { tree | jq -e --arg name "$1" '[.. | objects | select(.name? == $name and .pid?)] | length > 0' >/dev/null; }
is_marked() { tree | jq -e '[.. | objects | select((.marks? // []) | index("user-alt-tab"))] | length > 0' >/dev/null; }
logged() { grep -q "$1" "$dir/velmora.log"; }
# Whether Velmora's latest window list holds this app id's window.
listed() { grep "windows: " "$dir/velmora.log" | tail -n 1 | grep -q "[ ,]$1#"; }
keys() { "$build/tools/wlkeys" "$@"; }
pointer() { "$build/tools/wlpointer" "$@"; }
# The colour of one pixel of the screen, as "R G B".
pixel() { grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tu1 | xargs; }
# The windows are all of wltestwin's blue; the panel, centred on the screen, is not, above its
# cells (where the windows' images are blue too).
panel_shown() { local colour; colour=$(pixel 640 280); [ -n "$colour" ] && [ "$colour" != "51 102 204" ]; }
velmora_alive() { kill -0 "$velmora" 2>/dev/null; }
# Keys held while the test acts: held_keys STEP... types the steps in the background, each `cue`
# step waiting for cue(); end_held waits for the rest.
held_keys() {
  rm -f "$dir/cue"
  mkfifo "$dir/cue"
  "$build/tools/wlkeys" "$@" <"$dir/cue" &
  held=$!
  pids+=($held)
  exec 3>"$dir/cue"
}
cue() { echo >&3; }
end_held() {
  exec 3>&-
  wait "$held"
}

# wltestwin TITLE: a Wayland window, fed commands (close, ...) through $dir/in<TITLE>.
open_window() {
  local title=$1
  mkfifo "$dir/in$title"
  sleep 600 >"$dir/in$title" &
  pids+=($!)
  "$build/tools/wltestwin" --title "$title" --app-id "app$title" <"$dir/in$title" >"$dir/log$title" 2>&1 &
  pids+=($!)
  wait_for "window $title focused" is_focused "$title"
  # Keys sent before Velmora has looked at the new window would find it missing.
  [ -z "$velmora" ] || wait_for "Velmora listing $title" listed "app$title"
}

start_velmora() {
  : >"$dir/velmora.log"
  "$build/src/app/velmora" --platform wayland >"$dir/velmora.log" 2>&1 &
  velmora=$!
  wait_for "Velmora started" logged "services started"
}

# The seat has a keyboard and a pointer for as long as the test runs, as on a desktop; the pointer
# rests in a corner, where no panel is.
"$build/tools/wlkeys" wait:600000 &
pids+=($!)
"$build/tools/wlpointer" move:0,0 wait:600000 &
pids+=($!)

# The user's Alt+Tab, bound by key code, runs before Velmora.
open_window A
keys alt:down tab alt:up
wait_for "the user's bindcode Alt+Tab before Velmora" is_marked
swaymsg unmark >/dev/null
start_velmora

# --- A window on another workspace: a held switch to it goes to its workspace and focuses it.
# A on workspace 1; B and C on workspace 2. Most recent first: C B A.
swaymsg workspace 2 >/dev/null
open_window B
open_window C
is_marked && fail "the user's bindcode binding ran while Velmora held Alt+Tab"
keys alt:down tab wait:600 tab alt:up
wait_for "held switch to A on workspace 1" is_focused A
[ "$(focused_workspace)" = 1 ] || fail "A focused but workspace $(focused_workspace) shown"
is_marked && fail "the user's bindcode binding ran while Velmora held Alt+Tab"
# A C B: and back to workspace 2 with a quick switch.
keys alt:down tab alt:up
wait_for "quick switch back to C" is_focused C
[ "$(focused_workspace)" = 2 ] || fail "C focused but workspace $(focused_workspace) shown"

# --- A window closed while the panel is open. C A B D: D opened on workspace 2.
open_window D
# D C A B: Tab three times selects B, the last; B closes meanwhile. The panel drops it, the
# selection stays at the end of the list, now A, and the release switches to A.
held_keys alt:down tab wait:600 tab tab cue alt:up
wait_for "the panel on the screen" panel_shown
# The third Tab's command (logged with the selection it moves from, the third cell) has come.
wait_for "B selected" logged "command next open=true selected=2/4"
lines=$(wc -l <"$dir/velmora.log")
echo close >"$dir/inB"
wait_for "B closed" eval '! has_window B'
# Velmora's list without B before the release.
without_b() { tail -n +"$((lines + 1))" "$dir/velmora.log" | grep "windows: " | grep -qv appB; }
wait_for "Velmora's window list without B" without_b
cue
end_held
wait_for "the release after B closed switches to A" is_focused A
velmora_alive || fail "Velmora ended after a window closed under the panel"

# --- A click on a cell of the held panel switches to that window. A D C: the three cells sit
# side by side across the middle of the screen; the third, C, is clicked while Alt is held.
held_keys alt:down tab cue alt:up
wait_for "the panel on the screen" panel_shown
pointer move:904,380 click move:0,0
wait_for "the click's switch to C" is_focused C
wait_for "the panel gone after the click" eval '! panel_shown'
# The release after the click's switch does nothing more.
cue
end_held
for _ in $(seq 10); do
  is_focused C || fail "the Alt release after the click switched again"
  sleep 0.05
done

# --- An Xwayland window among the others: a quick switch to it and back. Sway starts Xwayland for
# the first X client, and only its own user may connect: sway starts the client, from the scratch
# folder, which sway's user can read where the build folder may be private. It ends with Xwayland.
cp "$build/tools/testwin" "$dir/testwin"
chmod 755 "$dir/testwin"
swaymsg exec "$dir/testwin --title X" >/dev/null
# Xwayland's first start can take a while on a loaded machine.
tries=300 wait_for "the Xwayland window X focused" is_focused X
wait_for "Velmora listing X" listed Testwin
# X C A D: quick to C, quick back to X.
keys alt:down tab alt:up
wait_for "quick switch from Xwayland's X to C" is_focused C
keys alt:down tab alt:up
wait_for "quick switch from C to Xwayland's X" is_focused X

# --- A normal exit gives the user's bindcode binding back, and so does the watchdog when Velmora is
# killed. X C A D: a quick switch to C between.
expect_binding_given_back "the user's bindcode Alt+Tab" C
echo "PASS"
