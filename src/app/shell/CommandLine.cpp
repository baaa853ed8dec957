// The command line of the velmora executable: what it asks for, and what is printed for it.
#include "app/shell/CommandLine.h"

#include <optional>

namespace velmora::CommandLine {

namespace {

// Reduces the arguments to one `Request` and, separately, turns that request into the text and
// status to answer with. `parse` goes through the arguments from left to right and settles on a
// single action by rank: a usage error beats help, help beats the version, the version beats a
// trigger, and a plain run is what remains. `reply` then words the answer from the action and, for
// errors, from the argument `parse` recorded. Neither prints nor exits; that is left to the
// caller.
constexpr std::string_view triggerOption = "--trigger";

// Exact, case-sensitive match; any other name, the empty one included, gives nothing, which
// `parse` reports as a usage error.
std::optional<NativeBackend> backendNamed(std::string_view name) {
    if (name == "x11")
        return NativeBackend::x11;
    if (name == "wayland")
        return NativeBackend::wayland;
    return std::nullopt;
}

} // namespace

Request parse(std::span<const std::string_view> arguments) {
    Request request;
    // Only the first offending argument is kept. Assigning a whole new `Request` also drops a
    // platform or trigger read before it. The argument is copied into a string, so the request
    // does not depend on the caller's views for it.
    const auto reportUsageError = [&](std::string_view argument) {
        if (request.action != Action::reportUsageError)
            request = {Action::reportUsageError, std::string(argument)};
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--platform" || argument.starts_with("--platform=")) {
            const bool isJoined = argument != "--platform";
            // 11 is the length of "--platform=", so "--platform=x11" leaves "x11" and
            // "--platform=" leaves an empty name. In the separate form the next argument is
            // consumed as the value whatever it holds; with none left, the name is absent.
            const std::optional<std::string_view> name = isJoined ? std::optional(argument.substr(11))
                : i + 1 < arguments.size()                        ? std::optional(arguments[++i])
                                                                  : std::nullopt;
            const std::optional<NativeBackend> backend = name ? backendNamed(*name) : std::nullopt;
            if (backend)
                request.platform = *backend;
            else
                reportUsageError(argument);
        } else if (argument == "-h" || argument == "--help") {
            // Help replaces anything but a usage error, so "--version --help" shows the help, as
            // does "--help --version".
            if (request.action != Action::reportUsageError)
                request.action = Action::showHelp;
        } else if (argument == "--version") {
            // Leaves help and usage errors in place; a trigger given before or after gives way to
            // the version.
            if (request.action == Action::run || request.action == Action::trigger)
                request.action = Action::showVersion;
        } else if (argument == triggerOption) {
            // Only peeks at the value; `i` moves on once the value is accepted.
            const std::optional<SwitchTrigger> trigger
                = i + 1 < arguments.size() ? switchTriggerFromName(arguments[i + 1]) : std::nullopt;
            // A missing or unknown name and a second "--trigger" are the same error. The value is
            // not skipped, so the loop looks at it next as an argument of its own, but the error
            // recorded here stays the one reported.
            if (!trigger || request.trigger) {
                reportUsageError(argument);
                continue;
            }
            ++i;
            request.trigger = trigger;
            // The trigger is stored in any case, but becomes the action only if nothing of higher
            // rank was asked for: "--version --trigger next" still shows the version.
            if (request.action == Action::run)
                request.action = Action::trigger;
        } else {
            reportUsageError(argument);
        }
    }
    return request;
}

