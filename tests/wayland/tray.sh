#!/usr/bin/env bash
# Velmora's tray icon on sway, in swaybar's tray (StatusNotifierItem): the item is registered and
# drawn in the bar, no window opens at start in its stead, and a click on it (StatusNotifierItem's
# Activate, which swaybar sends) opens the settings window.
#   usage: tray.sh BUILD_DIR
# It starts a session bus that sway's user (swaysession runs sway as nobody) may reach too, then
# runs itself inside a private sway with a bar.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1

if [ "${2:-}" != --inside ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-tray.XXXXXX")
  chmod 755 "$dir"
  bus_pid=""
  stop() {
    [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
    rm -rf "$dir"
  }
  trap stop EXIT
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  bus_pid=$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid)
  chmod 777 "$dir/bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  # Sway starts the bar's command with an empty environment and without a shell.
  printf '#!/bin/sh\nDBUS_SESSION_BUS_ADDRESS=%s exec swaybar "$@"\n' "$DBUS_SESSION_BUS_ADDRESS" >"$dir/swaybar"
  chmod 755 "$dir/swaybar"
  cat >"$dir/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland enable
focus_follows_mouse no
default_border none
bar {
  position top
  swaybar_command $dir/swaybar
  tray_output *
}
CONF
  chmod 644 "$dir/sway.conf" "$dir/bus.conf"
  "$here/swaysession" --config "$dir/sway.conf" "$0" "$build" --inside
  exit
fi

dir=$SWAYSESSION_DIR
export XDG_CONFIG_HOME=$dir/home-config XDG_STATE_HOME=$dir/state HOME=$dir VELMORA_LOG=1
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
# shellcheck source=tests/wayland/script-lib.sh
source "$(dirname "$0")/script-lib.sh"
watcher() {
  dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:"$1" 2>/dev/null
}
items() { watcher RegisteredStatusNotifierItems | grep -o '"[^"]*/StatusNotifierItem"' | tr -d '"' || true; }
windows() { swaymsg -t get_tree | jq -c '[.. | objects | select(.pid? and .app_id? == "velmora") | .name]'; }
# The icon's blue among the bar's black and white, at its right end.
icon_drawn() {
  grim -g "1240,2 40x20" -s 1 -t ppm - | tail -c $((40 * 20 * 3)) | od -An -v -tu1 -w3 \
    | awk '$3 > 150 && $1 < 150 { found = 1 } END { exit !found }'
}

wait_for "swaybar's tray" eval '[ "$(watcher IsStatusNotifierHostRegistered | grep -c true)" = 1 ]'
"$build/src/app/velmora" --platform wayland >"$dir/velmora.log" 2>&1 &
velmora=$!
wait_for "Velmora's item in the tray" eval '[ -n "$(items)" ]'
wait_for "the icon drawn in the bar" icon_drawn
grep -q "no system tray" "$dir/velmora.log" && fail "Velmora found no tray"
[ "$(windows)" = "[]" ] || fail "a window opened at start: $(windows)"

# A click: the settings window, not the menu as a window of its own.
item=$(items)
dbus-send --session --print-reply --dest="${item%%/*}" /StatusNotifierItem \
  org.kde.StatusNotifierItem.Activate int32:1260 int32:10 >/dev/null
wait_for "the settings window after a click" eval '[ "$(windows)" = "[\"Velmora Settings\"]" ]'
echo "PASS"
