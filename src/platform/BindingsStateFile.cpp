// The state file of the switching bindings, read so that no record of it can be misread later.
#include "platform/BindingsStateFile.h"

#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace velmora::BindingsStateFile {

namespace {

using Check = std::function<bool(const json&)>;

bool isString(const json& value) {
    return value.is_string();
}

bool isStringOrNull(const json& value) {
    return value.is_string() || value.is_null();
}

// The 64-bit and 32-bit readings must agree, because narrowing alone could turn a wrong number
// into a valid one: 4294967297 is 2^32 + 1, reads as 1 in 32 bits and would pass isHotKey.
bool isHotKeyValue(const json& value) {
    return value.is_number_integer() && value.get<std::int64_t>() == value.get<std::int32_t>()
        && isHotKey(value.get<std::int32_t>());
}

// An object with each of the fields, of the field's kind; other fields are let be.
bool hasFields(const json& record, std::initializer_list<std::pair<const char*, Check>> fields) {
    // A missing field fails just like one of the wrong kind, so fields that may be absent are left
    // out of the list and tested apart by the caller, as "schema" is.
    return record.is_object() && std::all_of(fields.begin(), fields.end(), [&](const auto& field) {
        const auto found = record.find(field.first);
        return found != record.end() && field.second(*found);
    });
}

// An empty array passes, as restoreRecords leaves one behind once every record is restored.
bool isArrayOf(const json& value, const Check& check) {
    return value.is_array() && std::all_of(value.begin(), value.end(), check);
}

// Four Qt key combinations, each a 32-bit number.
bool isKeySequence(const json& sequence) {
    return sequence.is_array() && sequence.size() == 4
        && std::all_of(sequence.begin(), sequence.end(), [](const json& key) {
               return key.is_number_integer() && key.get<std::int64_t>() == key.get<std::int32_t>();
           });
}

// The object's keys are hot key numbers written as text, each with an array of strings: {"1":
// ["a"]} passes, {"3": []} does not.
bool isRemoved(const json& removed) {
    if (!removed.is_object())
        return false;
    for (const auto& [hotKey, keybinds] : removed.items()) {
        // At most two characters, all digits, so that std::stoi below can neither throw on text
        // nor overflow; "12" gets through here and is then refused by isHotKey.
        const bool isNumber = !hotKey.empty() && hotKey.size() < 3
            && std::all_of(hotKey.begin(), hotKey.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!isNumber || !isHotKey(std::stoi(hotKey)) || !isArrayOf(keybinds, isString))
            return false;
    }
    return true;
}

// Picks the shape by section name. "openbox" is a single object where the other known sections are
// arrays of records; an unknown name passes unchecked.
bool isSection(const std::string& name, const json& section) {
    if (name == "gsettings")
        return isArrayOf(section, [](const json& record) {
            // Records of GNOME's schema from before records named theirs have none.
            return hasFields(
                       record, {{"hotKey", isHotKeyValue}, {"key", isString}, {"value", isStringOrNull}})
                && (!record.contains("schema") || record["schema"].is_string());
        });
    if (name == "files")
        return isArrayOf(section, [](const json& record) {
            const auto isBoolean = [](const json& value) { return value.is_boolean(); };
            return hasFields(record,
                       {{"hotKey", isHotKeyValue}, {"desktop", isString}, {"path", isString},
                           {"created", isBoolean}, {"source", isString}, {"appended", isString}})
                && (!record.contains("createdDirectory") || record["createdDirectory"].is_boolean());
        });
    if (name == "xfconf")
        return isArrayOf(section, [](const json& record) {
            return hasFields(
                record, {{"hotKey", isHotKeyValue}, {"property", isString}, {"value", isString}});
        });
    if (name == "kglobalaccel")
        return isArrayOf(section, [](const json& record) {
            return hasFields(record,
                {{"hotKey", isHotKeyValue}, {"action", isString},
                    {"keys", [](const json& keys) { return isArrayOf(keys, isKeySequence); }}});
        });
    if (name == "sway")
        return isArrayOf(section, [](const json& record) {
            return hasFields(record,
                {{"hotKey", isHotKeyValue}, {"combination", isString},
                    {"flags", [](const json& flags) { return isArrayOf(flags, isString); }},
                    {"command", isString}});
        });
    if (name == "swayOwn")
        return isArrayOf(section, [](const json& record) {
            const auto isModifiers = [](const json& value) {
                // The parser stores non-negative integers as unsigned, so -1 is refused by the
                // type test before the conversion could wrap it; 0 to 255 pass.
                return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xff;
            };
            return hasFields(record, {{"modifiers", isModifiers}, {"key", isString}});
        });
    if (name == "openbox")
        return hasFields(section,
            {{"path", isString}, {"original", isStringOrNull}, {"source", isString},
                {"written", isStringOrNull}, {"removed", isRemoved}});
    return true;
}

// Beside the file, under the first name that is free: an earlier one is never replaced.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path) {
    for (int number = 1; number <= 100; ++number) {
        std::filesystem::path aside = path;
        aside += number == 1 ? ".unreadable" : ".unreadable-" + std::to_string(number);
        // link() fails with EEXIST when the name is taken, where a rename would silently replace
        // that file. The old name goes only after the new one exists, so an interruption between
        // the two leaves the contents under both names, not under none.
        if (link(path.c_str(), aside.c_str()) == 0) {
            unlink(path.c_str());
            return aside;
        }
        // Only a taken name is worth another number; other errors end the search.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

bool isHotKey(std::int32_t hotKey) {
    return hotKey == 1 || hotKey == 2 || hotKey == 6;
}

std::optional<json> parse(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value, which is not an object either,
    // so the next test covers both broken text and a well-formed array or number.
    json state = json::parse(text, nullptr, false);
    if (!state.is_object())
        return std::nullopt;
    for (const auto& [name, section] : state.items())
        if (!isSection(name, section))
            return std::nullopt;
    return state;
}

json read(const std::filesystem::path& path) {
    const std::optional<std::string> contents = readFile(path);
    if (!contents)
        return json::object();
    if (std::optional<json> state = parse(*contents))
        return *state;
    const std::optional<std::filesystem::path> aside = setAside(path);
    const std::string message = "velmora: the record of the window manager's switching keys in "
        + path.string() + " cannot be read; they are not restored from it. "
        + (aside ? "It is kept as " + aside->string() : std::string("It could not be set aside")) + ".\n";
    std::fputs(message.c_str(), stderr);
    std::error_code error;
    if (!aside)
        std::filesystem::remove(path, error);
    return json::object();
}

bool isEmpty(const json& state) {
    // An empty array, an empty object and null all count as empty: {"sway": []} holds nothing, and
    // write() then removes the file instead of saving it.
    return std::all_of(state.begin(), state.end(), [](const json& section) { return section.empty(); });
}

bool write(const std::filesystem::path& path, const json& state) {
    if (isEmpty(state)) {
        std::error_code error;
        std::filesystem::remove(path, error);
        // Removing a file that does not exist sets no error, so writing an empty state twice
        // succeeds both times.
        return !error;
    }
    return writeFile(path, state.dump(2) + "\n");
}

bool hasRecords(const json& state, const std::string& section, std::int32_t hotKey) {
    const auto records = state.find(section);
    return records != state.end() && records->is_array()
        && std::any_of(records->begin(), records->end(),
            [&](const json& record) { return record.is_object() && record.value("hotKey", 0) == hotKey; });
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // An empty file gives an empty string, not an absent one, so read() passes it to parse()
    // instead of treating it as missing.
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool writeFile(const std::filesystem::path& path, const std::string& contents) {
    // Through a symbolic link to its target, so that the link (a dotfiles repository's) stays.
    std::error_code error;
    const bool isLink = std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
    const std::filesystem::path target = isLink ? std::filesystem::canonical(path, error) : path;
    // The error counts only for a link, whose target must exist for canonical() to resolve it; for
    // a plain path, a leftover error from the status query must not stop the write.
    if (error && isLink)
        return false;
    std::filesystem::create_directories(target.parent_path(), error);
    QSaveFile file(QString::fromStdString(target.string()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(contents.data(), qint64(contents.size()));
    // A failed write() above makes commit() return false, and the old file then stays. The
    // read-back has to follow commit(), since until then the target still has its old contents.
    return file.commit() && readFile(target) == contents;
}

Lock::Lock(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    // Closed on exec, because a flock belongs to the open file description: a child process that
    // inherited it would keep the lock held after this one closed its descriptor.
    m_descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A blocking flock() has no time limit, so the lock is tried every 20 ms for up to 60 seconds.
    // A lock held elsewhere or an interrupting signal means another try; other errors give up at
    // once.
    while (m_descriptor >= 0 && flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
            close(m_descriptor);
            // Makes isHeld() false, which is how the caller learns of the failure, and keeps the
            // destructor from closing the descriptor again.
            m_descriptor = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Lock::~Lock() {
    // Closing the descriptor releases the lock; the lock file itself stays for the next holder.
    if (m_descriptor >= 0)
        close(m_descriptor);
}

} // namespace velmora::BindingsStateFile
