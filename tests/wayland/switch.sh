#!/usr/bin/env bash
# Switching on sway end to end, read from sway's own tree: a quick switch, a held switch to the
# third most recent window, Shift+Tab, Escape, and the user's Alt+Tab binding taken over and given
# back after a normal exit and after SIGKILL (by the watchdog, which also takes Velmora's own
# bindings away); window images in the panel; `velmora --trigger`; a search typed on the panel's
# surface.
#   usage: swaysession --config data/sway-user-alt-tab.conf switch.sh BUILD_DIR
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
is_marked() { tree | jq -e '[.. | objects | select((.marks? // []) | index("user-alt-tab"))] | length > 0' >/dev/null; }
logged() { grep -q "$1" "$dir/velmora.log"; }
keys() { "$build/tools/wlkeys" "$@"; }
# The colour of one pixel of the screen, as "R G B".
pixel() { grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tu1 | xargs; }
# The windows are all wltestwin's blue; the panel, centred on the screen, is not.
panel_shown() { local colour; colour=$(pixel 640 400); [ -n "$colour" ] && [ "$colour" != "51 102 204" ]; }

# The seat has a keyboard for as long as the test runs, as on a desktop.
"$build/tools/wlkeys" wait:600000 &
pids+=($!)
# A is red, the others blue: A's image in the panel is told by its colour.
declare -A colour=([A]=cc3333 [B]=3366cc [C]=3366cc)
for title in A B C; do
  mkfifo "$dir/in$title"
  sleep 600 >"$dir/in$title" &
  pids+=($!)
  "$build/tools/wltestwin" --title "$title" --app-id "app$title" --color "${colour[$title]}" \
    <"$dir/in$title" >"$dir/log$title" 2>&1 &
  pids+=($!)
  wait_for "window $title focused" is_focused "$title"
done

# Before Velmora the user's binding runs.
keys alt:down tab alt:up
wait_for "the user's Alt+Tab before Velmora" is_marked
swaymsg unmark >/dev/null

start_velmora() {
  : >"$dir/velmora.log"
  "$build/src/app/velmora" --platform wayland >"$dir/velmora.log" 2>&1 &
  velmora=$!
  wait_for "Velmora started" logged "services started"
}
start_velmora

# Most recent first: C B A. A quick tap goes to the previous window.
keys alt:down tab alt:up
wait_for "quick switch to B" is_focused B
# B C A: Tab twice, held past the panel's delay, goes to the third; the panel is on the screen
# meanwhile and gone after.
panel_shown && fail "something covers the windows before the switch"
keys alt:down tab wait:1500 tab alt:up &
held=$!
wait_for "the panel on the screen" panel_shown
# A's image in its cell, the third, over the blue of the windows behind. The point shows A's
# window at (330, 400), where the panel covers it: red only in a capture taken before the panel.
a_image_shown() { [ "$(pixel 926 373)" = "204 51 51" ]; }
wait_for "A's image in the panel" a_image_shown
[ -z "${SWITCH_SCREENSHOT:-}" ] || grim "$SWITCH_SCREENSHOT"
wait "$held"
wait_for "held switch to A" is_focused A
wait_for "the panel gone" eval '! panel_shown'

# A B C: Shift+Tab starts at the other end.
keys alt:down shift:down tab shift:up alt:up
wait_for "Shift+Tab to C" is_focused C
# C A B: Escape leaves the focus where it was.
# A person presses Escape a moment after Tab, once the switcher has the keyboard.
keys alt:down tab wait:100 escape alt:up
wait_for "the cancel" logged "command cancel"
wait_for "C still focused after Escape" is_focused C
is_marked && fail "the user's binding ran while Velmora held Alt+Tab"
# C A B: a compositor's binding that runs `velmora --trigger next`, after Alt is up already: the
# overlay's keyboard sees Alt up at once and the previous window comes.
"$build/src/app/velmora" --trigger next || fail "velmora --trigger next"
wait_for "the trigger's switch to A" is_focused A
# A C B: S starts a search, which keeps the keyboard after Alt is up; typing finds B.
keys alt:down tab wait:800 s alt:up wait:300 b wait:300 Return
wait_for "the search's switch to B" is_focused B

# A normal exit gives the user's binding back, and so does the watchdog when Velmora is killed.
expect_binding_given_back "the user's Alt+Tab" A
# Velmora's own binding on Alt+Shift+Tab, keys the user never bound, is gone too: they reach A.
left_tabs() { grep -c "press ISO_Left_Tab" "$dir/logA" || true; }
before=$(left_tabs)
keys alt:down shift:down tab shift:up alt:up
wait_for "Alt+Shift+Tab reaching A after SIGKILL" eval '[ "$(left_tabs)" -gt "$before" ]'
echo "PASS"