// Help and version carry status 0, both usage errors status 2. Running and triggering have nothing
// to say here and get a default `Reply`.
Reply reply(const Request& request, std::string_view version) {
    switch (request.action) {
    case Action::showHelp:
        return {help(), false, 0};
    case Action::showVersion:
        return {"velmora " + std::string(version) + "\n", false, 0};
    case Action::reportUsageError: {
        // The value is at fault here, not the option, so the general "unknown option" wording
        // would mislead. "once" in the text covers the repeated option, which arrives here too.
        if (request.offendingArgument == triggerOption)
            return {"velmora: --trigger takes one of next, previous, same-app, once\n" + usage()
                    + "Try 'velmora --help' for more.\n",
                true, 2};
        // A leading dash picks the wording: "-x" is an unknown option, "next" on its own an
        // unexpected argument.
        const bool isOption = request.offendingArgument.starts_with('-');
        return {"velmora: " + std::string(isOption ? "unknown option" : "unexpected argument") + " '"
                + request.offendingArgument + "'\n" + usage() + "Try 'velmora --help' for more.\n",
            true, 2};
    }
    case Action::run:
    case Action::trigger:
        break;
    }
    return {};
}

// Shared by the help and both error replies. It ends with a newline because they append their next
// line directly.
std::string usage() {
    return "Usage: velmora [--platform x11|wayland] [--help | --version | --trigger "
           "next|previous|same-app]\n";
}

// The raw string starts with a line break, which after the newline of `usage` leaves a blank line
// below the usage. Its text is printed as it stands, so its line breaks and column alignment are
// part of the output. Options and trigger names are written out here by hand and have to be kept
// in step with `parse` and `usage`.
std::string help() {
    return usage() + R"(
A keyboard window switcher for the X11 desktop and wlroots Wayland compositors (sway). Hold Alt and press Tab: a panel shows every
window of every application, most recently used first; more Tabs, the arrow keys or a search move
the selection, and releasing Alt raises the chosen window. Velmora runs in the background with a
tray icon; starting it again while it runs opens its settings window.

Options:
  --platform x11|wayland
                 the desktop to run on; by default Wayland when WAYLAND_DISPLAY is set and
                 the compositor offers the wlroots window list and overlay protocols, else X11
  -h, --help     show this help and exit
  --version      show the version and exit
  --trigger next|previous|same-app
                 tell the running Velmora that the switching keys were pressed (with Shift
                 for previous; the same-application key for same-app), for a Wayland
                 compositor's key binding, and exit; status 1 when no instance answered

Environment:
  DISPLAY                    the X display to run on
  WAYLAND_DISPLAY            the Wayland compositor to run on
  SWAYSOCK                   sway's IPC socket: processes, geometry and workspaces of windows
  VELMORA_LOG=1              write the debug log to standard error
  VELMORA_SHOW_SETTINGS=1    open the settings window at start-up
  VELMORA_PIN_PANEL=1        open the switcher shortly after start-up and keep it open
  VELMORA_SOLID_PANEL=1      draw the switcher panel solid, never translucent
  VELMORA_FORCE_SCK=1        read window images directly, without Composite pixmaps
  XDG_CONFIG_HOME            settings and the autostart entry (default ~/.config)
  XDG_STATE_HOME             the window manager's switching keys while Velmora holds them
                             (default ~/.local/state)
  XDG_RUNTIME_DIR            the single-instance lock and socket
  XDG_DATA_HOME, XDG_DATA_DIRS
                             application entries and icons
  XDG_CONFIG_DIRS, XDG_CURRENT_DESKTOP
                             the desktop whose own switching keys Velmora turns off
  LANGUAGE, LC_ALL, LC_MESSAGES, LANG
                             the language of the interface

Files:
  $XDG_CONFIG_HOME/Velmora/Velmora.conf       settings
  $XDG_CONFIG_HOME/Velmora/Updates.conf       update checks
  $XDG_CONFIG_HOME/autostart/velmora.desktop  start at login ("Open at login" in the settings)
  $XDG_STATE_HOME/velmora/                    the switching keys to give back to the window manager
  $XDG_RUNTIME_DIR/velmora/instance.socket    reaches the running instance
                                              (/tmp/velmora-UID/ without XDG_RUNTIME_DIR)

Logs: Velmora keeps no log file. With VELMORA_LOG=1 it writes its debug log to standard error,
which a desktop session usually sends to the journal or to ~/.xsession-errors.
)";
}

} // namespace velmora::CommandLine
