# shellcheck shell=bash
# Starts a window manager on the private X display as its desktop would start it, with the default
# configuration it writes into the private home of tests/x11/private-session (never the user's).
# Sourced: wm_start WM sets wm_pid and returns once the window manager has taken the display over
# (1 when it did not, with its output on standard output); wm_stop ends it.

wm_pid=""
wm_log=""

# Waits up to ten seconds for the command to succeed.
wm_eventually() {
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

wm_has_name() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*') || return 1
  xprop -id "$check" _NET_WM_NAME 2>/dev/null | grep -q '"'
}
wm_has_workarea() { xprop -root _NET_WORKAREA 2>/dev/null | grep -q '='; }

wm_start() {
  local wm=$1 command
  command=("$wm")
  case "$wm" in
    i3)
      # The binding people add to have Alt+Tab in i3, which has no switcher of its own.
      mkdir -p "$XDG_CONFIG_HOME/i3"
      # shellcheck disable=SC2016 # i3's own variables, written as they are
      printf '%s\n' '# i3 config file (v4)' 'set $mod Mod1' 'bindsym $mod+Tab focus next' \
        'bindsym $mod+Shift+Tab focus prev' 'bindsym $mod+Return exec true' >"$XDG_CONFIG_HOME/i3/config"
      ;;
    muffin | metacity | marco) command=("$wm" --replace) ;;
    icewm)
      # VELMORA_E2E_REFUSE_ACTIVATION: IceWM then carries out no activation request at all.
      if [ -n "${VELMORA_E2E_REFUSE_ACTIVATION:-}" ]; then
        mkdir -p "$HOME/.icewm"
        printf '.ignoreActivationMessages: 1\n' >"$HOME/.icewm/winoptions"
      fi
      ;;
    fluxbox)
      # Without a wallpaper program fluxbox's fbsetbg opens message windows among the test windows.
      mkdir -p "$HOME/.fluxbox"
      printf 'background: none\n' >"$HOME/.fluxbox/overlay"
      ;;
  esac
  wm_log=$(mktemp "${TMPDIR:-/tmp}/velmora-wm-log.XXXXXX")
  "${command[@]}" >"$wm_log" 2>&1 &
  wm_pid=$!
  if ! wm_eventually wm_has_name; then
    echo "$wm did not start:"
    cat "$wm_log"
    return 1
  fi
  # xfwm4 grabs its keys on each window as it takes the window on, with the keys it has read by
  # then: windows come once it has set up the desktop (_NET_WORKAREA, which i3 never sets).
  [ "$wm" = i3 ] || wm_eventually wm_has_workarea || echo "note: $wm set no _NET_WORKAREA"
}

# Fluxbox in the middle of reading its configuration may not end on SIGTERM.
wm_stop() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$wm_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
    wm_pid=""
  fi
  [ -n "$wm_log" ] && rm -f "$wm_log"
  wm_log=""
}
