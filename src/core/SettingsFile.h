// The settings export file: typed setting values, their schema, and the JSON document that holds them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora {

// One setting: on/off, a number (key codes, milliseconds), a choice or free text, or a list of text.
// Alternatives in this order: bool, int, string, strings.
using SettingValue = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

// What values a setting key may take.
namespace SettingKinds {

// An integral number within [lowerBound, upperBound].
struct Int {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;
    friend bool operator==(const Int&, const Int&) = default;
};

// Text; when `allowed` is present, exactly one of its elements.
struct String {
    std::optional<std::vector<std::string>> allowed;
    friend bool operator==(const String&, const String&) = default;
};

struct Bool {
    friend bool operator==(const Bool&, const Bool&) = default;
};

// A list of text, any length, order and duplicates kept.
struct Strings {
    friend bool operator==(const Strings&, const Strings&) = default;
};

} // namespace SettingKinds

using SettingKind
    = std::variant<SettingKinds::Int, SettingKinds::String, SettingKinds::Bool, SettingKinds::Strings>;

namespace SettingsFile {

using Schema = std::map<std::string, SettingKind>;
using Settings = std::map<std::string, SettingValue>;

enum class ReadError { notASettingsFile };

// Either the decoded settings or the reason the bytes were refused.
using DecodeResult = std::variant<Settings, ReadError>;

// Pretty-printed JSON with every object's members sorted by key. Values are written as given,
// without validation. Empty when the writer fails (text that is not valid UTF-8).
std::string encode(const Settings& settings);

// The settings of `schema` whose values in the document are valid for their kind; invalid or
// unknown ones are left out silently. Fails only when `data` is not a document of this format.
DecodeResult decode(std::string_view data, const Schema& schema);

} // namespace SettingsFile

} // namespace velmora
