// The command line of the velmora executable: what it asks for, and what is printed for it.
#pragma once

#include "core/KeyModel.h"
#include "platform/NativePlatform.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::CommandLine {

enum class Action {
    run,
    showHelp,
    showVersion,
    // Ask the running instance to begin a switch, for a compositor's key binding.
    trigger,
    reportUsageError,
};

struct Request {
    Action action = Action::run;
    // The first argument that is no option of velmora, for a usage error.
    std::string offendingArgument {};
    // --platform x11|wayland (or --platform=NAME); the last one given counts.
    NativeBackend platform = NativeBackend::automatic;
    // For `trigger`: which begin.
    std::optional<SwitchTrigger> trigger {};
};

// What a command line without the program name asks for. No arguments runs the application; a help
// option wins over a version option, and either over `--trigger next|previous|same-app`, which may
// be given once; --platform chooses the backend (a missing or unknown name is a usage error naming
// the option); any other argument is a usage error (`--trigger` without a valid value names
// itself). The watchdog's command line is not seen here: it is taken before.
Request parse(std::span<const std::string_view> arguments);

// What the process writes and the status it ends with, for a request that does not run the
// application.
struct Reply {
    std::string text {};
    bool toStandardError = false;
    int exitStatus = 0;
};
Reply reply(const Request& request, std::string_view version);

// The usage line and the whole help text: what velmora does, its options, the environment
// variables it reads and where it keeps its files.
std::string usage();
std::string help();

} // namespace velmora::CommandLine
