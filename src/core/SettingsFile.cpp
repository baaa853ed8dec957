// Writes settings as a sorted, indented JSON document and reads them back against a schema.
#include "core/SettingsFile.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmora {

namespace {

using nlohmann::json;

constexpr std::string_view appName = "Velmora";
constexpr int formatVersion = 1;

// A settings file needs three levels. The parser copes with any depth, but each level costs it
// about 140 bytes of bookkeeping for 2 bytes of input, so an absurdly nested file of a few
// megabytes could exhaust memory; such files are refused before parsing.
constexpr int maxNesting = 64;

bool nestingWithin(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<SettingValue> validate(const json& value, const SettingKinds::Int& kind) {
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        // 48.0 is 48, 48.5 is no key code. Values outside the 64-bit range (and infinities) are
        // refused before the conversion, which would be undefined for them.
        const double d = value.get<double>();
        if (!(d >= -0x1p63 && d < 0x1p63))
            return std::nullopt;
        n = static_cast<std::int64_t>(d);
        if (static_cast<double>(n) != d)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (n < kind.lowerBound || n > kind.upperBound)
        return std::nullopt;
    return SettingValue {n};
}

std::optional<SettingValue> validate(const json& value, const SettingKinds::String& kind) {
    if (!value.is_string())
        return std::nullopt;
    auto text = value.get<std::string>();
    if (kind.allowed && std::find(kind.allowed->begin(), kind.allowed->end(), text) == kind.allowed->end())
        return std::nullopt;
    return SettingValue {std::move(text)};
}

std::optional<SettingValue> validate(const json& value, const SettingKinds::Bool&) {
    if (!value.is_boolean())
        return std::nullopt;
    return SettingValue {value.get<bool>()};
}

std::optional<SettingValue> validate(const json& value, const SettingKinds::Strings&) {
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const json& element : value) {
        if (!element.is_string())
            return std::nullopt;
        list.push_back(element.get<std::string>());
    }
    return SettingValue {std::move(list)};
}

json parse(std::string_view data) {
    if (!nestingWithin(data, maxNesting))
        return json(json::value_t::discarded);
    return json::parse(data, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

} // namespace

std::string SettingsFile::encode(const Settings& settings) {
    try {
        json values = json::object();
        for (const auto& [key, value] : settings)
            values[key] = std::visit([](const auto& v) { return json(v); }, value);
        json document = json::object();
        document["app"] = appName;
        document["format"] = formatVersion;
        document["settings"] = std::move(values);
        // Objects keep their members sorted by key, so the output is sorted.
        std::string bytes = document.dump(4, ' ', false, json::error_handler_t::strict);
        bytes += '\n';
        return bytes;
    } catch (const std::exception&) {
        return {};
    }
}

SettingsFile::DecodeResult SettingsFile::decode(std::string_view data, const Schema& schema) {
    try {
        const json document = parse(data);
        if (document.is_discarded() || !document.is_object())
            return ReadError::notASettingsFile;
        const auto app = document.find("app");
        if (app == document.end() || !app->is_string() || app->get_ref<const std::string&>() != appName)
            return ReadError::notASettingsFile;
        const auto values = document.find("settings");
        if (values == document.end() || !values->is_object())
            return ReadError::notASettingsFile;

        Settings settings;
        for (const auto& [key, kind] : schema) {
            const auto value = values->find(key);
            if (value == values->end())
                continue;
            auto valid = std::visit([&](const auto& k) { return validate(*value, k); }, kind);
            if (valid)
                settings.emplace(key, std::move(*valid));
        }
        return settings;
    } catch (const std::exception&) {
        // Only memory exhaustion on enormous input gets here; the parser reports syntax errors
        // without throwing.
        return ReadError::notASettingsFile;
    }
}

} // namespace velmora
