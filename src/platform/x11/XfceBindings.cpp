// xfwm4's window-switching shortcuts (xfconf's xfce4-keyboard-shortcuts channel) off and back.
#include "platform/x11/XfceBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/Command.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::x11::XfceBindings {

using nlohmann::json;

namespace {

constexpr const char* section = "xfconf";
constexpr const char* xfceChannel = "xfce4-keyboard-shortcuts";
constexpr std::string_view xfceCustomPrefix = "/xfwm4/custom/";
// Names no action of xfwm4's.
constexpr const char* xfceSwitchedOff = "";

std::vector<std::string> xfceActions(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return {"cycle_windows_key", "switch_application_key"};
    case 2:
        return {"cycle_reverse_windows_key"};
    case 6:
        return {"switch_window_key"};
    }
    return {};
}

std::optional<std::string> xfconfValue(const std::string& property) {
    const auto result = runCommand({"xfconf-query", "-c", xfceChannel, "-p", property});
    if (!result || result->exitStatus != 0)
        return std::nullopt;
    return result->output.substr(0, result->output.find('\n'));
}

// Written, and read back from xfconfd.
bool setXfconfValue(const std::string& property, const std::string& value) {
    const auto result
        = runCommand({"xfconf-query", "-c", xfceChannel, "-p", property, "-n", "-t", "string", "-s", value});
    return result && result->exitStatus == 0 && xfconfValue(property) == value;
}

// A running xfwm4 lets go of a shortcut whose value is reset, and does not let go of one whose
// value becomes one that names no action: reset first, then that value, which stays over the
// system's default.
bool switchOffXfconfValue(const std::string& property) {
    runCommand({"xfconf-query", "-c", xfceChannel, "-p", property, "-r"});
    return setXfconfValue(property, xfceSwitchedOff);
}

// Back to the system's default where that is the user's value, else the value itself. A running
// xfwm4 takes a shortcut back only from a value set (a reset would take it away again), so then
// the value is set even where it is the system's default.
bool restoreXfconfValue(const std::string& property, const std::string& value, bool isXfwm4Running) {
    if (isXfwm4Running)
        return setXfconfValue(property, value);
    const auto reset = runCommand({"xfconf-query", "-c", xfceChannel, "-p", property, "-r"});
    if (reset && reset->exitStatus == 0 && xfconfValue(property) == value)
        return true;
    return setXfconfValue(property, value);
}

} // namespace

std::int32_t disable(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
    const auto listing = runCommand({"xfconf-query", "-c", xfceChannel, "-l", "-v"});
    if (!listing || listing->exitStatus != 0)
        return -1;
    const std::vector<std::string> actions = xfceActions(hotKey);
    json records = json::array();
    std::istringstream lines(listing->output);
    for (std::string line; std::getline(lines, line);) {
        const auto nameEnd = line.find_first_of(" \t");
        if (nameEnd == std::string::npos || !line.starts_with(xfceCustomPrefix))
            continue;
        const auto valueStart = line.find_first_not_of(" \t", nameEnd);
        const std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
        if (std::find(actions.begin(), actions.end(), value) != actions.end())
            records.push_back({{"hotKey", hotKey}, {"property", line.substr(0, nameEnd)}, {"value", value}});
    }
    if (records.empty())
        return 0;
    // Reset (-r) would bring back the system's default, which binds the same keys on a stock
    // install: the user's value becomes one that names no action.
    return BindingsStateFile::recordThenSwitchOff(state, stateFile, section, records,
        [](const json& record) { return switchOffXfconfValue(record["property"].get<std::string>()); });
}

bool restore(json& state, std::int32_t hotKey, bool isXfwm4Running) {
    return BindingsStateFile::restoreRecords(state, section, hotKey, [&](const json& record) {
        return restoreXfconfValue(
            record["property"].get<std::string>(), record["value"].get<std::string>(), isXfwm4Running);
    });
}

} // namespace velmora::x11::XfceBindings
