// The velmora command line: which arguments run the application, and what the others print.
#include "app/shell/CommandLine.h"

#include <gtest/gtest.h>
#include <vector>

namespace velmora {
namespace {

using CommandLine::Action;

// Feeds whole argument lists to CommandLine::parse and compares the Request that comes back, then
// hands Requests to CommandLine::reply and checks the text, the stream and the exit status. The
// parsing tests are tables whose rows are parsed independently, so a row can be added without
// touching the others, except where a test picks a row by its index. Between them the tables fix
// the precedence: a usage error beats the informational options, help beats version, and both beat
// a trigger. The last test only searches the help text for the names it has to mention.
struct Case {
    std::vector<std::string_view> arguments;
    Action action;
    // Compared in every row, not only in those that expect a usage error.
    std::string offendingArgument;
};

TEST(CommandLineTest, ArgumentsGiveTheirAction) {
    // Rows with several arguments pin the precedence. For {"--help", "--bogus"} the stranger wins
    // over the valid option before it, and for {"--bogus", "--version", "other"} the first of the
    // two strangers is the one named.
    const Case cases[] = {
        // The ordinary start.
        {{}, Action::run, ""},
        // The informational options, alone and together: help wins in either order.
        {{"--help"}, Action::showHelp, ""},
        {{"-h"}, Action::showHelp, ""},
        {{"--version"}, Action::showVersion, ""},
        {{"--version", "--help"}, Action::showHelp, ""},
        {{"-h", "--version"}, Action::showHelp, ""},
        // Anything else is a usage error naming the first stranger, even beside a valid option.
        {{"--verbose"}, Action::reportUsageError, "--verbose"},
        {{"-v"}, Action::reportUsageError, "-v"},
        {{"--help=all"}, Action::reportUsageError, "--help=all"},
        {{"--HELP"}, Action::reportUsageError, "--HELP"},
        {{"-"}, Action::reportUsageError, "-"},
        {{""}, Action::reportUsageError, ""},
        {{"file.txt"}, Action::reportUsageError, "file.txt"},
        {{"--help", "--bogus"}, Action::reportUsageError, "--bogus"},
        {{"--bogus", "--version", "other"}, Action::reportUsageError, "--bogus"},
        // A watchdog command line that is not exactly the watchdog's is no way to start the app.
        {{"--restore-native-switcher-after"}, Action::reportUsageError, "--restore-native-switcher-after"},
        {{"--restore-native-switcher-after", "12", "x"}, Action::reportUsageError,
            "--restore-native-switcher-after"},
    };
    for (const Case& c : cases) {
        // Each argument gets its own brackets so that the boundaries stay visible in a failure:
        // {"--help", "--bogus"} becomes "[--help][--bogus]".
        std::string line;
        for (const std::string_view argument : c.arguments)
            line += "[" + std::string(argument) + "]";
        // All rows share the same EXPECT lines, so without this trace a failure would not tell
        // which row it came from.
        SCOPED_TRACE(line);
        const CommandLine::Request request = CommandLine::parse(c.arguments);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.offendingArgument, c.offendingArgument);
    }
}

TEST(CommandLineTest, TriggerTakesOneBeginAndGivesWayToTheInformationalOptions) {
    struct TriggerCase {
        std::vector<std::string_view> arguments;
        Action action;
        // Meaningful only in rows that do not expect a usage error; the nullopt in the error rows
        // is never compared.
        std::optional<SwitchTrigger> trigger;
        std::string offendingArgument;
    };
    // The argument after --trigger is always read as its value. So {"--trigger", "--help"} is an
    // error of --trigger and not a request for help, while in {"--trigger", "next", "--help"} the
    // value is already complete and help wins, with the trigger still recorded in the request.
    const TriggerCase cases[] = {
        {{"--trigger", "next"}, Action::trigger, SwitchTrigger::next, ""},
        {{"--trigger", "previous"}, Action::trigger, SwitchTrigger::previous, ""},
        {{"--trigger", "same-app"}, Action::trigger, SwitchTrigger::sameApp, ""},
        {{"--trigger", "next", "--help"}, Action::showHelp, SwitchTrigger::next, ""},
        {{"--version", "--trigger", "next"}, Action::showVersion, SwitchTrigger::next, ""},
        // A missing, unknown or second value is a usage error that names the option.
        {{"--trigger"}, Action::reportUsageError, std::nullopt, "--trigger"},
        {{"--trigger", "Next"}, Action::reportUsageError, std::nullopt, "--trigger"},
        {{"--trigger", "--help"}, Action::reportUsageError, std::nullopt, "--trigger"},
        {{"--trigger", "next", "--trigger", "previous"}, Action::reportUsageError, std::nullopt, "--trigger"},
        {{"--trigger", "next", "extra"}, Action::reportUsageError, std::nullopt, "extra"},
    };
    for (const TriggerCase& c : cases) {
        std::string line;
        for (const std::string_view argument : c.arguments)
            line += "[" + std::string(argument) + "]";
        SCOPED_TRACE(line);
        const CommandLine::Request request = CommandLine::parse(c.arguments);
        EXPECT_EQ(request.action, c.action);
        // After a usage error the trigger is left open: in {"--trigger", "next", "extra"} a valid
        // value comes before the stray argument, and the test does not prescribe whether it is
        // kept.
        if (c.action != Action::reportUsageError) {
            EXPECT_EQ(request.trigger, c.trigger);
        }
        EXPECT_EQ(request.offendingArgument, c.offendingArgument);
    }
    // Index 5 is the row with a lone --trigger. A row inserted above it shifts the index, and this
    // check would then reply to a different request.
    const CommandLine::Reply reply = CommandLine::reply(CommandLine::parse(cases[5].arguments), "dev");
    EXPECT_EQ(reply.exitStatus, 2);
    // Searches for the sentence instead of comparing the whole text, so the wording around it may
    // change; the full text is printed on failure.
    EXPECT_NE(reply.text.find("--trigger takes one of next, previous, same-app"), std::string::npos)
        << reply.text;
}

TEST(CommandLineTest, PlatformOptionChoosesTheBackend) {
    struct PlatformCase {
        std::vector<std::string_view> arguments;
        Action action;
        // Compared in every row, errors included, so a missing or unknown name has to leave the
        // choice at automatic.
        NativeBackend platform;
        std::string offendingArgument;
    };
    // The option has two spellings, and they report errors differently: with a separate value the
    // option alone is named, as in "--platform" for {"--platform", "Wayland"}, while the joined
    // form is named whole, as in "--platform=". Unlike --trigger, the option may be repeated.
    const PlatformCase cases[] = {
        {{}, Action::run, NativeBackend::automatic, ""},
        {{"--platform", "wayland"}, Action::run, NativeBackend::wayland, ""},
        {{"--platform=x11"}, Action::run, NativeBackend::x11, ""},
        // The last choice counts; the name is never taken for a stray argument.
        {{"--platform", "x11", "--platform", "wayland"}, Action::run, NativeBackend::wayland, ""},
        {{"--platform", "x11", "--version"}, Action::showVersion, NativeBackend::x11, ""},
        // A missing or unknown name is an error of the option.
        {{"--platform"}, Action::reportUsageError, NativeBackend::automatic, "--platform"},
        {{"--platform", "Wayland"}, Action::reportUsageError, NativeBackend::automatic, "--platform"},
        {{"--platform="}, Action::reportUsageError, NativeBackend::automatic, "--platform="},
        {{"--platform", "--help"}, Action::reportUsageError, NativeBackend::automatic, "--platform"},
    };
    for (const PlatformCase& c : cases) {
        std::string line;
        for (const std::string_view argument : c.arguments)
            line += "[" + std::string(argument) + "]";
        SCOPED_TRACE(line);
        const CommandLine::Request request = CommandLine::parse(c.arguments);
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.platform, c.platform);
        EXPECT_EQ(request.offendingArgument, c.offendingArgument);
    }
}

