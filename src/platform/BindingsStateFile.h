// The state file of the window manager's switching bindings: what Velmora switched off and the
// user's values before, and the lock under which it and the bindings change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::BindingsStateFile {

using nlohmann::json;

// The hot keys that have records: 1 switching forwards, 2 backwards, 6 within one application.
bool isHotKey(std::int32_t hotKey);

// The file's text as a state: an object whose sections hold records of the shapes the desktops
// write (each field of its type, each hot key one of isHotKey's). Absent for anything else, so
// that no read of a record can fail later. Sections it does not know are kept as they are.
std::optional<json> parse(std::string_view text);

// The state in the file; empty when there is none. A file that parse() cannot read is renamed
// beside it (name.unreadable, then name.unreadable-2, ...) for the user to look at, and reported
// on standard error: its bindings cannot be restored from it, and must not stop the rest.
json read(const std::filesystem::path& path);

// Removes the file when no section holds anything.
bool write(const std::filesystem::path& path, const json& state);

// True when no section holds a record.
bool isEmpty(const json& state);

// True when the section (an array of records with a "hotKey") holds one of the hot key.
bool hasRecords(const json& state, const std::string& section, std::int32_t hotKey);

// The file's bytes; absent when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Written to a temporary file and renamed over the old one, so that a crash leaves either; a
// symbolic link stays and its target is written. True once the file reads back as written.
bool writeFile(const std::filesystem::path& path, const std::string& contents);

// Held while the state file and the bindings change: the application and a watchdog (of this run
// or of an earlier one) must not interleave their reads and writes. Waits a bounded time, since
// the other holder's commands have deadlines.
class Lock {
public:
    explicit Lock(const std::filesystem::path& path);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool isHeld() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

// The records are saved before anything is switched off, so that a crash in between leaves a
// record to restore from; every record is then switched off even when one fails. 0 on success.
template<typename SwitchOff>
std::int32_t recordThenSwitchOff(json& state, const std::filesystem::path& stateFile, const char* sectionName,
    const json& records, SwitchOff switchOff) {
    json& section = state[sectionName];
    if (!section.is_array())
        section = json::array();
    section.insert(section.end(), records.begin(), records.end());
    if (!write(stateFile, state))
        return -1;
    bool isDone = true;
    for (const json& record : records)
        isDone = switchOff(record) && isDone;
    return isDone ? 0 : -1;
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

} // namespace velmora::BindingsStateFile
