// Switching the window manager's own window-switching bindings off and back on.
// The user's values are kept in a state file before anything changes.
#include "platform/x11/WindowManagerBindings.h"

#include "platform/x11/Command.h"
#include "platform/x11/GSettingsKeys.h"
#include "platform/x11/KGlobalAccelShortcuts.h"
#include "platform/x11/OpenboxKeybinds.h"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::x11 {

using nlohmann::json;

namespace {

constexpr const char* gnomeSchema = "org.gnome.desktop.wm.keybindings";
// As GIO prints an empty list of key names.
constexpr const char* gnomeSwitchedOff = "@as []";
constexpr const char* xfceChannel = "xfce4-keyboard-shortcuts";
constexpr std::string_view xfceCustomPrefix = "/xfwm4/custom/";
// Names no action of xfwm4's.
constexpr const char* xfceSwitchedOff = "";

bool isHotKey(std::int32_t hotKey) {
    return hotKey == 1 || hotKey == 2 || hotKey == 6;
}

std::vector<std::string> gnomeKeys(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return {"switch-applications", "switch-windows"};
    case 2:
        return {"switch-applications-backward", "switch-windows-backward"};
    case 6:
        return {"switch-group", "switch-group-backward"};
    }
    return {};
}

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

std::vector<std::string> openboxActions(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return {"NextWindow"};
    case 2:
        return {"PreviousWindow"};
    }
    return {};
}

std::vector<std::string> kwinActions(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return {"Walk Through Windows"};
    case 2:
        return {"Walk Through Windows (Reverse)"};
    case 6:
        return {"Walk Through Windows of Current Application",
            "Walk Through Windows of Current Application (Reverse)"};
    }
    return {};
}

