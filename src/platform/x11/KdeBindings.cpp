// KWin's window-switching shortcuts (kglobalaccel's "kwin" component) off and back.
#include "platform/x11/KdeBindings.h"

#include "platform/BindingsStateFile.h"
#include "platform/x11/KGlobalAccelShortcuts.h"

#include <string>
#include <vector>

namespace velmora::x11::KdeBindings {

using nlohmann::json;

namespace {

constexpr const char* section = "kglobalaccel";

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

// The record's keys are four 32-bit numbers each, as the state file's reading has checked.
bool restoreRecord(const json& record) {
    const KGlobalAccelShortcuts::ActionId action = kwinAction(record["action"].get<std::string>());
    const auto keys = record["keys"].get<KGlobalAccelShortcuts::Keys>();
    const auto current = KGlobalAccelShortcuts::keys(action);
    if (!current)
        return false;
    // Bound again meanwhile, in the desktop's settings: the user's newer choice stays.
    if (!KGlobalAccelShortcuts::isOff(*current))
        return true;
    return KGlobalAccelShortcuts::setKeys(action, keys);
}

} // namespace

std::int32_t disable(json& state, const std::filesystem::path& stateFile, std::int32_t hotKey) {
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
    return BindingsStateFile::recordThenSwitchOff(state, stateFile, section, records, [](const json& record) {
        return KGlobalAccelShortcuts::setKeys(kwinAction(record["action"].get<std::string>()), {});
    });
}

bool restore(json& state, std::int32_t hotKey) {
    return BindingsStateFile::restoreRecords(state, section, hotKey, restoreRecord);
}

} // namespace velmora::x11::KdeBindings
