// GNOME's window-switching keys (org.gnome.desktop.wm.keybindings) off and back.
#include "platform/x11/GSettingsBindings.h"

#include "platform/x11/BindingsStateFile.h"
#include "platform/x11/GSettingsKeys.h"

#include <string>
#include <vector>

namespace velmora::x11::GSettingsBindings {

using nlohmann::json;

namespace {

constexpr const char* section = "gsettings";
constexpr const char* gnomeSchema = "org.gnome.desktop.wm.keybindings";
// As GIO prints an empty list of key names.
constexpr const char* gnomeSwitchedOff = "@as []";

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

} // namespace

std::int32_t disable(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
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
    return BindingsStateFile::recordThenSwitchOff(state, stateFile, section, records, [](const json& record) {
        return GSettingsKeys::setUserValue(gnomeSchema, record["key"].get<std::string>(), gnomeSwitchedOff);
    });
}

bool restore(json& state, std::int32_t hotKey) {
    return BindingsStateFile::restoreRecords(state, section, hotKey, [](const json& record) {
        const json& value = record["value"];
        return GSettingsKeys::setUserValue(gnomeSchema, record["key"].get<std::string>(),
            value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt);
    });
}

} // namespace velmora::x11::GSettingsBindings
