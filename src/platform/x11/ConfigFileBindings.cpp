// Fluxbox's, IceWM's and i3's switching keys off and back, by marked edits of their files.
#include "platform/x11/ConfigFileBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/Command.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace velmora::x11::ConfigFileBindings {

using nlohmann::json;

namespace {

constexpr const char* section = "files";

const char* nameOf(Desktop desktop) {
    switch (desktop) {
    case Desktop::fluxbox:
        return "fluxbox";
    case Desktop::icewm:
        return "icewm";
    case Desktop::i3:
        return "i3";
    default:
        return nullptr;
    }
}

std::optional<Desktop> desktopNamed(const std::string& name) {
    for (const Desktop desktop : {Desktop::fluxbox, Desktop::icewm, Desktop::i3})
        if (name == nameOf(desktop))
            return desktop;
    return std::nullopt;
}

// Put before a line that is switched off; a comment to each of the window managers.
std::string markOf(std::int32_t hotKey) {
    return "#velmora-off-" + std::to_string(hotKey) + "# ";
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

std::vector<std::string> words(std::string_view text) {
    std::istringstream stream {std::string(text)};
    std::vector<std::string> found;
    for (std::string word; stream >> word;)
        found.push_back(word);
    return found;
}

// Each line with its end, so that joining them gives the text back.
std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto length = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

// "Mod1 Tab :NextWindow {groups}": the command's first word names the action.
bool isFluxboxSwitch(const std::string& line, std::int32_t hotKey) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#' || line[start] == '!')
        return false;
    const auto colon = line.find(':', start);
    if (colon == std::string::npos)
        return false;
    const std::vector<std::string> command = words(lowercase(line.substr(colon + 1)));
    if (command.empty())
        return false;
    // Both directions with hot key 1: its cycling goes off and on in one edit, and Fluxbox is asked
    // to read its keys again once.
    static const std::set<std::string> cycling {"nextwindow", "nextgroup", "prevwindow", "prevgroup"};
    return hotKey == 1 && cycling.contains(command[0]);
}

// The keys a bindsym binds, its modifiers resolved through the file's `set $name value` lines.
std::set<std::string> i3Keys(
    const std::string& combination, const std::map<std::string, std::string>& variables) {
    std::set<std::string> keys;
    std::istringstream parts(combination);
    for (std::string part; std::getline(parts, part, '+');) {
        const auto variable = variables.find(part);
        const std::string resolved = variable == variables.end() ? part : variable->second;
        std::istringstream inner(resolved);
        for (std::string key; std::getline(inner, key, '+');)
            keys.insert(lowercase(key));
    }
    return keys;
}

std::set<std::string> i3Switch(std::int32_t hotKey) {
    if (hotKey == 1)
        return {"mod1", "tab"};
    if (hotKey == 2)
        return {"mod1", "shift", "tab"};
    return {"mod1", "grave"};
}

// The lines for IceWM, whose preferences bind its switcher's keys (none: ""). All with hot key 1:
// IceWM reads them only as it restarts, which it is asked to do once.
const char* icewmPreferences(std::int32_t hotKey) {
    return hotKey == 1 ? "KeySysSwitchNext=\"\"\nKeySysSwitchLast=\"\"\nKeySysSwitchClass=\"\"\n" : "";
}

std::filesystem::path pathOf(const WindowManagerBindings& bindings, Desktop desktop) {
    if (desktop == Desktop::fluxbox)
        return bindings.fluxboxKeys;
    if (desktop == Desktop::icewm)
        return bindings.icewmPreferenceOverrides;
    return bindings.i3Config;
}

// The text the window manager reads while the user has no file of their own.
std::optional<std::string> systemTextOf(const WindowManagerBindings& bindings, Desktop desktop) {
    if (desktop == Desktop::icewm)
        return std::string();
    return BindingsStateFile::readFile(
        desktop == Desktop::fluxbox ? bindings.fluxboxSystemKeys : bindings.i3SystemConfig);
}

// Fluxbox reads its keys file again only when the file's change time, in whole seconds, differs
// from that of the file it read: a write within the same second must wait for the next one.
void waitForNewChangeTime(const std::filesystem::path& path) {
    struct stat status { };
    if (stat(path.c_str(), &status) != 0)
        return;
    for (int wait = 0; wait < 30 && std::time(nullptr) <= status.st_ctime; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool writeFile(Desktop desktop, const std::filesystem::path& path, const std::string& text) {
    if (desktop == Desktop::fluxbox)
        waitForNewChangeTime(path);
    return BindingsStateFile::writeFile(path, text);
}

void reload(const WindowManagerBindings& bindings, Desktop desktop) {
    if (desktop == Desktop::fluxbox && bindings.reloadFluxbox)
        bindings.reloadFluxbox();
    else if (desktop == Desktop::icewm && bindings.restartIcewm)
        bindings.restartIcewm();
    else if (desktop == Desktop::icewm)
        // IceWM reads its preferences only when it starts: it restarts itself, keeping the windows.
        runCommand({"icewm", "--restart"});
    else if (desktop == Desktop::i3)
        runCommand({"i3-msg", "reload"});
}

bool restoreRecord(const json& record, const WindowManagerBindings& bindings) {
    const std::filesystem::path path = record["path"].get<std::string>();
    const std::optional<std::string> current = BindingsStateFile::readFile(path);
    // Gone meanwhile: nothing of Velmora's is left to undo.
    if (!current)
        return true;
    const std::string text = switchOn(*current, record["hotKey"], record["appended"].get<std::string>());
    const std::optional<Desktop> desktop = desktopNamed(record["desktop"].get<std::string>());
    bool isDone = true;
    if (record["created"].get<bool>() && text == record["source"].get<std::string>()) {
        std::error_code error;
        isDone = std::filesystem::remove(path, error) && !error;
        // And the directory made for it, once empty (remove() leaves one that is not).
        if (isDone && record.value("createdDirectory", false))
            std::filesystem::remove(path.parent_path(), error);
    } else if (text != *current) {
        isDone = writeFile(desktop.value_or(Desktop::i3), path, text);
    }
    if (isDone && desktop)
        reload(bindings, *desktop);
    return isDone;
}

} // namespace

Edit switchOff(Desktop desktop, std::string_view text, std::int32_t hotKey) {
    Edit edit;
    if (desktop == Desktop::icewm) {
        if (hotKey == 1)
            edit.appended = (text.empty() || text.ends_with('\n') ? "" : "\n") + markOf(hotKey)
                + "switched off while Velmora runs\n" + icewmPreferences(hotKey);
        edit.text = std::string(text) + edit.appended;
        return edit;
    }
    std::map<std::string, std::string> variables;
    int depth = 0;
    for (const std::string& line : linesOf(text)) {
        const std::vector<std::string> tokens = words(line);
        bool isSwitch = false;
        if (desktop == Desktop::fluxbox) {
            isSwitch = isFluxboxSwitch(line, hotKey);
        } else if (!tokens.empty() && !tokens[0].starts_with('#')) {
            if (tokens[0] == "set" && tokens.size() >= 3 && tokens[1].starts_with('$'))
                variables[tokens[1]] = tokens[2];
            // Bindings of a mode ("mode "resize" { ... }") are not the default mode's.
            if (depth == 0 && tokens[0] == "bindsym") {
                const auto key = std::find_if(tokens.begin() + 1, tokens.end(),
                    [](const std::string& token) { return !token.starts_with("--"); });
                isSwitch = key != tokens.end() && i3Keys(*key, variables) == i3Switch(hotKey);
            }
            depth += int(std::count(line.begin(), line.end(), '{'))
                - int(std::count(line.begin(), line.end(), '}'));
        }
        edit.text += isSwitch ? markOf(hotKey) + line : line;
    }
    return edit;
}

std::string switchOn(std::string_view text, std::int32_t hotKey, std::string_view appended) {
    std::string result(text);
    if (!appended.empty()) {
        const auto at = result.rfind(appended);
        if (at != std::string::npos)
            result.erase(at, appended.size());
    }
    const std::string mark = markOf(hotKey);
    std::string restored;
    for (const std::string& line : linesOf(result))
        restored += line.starts_with(mark) ? line.substr(mark.size()) : line;
    return restored;
}

bool isKeptIn(Desktop desktop) {
    return nameOf(desktop) != nullptr;
}

bool hasRecords(const json& state, Desktop desktop, std::int32_t hotKey) {
    const auto records = state.find(section);
    return isKeptIn(desktop) && records != state.end()
        && std::any_of(records->begin(), records->end(), [&](const json& record) {
               return record["hotKey"] == hotKey && record["desktop"] == nameOf(desktop);
           });
}

std::int32_t disable(
    json& state, const WindowManagerBindings& bindings, Desktop desktop, std::int32_t hotKey) {
    if (!isKeptIn(desktop))
        return -1;
    const std::filesystem::path path = pathOf(bindings, desktop);
    const std::optional<std::string> current = BindingsStateFile::readFile(path);
    const std::optional<std::string> source = current ? current : systemTextOf(bindings, desktop);
    if (!source)
        return -1;
    const Edit edit = switchOff(desktop, *source, hotKey);
    if (edit.text == *source)
        return 0;
    // A file made by an earlier hot key's edit is still one the user never had.
    std::error_code error;
    json record {{"hotKey", hotKey}, {"desktop", nameOf(desktop)}, {"path", path.string()},
        {"created", !current},
        {"createdDirectory", !current && !std::filesystem::exists(path.parent_path(), error)},
        {"source", current ? "" : *source}, {"appended", edit.appended}};
    json& records = state[section];
    if (!records.is_array())
        records = json::array();
    for (const json& earlier : records)
        if (earlier["path"] == path.string() && earlier["created"].get<bool>()) {
            record["created"] = true;
            record["createdDirectory"] = earlier.value("createdDirectory", false);
            record["source"] = earlier["source"];
        }
    records.push_back(record);
    if (!BindingsStateFile::write(bindings.stateFile, state))
        return -1;
    if (!writeFile(desktop, path, edit.text)) {
        records.erase(records.end() - 1);
        BindingsStateFile::write(bindings.stateFile, state);
        return -1;
    }
    reload(bindings, desktop);
    return 0;
}

bool restore(json& state, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    return BindingsStateFile::restoreRecords(
        state, section, hotKey, [&](const json& record) { return restoreRecord(record, bindings); });
}

} // namespace velmora::x11::ConfigFileBindings