TEST(CommandLineTest, RepliesGoToTheirStreamWithTheirStatus) {
    // The braces fill Request in member order, action first and offendingArgument second, and
    // leave the rest at their defaults. Reordering those members would break the calls in this
    // test.
    const CommandLine::Reply version = CommandLine::reply({Action::showVersion}, "0.3.1 (27)");
    EXPECT_EQ(version.text, "velmora 0.3.1 (27)\n");
    EXPECT_FALSE(version.toStandardError);
    EXPECT_EQ(version.exitStatus, 0);

    const CommandLine::Reply help = CommandLine::reply({Action::showHelp}, "dev");
    EXPECT_FALSE(help.toStandardError);
    EXPECT_EQ(help.exitStatus, 0);
    // The help text has to begin with exactly what usage() returns, so the two cannot drift apart.
    EXPECT_TRUE(help.text.starts_with(CommandLine::usage()));

    // Two offending arguments are tried because the wording differs: "--bogus" is reported as an
    // unknown option, "notes" further down as an unexpected argument. Both end with status 2.
    const CommandLine::Reply unknown = CommandLine::reply({Action::reportUsageError, "--bogus"}, "dev");
    EXPECT_TRUE(unknown.toStandardError);
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.text.find("unknown option '--bogus'"), std::string::npos) << unknown.text;
    EXPECT_NE(unknown.text.find(CommandLine::usage()), std::string::npos);

    const CommandLine::Reply stray = CommandLine::reply({Action::reportUsageError, "notes"}, "dev");
    EXPECT_NE(stray.text.find("unexpected argument 'notes'"), std::string::npos) << stray.text;
    EXPECT_EQ(stray.exitStatus, 2);
}

TEST(CommandLineTest, HelpNamesWhatTheProgramReadsAndWrites) {
    const std::string help = CommandLine::help();
    // The names are looked for one by one in any order, so the layout of the help is free, and a
    // failure prints the name that is missing.
    for (const char* name : {"--version", "--help", "--platform", "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK",
             "VELMORA_LOG", "VELMORA_SHOW_SETTINGS", "VELMORA_PIN_PANEL", "VELMORA_SOLID_PANEL",
             "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "Velmora/Velmora.conf", "autostart/velmora.desktop",
             "instance.socket", "standard error"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

} // namespace
} // namespace velmora
