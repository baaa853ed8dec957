// The global shortcuts that kglobalaccel keeps for the desktop's components (KDE's KWin among them),
// read and changed over the session bus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::x11::KGlobalAccelShortcuts {

// A key sequence as kglobalaccel passes it: four Qt key combinations (key | modifiers), 0 where
// the sequence is shorter.
using KeySequence = std::array<std::int32_t, 4>;
using Keys = std::vector<KeySequence>;

// Names an action as kglobalaccel does: the component's and the action's unique and friendly names.
struct ActionId {
    std::string component;
    std::string componentName;
    std::string action;
    std::string actionName;
};

// True when no sequence has a key: what switching a shortcut off leaves.
bool isOff(const Keys& keys);

// The action's keys. Absent when kglobalaccel does not run on the session bus (it is never started
// for this), does not answer in time, or has no such action.
std::optional<Keys> keys(const ActionId& action);

// Sets the action's keys and tells the component that owns it, as the desktop's shortcut settings
// do. True only when the keys read back afterwards are the ones set: kglobalaccel drops a key that
// another action holds.
bool setKeys(const ActionId& action, const Keys& keys);

} // namespace velmora::x11::KGlobalAccelShortcuts
