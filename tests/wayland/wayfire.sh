#!/usr/bin/env bash
# Switching on a wlroots compositor without sway's IPC: the compositor's own binding runs
# `velmora --trigger next|previous`, and Velmora knows the windows, their order and the active
# one from the foreign-toplevel protocol alone. A quick switch, a held switch to the third most
# recent window with the panel on the screen, Shift+Tab and Escape; the focus is read from the
# test windows, each of which logs the keyboard's enter and leave.
#   usage: wayfiresession wayfire.sh BUILD_DIR
#          swaysession wayfire.sh BUILD_DIR   (sway's IPC set up the bindings and is kept from
#                                             Velmora)
set -euo pipefail
build=$(realpath "$1")
dir=${WAYFIRESESSION_DIR:-${SWAYSESSION_DIR:?run inside wayfiresession or swaysession}}
# Velmora runs as the user the compositor runs as, as on a desktop: the binding's `velmora
# --trigger` reaches only the instance of its own user.
user=${WAYFIRESESSION_USER-}
if [ -n "${SWAYSESSION_DIR:-}" ] && [ "$(id -u)" -eq 0 ]; then
  user="${SWAY_UID:-65534}:${SWAY_GID:-65534}"
fi
home=$dir/home
mkdir -p "$home/config/Velmora" "$home/state"
# Windows of Velmora's own would take the focus at start: the one-time offer of window images,
# and the settings window that stands in for a tray icon where no tray runs.
printf '[bool]\ndidOfferWindowPreviews=true\nshowMenuBarIcon=false\n' >"$home/config/Velmora/Velmora.conf"
as_user=()
if [ -n "$user" ]; then
  chown -R "$user" "$home"
  as_user=(setpriv "--reuid=${user%:*}" "--regid=${user#*:}" --clear-groups)
fi
fail_details() {
  for title in A B C; do echo "window $title: $(grep -E '^(enter|leave)' "$dir/log$title" | xargs)"; done
}
velmora_log=$home/velmora.log
# shellcheck source=tests/wayland/script-lib.sh
source "$(dirname "$0")/script-lib.sh"
# The window with the keyboard is the one whose last enter/leave line is an enter.
has_keyboard() { [ "$(grep -sE '^(enter|leave) ' "$dir/log$1" | tail -n1 | cut -d' ' -f1)" = enter ]; }
is_focused() {
  has_keyboard "$1" || return 1
  for other in A B C; do
    [ "$other" = "$1" ] || ! has_keyboard "$other" || return 1
  done
}
logged() { grep -q "$1" "$home/velmora.log"; }
keys() { "$build/tools/wlkeys" "$@"; }
pixel() { grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tu1 | xargs; }

if [ -n "${SWAYSESSION_DIR:-}" ]; then
  # Sway's bindings, as a user of a compositor without Velmora's own bindings writes them.
  # `exec` runs them as sway's user with sway's runtime directory.
  swaymsg "bindsym Mod1+Tab exec $build/src/app/velmora --trigger next" >/dev/null
  swaymsg "bindsym Mod1+Shift+Tab exec $build/src/app/velmora --trigger previous" >/dev/null
fi

# The seat has a keyboard for as long as the test runs, as on a desktop.
"$build/tools/wlkeys" wait:600000 &
pids+=($!)
for title in A B C; do
  mkfifo "$dir/in$title"
  sleep 600 >"$dir/in$title" &
  pids+=($!)
  "$build/tools/wltestwin" --title "$title" --app-id "app$title" <"$dir/in$title" >"$dir/log$title" 2>&1 &
  pids+=($!)
  wait_for "window $title focused" is_focused "$title"
done

# Velmora after the windows: the order it starts with is the compositor's, before any activation.
env -i PATH="$build/src/app:$PATH" HOME="$home" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
  WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
  LANG=C.UTF-8 VELMORA_LOG=1 "${as_user[@]}" "$build/src/app/velmora" --platform wayland \
  >"$home/velmora.log" 2>&1 &
velmora=$!
wait_for "Velmora started" logged "services started"

# Most recent first: C B A. A quick tap goes to the previous window.
keys alt:down tab alt:up
wait_for "quick switch to B" is_focused B
# B C A: Tab twice, held past the panel's delay, goes to the third; the panel covers the middle of
# the screen meanwhile and is gone after.
before=$(pixel 640 400)
keys alt:down tab wait:1500 tab alt:up &
held=$!
panel_shown() { local colour; colour=$(pixel 640 400); [ -n "$colour" ] && [ "$colour" != "$before" ]; }
wait_for "the panel on the screen" panel_shown
wait "$held"
wait_for "held switch to A" is_focused A
wait_for "the panel gone" eval '! panel_shown'
# A B C: Shift+Tab starts at the other end.
keys alt:down shift:down tab shift:up alt:up
wait_for "Shift+Tab to C" is_focused C
# C A B: Escape leaves the focus where it was (a person presses it once the panel has the keys).
keys alt:down tab wait:100 escape alt:up
wait_for "the cancel" logged "command cancel"
wait_for "C still focused after Escape" is_focused C
# C A B: a compositor whose binding keeps Tab from the switcher (none of Wayfire 0.7's plugins
# yield to a shortcuts inhibitor) runs `velmora --trigger next` again for the second Tab: it steps
# on as the key would.
begun() { grep -c "asked to begin a switch" "$home/velmora.log" || true; }
count=$(begun)
keys alt:down tab wait:1500 alt:up &
held=$!
wait_for "the binding's trigger" eval '[ "$(begun)" -gt "$count" ]'
"${as_user[@]}" env XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "$build/src/app/velmora" --trigger next \
  || fail "velmora --trigger next during the switch"
wait "$held"
wait_for "the repeated trigger's switch to B" is_focused B
echo "PASS"
