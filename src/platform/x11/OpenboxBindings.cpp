// Openbox's NextWindow and PreviousWindow keybinds out of its rc.xml and back.
#include "platform/x11/OpenboxBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/Command.h"
#include "platform/x11/OpenboxKeybinds.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::x11::OpenboxBindings {

using BindingsStateFile::readFile;
using BindingsStateFile::writeFile;
using nlohmann::json;

namespace {

std::vector<std::string> openboxActions(std::int32_t hotKey) {
    switch (hotKey) {
    case 1:
        return {"NextWindow"};
    case 2:
        return {"PreviousWindow"};
    }
    return {};
}

void reconfigureOpenbox(const WindowManagerBindings& bindings) {
    // Openbox may not run here (restoring from another desktop); its next start reads the file.
    if (bindings.reconfigureOpenbox)
        bindings.reconfigureOpenbox();
    else
        runCommand({"openbox", "--reconfigure"});
}

// The state file's reading has checked the record's fields and their kinds.
bool restoreRecord(json& record, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    const std::filesystem::path path = record["path"].get<std::string>();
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

} // namespace

bool hasRecords(const json& state, std::int32_t hotKey) {
    const auto record = state.find("openbox");
    return record != state.end() && record->is_object() && record->contains("removed")
        && (*record)["removed"].is_object() && (*record)["removed"].contains(std::to_string(hotKey));
}

std::int32_t disable(json& state, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    const std::string path = bindings.openboxConfig.string();
    json& record = state["openbox"];
    if (!record.is_null() && record["path"] != path)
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
    if (!BindingsStateFile::write(bindings.stateFile, state))
        return -1;
    if (!writeFile(path, removal.text)) {
        record["removed"].erase(std::to_string(hotKey));
        if (record["removed"].empty())
            state.erase("openbox");
        BindingsStateFile::write(bindings.stateFile, state);
        return -1;
    }
    reconfigureOpenbox(bindings);
    return 0;
}

bool restore(json& state, const WindowManagerBindings& bindings, std::int32_t hotKey) {
    if (!hasRecords(state, hotKey))
        return true;
    const bool isDone = restoreRecord(state["openbox"], bindings, hotKey);
    if (state["openbox"]["removed"].empty())
        state.erase("openbox");
    return isDone;
}

} // namespace velmora::x11::OpenboxBindings
