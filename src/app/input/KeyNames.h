// The labels of keys as the user sees them, from their virtual key codes.
#pragma once

#include "core/Localization.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

class KeyboardLayout;

namespace KeyNames {

// The label of a key: its special name in the installed wording (KeyWords); for the key above Tab a backtick
// (with the won sign in Korean); else what it types in the current layout, in upper case; else "Key " and the
// code. Never empty. A null layout types nothing.
std::string name(std::uint16_t keyCode, AppLanguage language, KeyboardLayout* layout);
// The same with the installed platform's keyboard layout.
std::string name(std::uint16_t keyCode, AppLanguage language);

// Escape, Return and keypad Enter end or cancel a switch, so they cannot start one.
bool canBeTrigger(std::uint16_t keyCode);

} // namespace KeyNames

} // namespace velmora
