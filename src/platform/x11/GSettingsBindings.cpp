// Window-switching keys in GSettings off and back: each window manager's schema, its keys and the
// value that switches a key off for it.
#include "platform/x11/GSettingsBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/GSettingsKeys.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::x11::GSettingsBindings {

using nlohmann::json;

namespace {

constexpr const char* section = "gsettings";
// Records written before records named their schema are GNOME's.
constexpr const char* gnomeSchema = "org.gnome.desktop.wm.keybindings";

struct Schema {
    const char* id;
    // A key switched off, in GVariant text.
    const char* switchedOff;
    std::vector<std::string> keys[3]; // of hot keys 1, 2 and 6
};

const Schema* schemaOf(Desktop desktop) {
    static const Schema gnome {gnomeSchema, "@as []",
        {{"switch-applications", "switch-windows"},
            {"switch-applications-backward", "switch-windows-backward"},
            {"switch-group", "switch-group-backward"}}};
    // Metacity keeps the grabs of a key whose list becomes empty while it runs, until it restarts;
    // a list of one key that is no key it lets go of at once.
    static const Schema metacity {gnomeSchema, "['disabled']", {gnome.keys[0], gnome.keys[1], gnome.keys[2]}};
    // Marco's keys are strings, "disabled" for none.
    static const Schema marco {"org.mate.Marco.global-keybindings", "'disabled'",
        {{"switch-windows", "switch-windows-all"}, {"switch-windows-backward", "switch-windows-all-backward"},
            {"switch-group", "switch-group-backward"}}};
    static const Schema cinnamon {"org.cinnamon.desktop.keybindings.wm", "@as []",
        {{"switch-windows"}, {"switch-windows-backward"}, {"switch-group", "switch-group-backward"}}};
    switch (desktop) {
    case Desktop::gnome:
        return &gnome;
    case Desktop::metacity:
        return &metacity;
    case Desktop::mate:
        return &marco;
    case Desktop::cinnamon:
        return &cinnamon;
    default:
        return nullptr;
    }
}

const std::vector<std::string>& keysOf(const Schema& schema, std::int32_t hotKey) {
    return schema.keys[hotKey == 1 ? 0 : hotKey == 2 ? 1 : 2];
}

// Off already (the user's choice, or left so by a restore that never reached dconf): never
// recorded as a value to come back to.
bool isOff(const std::string& text) {
    for (const char* off : {"@as []", "['disabled']", "'disabled'", "['']", "''"})
        if (text == off)
            return true;
    return false;
}

std::string schemaOfRecord(const json& record) {
    return record.value("schema", std::string(gnomeSchema));
}

} // namespace

bool isKeptIn(Desktop desktop) {
    return schemaOf(desktop) != nullptr;
}

bool hasRecords(const json& state, Desktop desktop, std::int32_t hotKey) {
    const Schema* schema = schemaOf(desktop);
    const auto records = state.find(section);
    return schema && records != state.end()
        && std::any_of(records->begin(), records->end(), [&](const json& record) {
               return record["hotKey"] == hotKey && schemaOfRecord(record) == schema->id;
           });
}

std::int32_t disable(
    json& state, const std::filesystem::path& stateFile, Desktop desktop, std::int32_t hotKey) {
    const Schema* schema = schemaOf(desktop);
    if (!schema)
        return -1;
    json records = json::array();
    bool isKnown = false;
    for (const std::string& key : keysOf(*schema, hotKey)) {
        const auto value = GSettingsKeys::userValue(schema->id, key);
        isKnown = isKnown || value;
        if (value && !(value->text && isOff(*value->text)))
            records.push_back({{"hotKey", hotKey}, {"schema", schema->id}, {"key", key},
                {"value", value->text ? json(*value->text) : json()}});
    }
    if (records.empty())
        return isKnown ? 0 : -1;
    return BindingsStateFile::recordThenSwitchOff(
        state, stateFile, section, records, [&](const json& record) {
            return GSettingsKeys::setUserValue(
                schema->id, record["key"].get<std::string>(), schema->switchedOff);
        });
}

bool restore(json& state, std::int32_t hotKey) {
    return BindingsStateFile::restoreRecords(state, section, hotKey, [](const json& record) {
        const json& value = record["value"];
        return GSettingsKeys::setUserValue(schemaOfRecord(record), record["key"].get<std::string>(),
            value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
    });
}

} // namespace velmora::x11::GSettingsBindings
