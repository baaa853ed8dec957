// Reads and writes single GSettings keys, telling a user's own value from the schema's default.
#pragma once

#include <optional>
#include <string>

namespace velmora::x11::GSettingsKeys {

// A key's user value in GVariant text form, or absent when the user has none (the default
// applies).
struct UserValue {
    std::optional<std::string> text;
};

// Absent when the schema is not installed or has no such key.
std::optional<UserValue> userValue(const std::string& schema, const std::string& key);

// Sets the key to the GVariant text, or back to its default when the text is absent, waits until
// the change is written and reads it back. False when the key is missing, not writable, the text
// does not parse as the key's type, or the value read back is not the one written.
bool setUserValue(const std::string& schema, const std::string& key, const std::optional<std::string>& text);

} // namespace velmora::x11::GSettingsKeys
