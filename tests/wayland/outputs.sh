#!/usr/bin/env bash
# The panel on sway with two outputs, the second right of the first and scaled: it shows on the
# output of the focused window, centred there, with the window images cut from each output's
# capture at that output's scale (2, then 1.5).
#   usage: swaysession outputs.sh BUILD_DIR
# With OUTPUTS_SCREENSHOT=FILE.png the scale-2 output is saved while the panel shows on it.
set -euo pipefail
build=$1
dir=$SWAYSESSION_DIR
export XDG_CONFIG_HOME=$dir/home-config XDG_STATE_HOME=$dir/state HOME=$dir VELMORA_LOG=1
mkdir -p "$XDG_CONFIG_HOME/Velmora" "$XDG_STATE_HOME"
# shellcheck source=tests/wayland/script-lib.sh
source "$(dirname "$0")/script-lib.sh"
keep_own_windows_away
focused() { swaymsg -t get_tree | jq -r '.. | objects | select(.focused? == true) | .name'; }
is_focused() { [ "$(focused)" = "$1" ]; }
logged() { grep -q "$1" "$dir/velmora.log"; }
keys() { "$build/tools/wlkeys" "$@"; }
# One row of the screen in layout coordinates, one pixel a point: "R G B" per line.
row() { grim -g "$1,$2 $3x1" -s 1 -t ppm - | tail -c $(($3 * 3)) | od -An -v -tu1 -w3 | awk '{print $1, $2, $3}'; }
pixel() { row "$1" "$2" 1; }

red="204 51 51"
dark="32 32 32"
# The panel across the middle row of the second output (x 1280 to 2560): its left and right
# edge there and whether A's red image is in it, as "LEFT RIGHT RED"; empty without a panel.
# Behind it all is dark: D, and black where a scaled output's last pixel is blended with nothing.
panel_row() {
  row 1280 400 1280 | awk -v red="$red" '
    $1 > 80 || $2 > 80 || $3 > 80 { if (left == "") left = NR - 1; right = NR - 1 }
    $1 " " $2 " " $3 == red { hasRed = 1 }
    END { if (left != "") print left, right, hasRed ? "red" : "none" }'
}
panel_on_second() { [ -n "$(panel_row)" ] && [ "$(pixel 640 400)" = "$red" ]; }
panel_on_first() { [ "$(pixel 640 400)" != "$red" ] && [ "$(pixel 1920 400)" = "$dark" ]; }
# Centred on the second output (1280 points wide) to a point, with A's image in a cell.
panel_centred_with_images() {
  local left right image
  read -r left right image <<<"$(panel_row)"
  [ -n "${left:-}" ] && [ "$image" = red ] && [ $((left + right + 1 - 1280)) -ge -2 ] \
    && [ $((left + right + 1 - 1280)) -le 2 ]
}

swaymsg create_output >/dev/null
swaymsg output HEADLESS-2 resolution 2560x1600 position 1280 0 scale 2 >/dev/null
# The seat has a keyboard for as long as the test runs, as on a desktop.
"$build/tools/wlkeys" wait:600000 &
pids+=($!)
# A, red, fills the first output; D, dark, the second, and has the focus.
open_window() {
  mkfifo "$dir/in$1"
  sleep 600 >"$dir/in$1" &
  pids+=($!)
  "$build/tools/wltestwin" --title "$1" --app-id "app$1" --color "$2" <"$dir/in$1" >"$dir/log$1" 2>&1 &
  pids+=($!)
  wait_for "window $1 focused" is_focused "$1"
}
swaymsg focus output HEADLESS-1 >/dev/null
open_window A cc3333
swaymsg focus output HEADLESS-2 >/dev/null
open_window D 202020

"$build/src/app/velmora" --platform wayland >"$dir/velmora.log" 2>&1 &
velmora=$!
wait_for "Velmora started" logged "services started"

# Held on the second output: the panel is there, not on the first, centred, with A's image.
keys alt:down tab wait:2500 alt:up &
held=$!
wait_for "the panel on the second output" panel_on_second
wait_for "the panel centred on the second output with A's image" panel_centred_with_images
[ -z "${OUTPUTS_SCREENSHOT:-}" ] || grim -o HEADLESS-2 "$OUTPUTS_SCREENSHOT"
wait "$held"
wait_for "held switch to A" is_focused A

# A on the first output has the focus now: the panel follows it there.
keys alt:down tab wait:1500 alt:up &
held=$!
wait_for "the panel on the first output" panel_on_first
wait "$held"
wait_for "held switch to D" is_focused D

# A fractional scale, which wl_output rounds up to 2: the panel is drawn at 2 and scaled down by
# the compositor, still centred, and the windows are cut from a capture at 1.5 pixels a point.
swaymsg output HEADLESS-2 resolution 1920x1200 scale 1.5 >/dev/null
keys alt:down tab wait:2500 alt:up &
held=$!
wait_for "the panel on the second output at scale 1.5" panel_on_second
wait_for "the panel centred at scale 1.5 with A's image" panel_centred_with_images
wait "$held"
wait_for "held switch to A at scale 1.5" is_focused A
echo "PASS"