KGlobalAccelShortcuts::ActionId kwinAction(const std::string& action) {
    return {"kwin", "KWin", action, action};
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Written to a temporary file and renamed over the old one, so that a crash leaves either.
bool writeFile(const std::filesystem::path& path, const std::string& contents) {
    // Through a symbolic link to its target, so that the link (a dotfiles repository's) stays.
    std::error_code error;
    const bool isLink = std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
    const std::filesystem::path target = isLink ? std::filesystem::canonical(path, error) : path;
    if (error && isLink)
        return false;
    std::filesystem::create_directories(target.parent_path(), error);
    QSaveFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(contents.data(), qint64(contents.size()));
    return file.commit() && readFile(target) == contents;
}

// Held while the state file and the bindings change: the application and a watchdog (of this run
// or of an earlier one) must not interleave their reads and writes. Waits a bounded time, since
// the other holder's commands have deadlines.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& path) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        m_descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_descriptor >= 0 && flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
                close(m_descriptor);
                m_descriptor = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~StateLock() {
        if (m_descriptor >= 0)
            close(m_descriptor);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    bool isHeld() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

json readState(const std::filesystem::path& path) {
    const std::optional<std::string> contents = readFile(path);
    json state = contents ? json::parse(*contents, nullptr, false) : json::object();
    return state.is_object() ? state : json::object();
}

bool isEmpty(const json& state) {
    return std::all_of(state.begin(), state.end(), [](const json& section) { return section.empty(); });
}

bool writeState(const std::filesystem::path& path, const json& state) {
    if (isEmpty(state)) {
        std::error_code error;
        std::filesystem::remove(path, error);
        return !error;
    }
    return writeFile(path, state.dump(2) + "\n");
}

// The section of the state file that holds a desktop's records.
const char* sectionOf(Desktop desktop) {
    switch (desktop) {
    case Desktop::gnome:
        return "gsettings";
    case Desktop::xfce:
        return "xfconf";
    case Desktop::openbox:
        return "openbox";
    case Desktop::kde:
        return "kglobalaccel";
    }
    return "";
}

bool hasRecords(const json& state, const std::string& section, std::int32_t hotKey) {
    if (section == "openbox") {
        const json openbox = state.value("openbox", json::object());
        return openbox.value("removed", json::object()).contains(std::to_string(hotKey));
    }
    const json records = state.value(section, json::array());
    return records.is_array() && std::any_of(records.begin(), records.end(), [&](const json& record) {
        return record.is_object() && record.value("hotKey", 0) == hotKey;
    });
}

bool hasRecords(const json& state, std::int32_t hotKey) {
    for (const char* section : {"gsettings", "xfconf", "openbox", "kglobalaccel"})
        if (hasRecords(state, section, hotKey))
            return true;
    return false;
}

void reconfigureOpenbox(const WindowManagerBindings& bindings) {
    // Openbox may not run here (restoring from another desktop); its next start reads the file.
    if (bindings.reconfigureOpenbox)
        bindings.reconfigureOpenbox();
    else
        runCommand({"openbox", "--reconfigure"});
}

// The records are saved before anything is switched off, so that a crash in between leaves a
// record to restore from; every record is then switched off even when one fails.
template<typename SwitchOff>
std::int32_t recordThenSwitchOff(json& state, const std::filesystem::path& stateFile, const char* sectionName,
    const json& records, SwitchOff switchOff) {
    json& section = state[sectionName];
    if (!section.is_array())
        section = json::array();
    section.insert(section.end(), records.begin(), records.end());
    if (!writeState(stateFile, state))
        return -1;
    bool isDone = true;
    for (const json& record : records)
        isDone = switchOff(record) && isDone;
    return isDone ? 0 : -1;
}

std::int32_t disableGnome(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
    json records = json::array();
    bool isKnown = false;
    for (const std::string& key : gnomeKeys(hotKey)) {
        const auto value = GSettingsKeys::userValue(gnomeSchema, key);
        isKnown = isKnown || value;
        // Off already (the user's choice, or left so by a restore that never reached dconf): never
        // recorded as a value to come back to.
        if (value && value->text != gnomeSwitchedOff)
            records.push_back(
                {{"hotKey", hotKey}, {"key", key}, {"value", value->text ? json(*value->text) : json()}});
    }
    if (records.empty())
        return isKnown ? 0 : -1;
    return recordThenSwitchOff(state, stateFile, "gsettings", records, [](const json& record) {
        return GSettingsKeys::setUserValue(gnomeSchema, record["key"].get<std::string>(), gnomeSwitchedOff);
    });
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

std::int32_t disableXfce(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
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
    return recordThenSwitchOff(state, stateFile, "xfconf", records, [](const json& record) {
        return setXfconfValue(record["property"].get<std::string>(), xfceSwitchedOff);
    });
}

// Back to the system's default where that is the user's value, else the value itself.
bool restoreXfconfValue(const std::string& property, const std::string& value) {
    const auto reset = runCommand({"xfconf-query", "-c", xfceChannel, "-p", property, "-r"});
    if (reset && reset->exitStatus == 0 && xfconfValue(property) == value)
        return true;
    return setXfconfValue(property, value);
}

std::int32_t disableKde(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
    json records = json::array();
    bool isKnown = false;
    for (const std::string& action : kwinActions(hotKey)) {
        const auto keys = KGlobalAccelShortcuts::keys(kwinAction(action));
        isKnown = isKnown || keys;
        // Off already: the user's choice, or left so by a restore that never reached kglobalaccel.
        if (keys && !KGlobalAccelShortcuts::isOff(*keys))
            records.push_back({{"hotKey", hotKey}, {"action", action}, {"keys", *keys}});
    }
    if (records.empty())
        return isKnown ? 0 : -1;
    return recordThenSwitchOff(state, stateFile, "kglobalaccel", records, [](const json& record) {
        return KGlobalAccelShortcuts::setKeys(kwinAction(record["action"].get<std::string>()), {});
    });
}

bool restoreKde(const json& record) {
    const KGlobalAccelShortcuts::ActionId action = kwinAction(record.value("action", std::string()));
    const json saved = record.value("keys", json());
    if (!saved.is_array())
        return false;
    KGlobalAccelShortcuts::Keys keys;
    for (const json& sequence : saved) {
        const bool isSequence = sequence.is_array() && sequence.size() == 4
            && std::all_of(sequence.begin(), sequence.end(), [](const json& key) {
                   return key.is_number_integer() && key.get<std::int64_t>() == key.get<std::int32_t>();
               });
        if (!isSequence)
            return false;
        keys.push_back(sequence.get<KGlobalAccelShortcuts::KeySequence>());
    }
    const auto current = KGlobalAccelShortcuts::keys(action);
    if (!current)
        return false;
    // Bound again meanwhile, in the desktop's settings: the user's newer choice stays.
    if (!KGlobalAccelShortcuts::isOff(*current))
        return true;
    return KGlobalAccelShortcuts::setKeys(action, keys);
}

std::int32_t disableOpenbox(json& state, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    const std::string path = bindings.openboxConfig.string();
    json& record = state["openbox"];
    if (!record.is_null() && record.value("path", std::string()) != path)
        return -1;
    const std::optional<std::string> current = readFile(path);
    const std::optional<std::string> source = current ? current : readFile(bindings.openboxSystemConfig);
    if (!source)
        return -1;
    const OpenboxKeybinds::Removal removal = OpenboxKeybinds::remove(*source, openboxActions(hotKey));
    if (removal.keybinds.empty()) {
        if (record.is_null())
            state.erase("openbox");
        return 0;
    }
    if (record.is_null()) {
        // The file as the user had it (null: none, Openbox read the system's) and the text the
        // removals start from.
        record = {{"path", path}, {"original", current ? json(*current) : json()}, {"source", *source},
            {"removed", json::object()}};
    }
    record["written"] = removal.text;
    record["removed"][std::to_string(hotKey)] = removal.keybinds;
    if (!writeState(bindings.stateFile, state))
        return -1;
    if (!writeFile(path, removal.text)) {
        record["removed"].erase(std::to_string(hotKey));
        if (record["removed"].empty())
            state.erase("openbox");
        writeState(bindings.stateFile, state);
        return -1;
    }
    reconfigureOpenbox(bindings);
    return 0;
}

bool restoreOpenbox(json& record, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    const std::filesystem::path path = record.value("path", std::string());
    const std::string key = std::to_string(hotKey);
    const std::vector<std::string> keybinds = record["removed"][key].get<std::vector<std::string>>();
    std::vector<std::string> stillOff;
    for (const auto& [otherKey, removed] : record["removed"].items()) {
        if (otherKey != key) {
            const std::vector<std::string> actions = openboxActions(std::atoi(otherKey.c_str()));
            stillOff.insert(stillOff.end(), actions.begin(), actions.end());
        }
    }
    const std::optional<std::string> current = readFile(path);
    bool isDone = true;
    if (current && record["written"].is_string() && *current == record["written"].get<std::string>()) {
        // The file is as Velmora left it: back to the user's own text, less what stays off.
        if (stillOff.empty() && record["original"].is_null()) {
            std::error_code error;
            isDone = std::filesystem::remove(path, error) && !error;
        } else {
            const std::string text = stillOff.empty()
                ? record["original"].get<std::string>()
                : OpenboxKeybinds::remove(record["source"].get<std::string>(), stillOff).text;
            isDone = writeFile(path, text);
            record["written"] = text;
        }
    } else if (current && !OpenboxKeybinds::remove(*current, openboxActions(hotKey)).keybinds.empty()) {
        // Bound again already (by the user, or by a restore that ended before its record did).
        record["written"] = nullptr;
    } else if (current) {
        // The user has edited the file meanwhile: keep the edits and add the bindings back, once
        // the file has a place for them again.
        const std::optional<std::string> text = OpenboxKeybinds::reinsert(*current, keybinds);
        isDone = text && writeFile(path, *text);
        if (isDone)
            record["written"] = nullptr;
    }
    if (!isDone)
        return false;
    record["removed"].erase(key);
    reconfigureOpenbox(bindings);
    return true;
}

// Erases the section's records of the hot key that `restore` brings back; false if any failed.
template<typename Restore>
bool restoreRecords(json& state, const char* section, std::int32_t hotKey, Restore restore) {
    if (!state.contains(section))
        return true;
    bool isDone = true;
    json kept = json::array();
    for (const json& record : state[section]) {
        if (record.value("hotKey", 0) != hotKey)
            kept.push_back(record);
        else if (!restore(record)) {
            kept.push_back(record);
            isDone = false;
        }
    }
    state[section] = kept;
    return isDone;
}

std::filesystem::path userDirectory(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallbackUnderHome;
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(
        lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

std::optional<Desktop> recogniseDesktop(std::string_view windowManagerName, std::string_view currentDesktop) {
    // Whole names only: forks that keep their parent's name inside their own ("Mutter (Muffin)",
    // "Metacity (Marco)") read their bindings from settings of their own.
    const std::string name = lowercase(windowManagerName);
    if (name == "openbox")
        return Desktop::openbox;
    if (name == "xfwm4")
        return Desktop::xfce;
    if (name == "kwin")
        return Desktop::kde;
    for (const char* gnomeManager : {"gnome shell", "mutter", "metacity", "mutter (budgie)"})
        if (name == gnomeManager)
            return Desktop::gnome;
    if (!name.empty())
        return std::nullopt;
    std::istringstream desktops(lowercase(currentDesktop));
    for (std::string desktop; std::getline(desktops, desktop, ':');) {
        if (desktop == "gnome")
            return Desktop::gnome;
        if (desktop == "xfce")
            return Desktop::xfce;
        if (desktop == "lxde" || desktop == "openbox")
            return Desktop::openbox;
        if (desktop == "kde")
            return Desktop::kde;
    }
    return std::nullopt;
}

std::int32_t WindowManagerBindings::disable(std::int32_t hotKey) const {
    if (!isHotKey(hotKey) || !desktop)
        return -1;
    const StateLock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = readState(stateFile);
    // Records of another desktop (left by a run there whose restore failed) do not switch this
    // one's bindings off.
    if (hasRecords(state, sectionOf(*desktop), hotKey))
        return 0;
    switch (*desktop) {
    case Desktop::gnome:
        return disableGnome(state, stateFile, hotKey);
    case Desktop::xfce:
        return disableXfce(state, stateFile, hotKey);
    case Desktop::openbox:
        return disableOpenbox(state, *this, hotKey);
    case Desktop::kde:
        return disableKde(state, stateFile, hotKey);
    }
    return -1;
}

std::int32_t WindowManagerBindings::restore(std::int32_t hotKey) const {
    if (!isHotKey(hotKey))
        return -1;
    const StateLock lock(lockFile());
    if (!lock.isHeld())
        return -1;
    json state = readState(stateFile);
    if (!hasRecords(state, hotKey))
        return 0;
    bool isDone = restoreRecords(state, "gsettings", hotKey, [](const json& record) {
        const json& value = record["value"];
        return GSettingsKeys::setUserValue(gnomeSchema, record.value("key", std::string()),
            value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
    });
    isDone = restoreRecords(state, "xfconf", hotKey, [](const json& record) {
        return restoreXfconfValue(
            record.value("property", std::string()), record.value("value", std::string()));
    }) && isDone;
    isDone = restoreRecords(state, "kglobalaccel", hotKey, restoreKde) && isDone;
    if (state.contains("openbox") && state["openbox"]["removed"].contains(std::to_string(hotKey))) {
        isDone = restoreOpenbox(state["openbox"], *this, hotKey) && isDone;
        if (state["openbox"]["removed"].empty())
            state.erase("openbox");
    }
    return writeState(stateFile, state) && isDone ? 0 : -1;
}

bool WindowManagerBindings::hasSwitchedOff() const {
    const StateLock lock(lockFile());
    return !isEmpty(readState(stateFile));
}

bool WindowManagerBindings::isSwitchedOff(std::int32_t hotKey) const {
    const StateLock lock(lockFile());
    return hasRecords(readState(stateFile), hotKey);
}

WindowManagerBindings WindowManagerBindings::forUser(
    std::optional<Desktop> desktop, const std::optional<std::filesystem::path>& openboxConfigFile) {
    WindowManagerBindings bindings;
    bindings.desktop = desktop;
    bindings.stateFile
        = userDirectory("XDG_STATE_HOME", ".local/state") / "velmora" / "window-manager-bindings.json";
    bindings.openboxConfig
        = openboxConfigFile.value_or(userDirectory("XDG_CONFIG_HOME", ".config") / "openbox" / "rc.xml");
    const char* configDirectories = std::getenv("XDG_CONFIG_DIRS");
    std::istringstream directories(
        configDirectories && configDirectories[0] ? configDirectories : "/etc/xdg");
    bindings.openboxSystemConfig = "/etc/xdg/openbox/rc.xml";
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / "openbox" / "rc.xml";
        std::error_code error;
        if (directory.starts_with('/') && std::filesystem::exists(candidate, error)) {
            bindings.openboxSystemConfig = candidate;
            break;
        }
    }
    return bindings;
}

} // namespace velmora::x11
