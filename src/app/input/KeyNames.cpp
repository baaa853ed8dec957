// The labels of keys as the user sees them, from their virtual key codes.
#include "app/input/KeyNames.h"

#include "core/KeyModel.h"
#include "platform/KeyboardLayout.h"
#include "platform/Platform.h"

#include <QString>

namespace velmora::KeyNames {

namespace {

// What the key types in the layout, without surrounding white space; absent when that is nothing.
std::optional<QString> character(std::uint16_t keyCode, KeyboardLayout* layout) {
    if (!layout)
        return std::nullopt;
    const auto text = layout->characters(keyCode);
    if (!text)
        return std::nullopt;
    const QString trimmed = QString::fromStdString(*text).trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

const std::unordered_map<std::uint16_t, std::string_view>& special() {
    static const std::unordered_map<std::uint16_t, std::string_view> names {
        {48, "Tab"},
        {49, "Space"},
        {36, "Return"},
        {76, "Enter"},
        {51, "Delete"},
        {117, "Forward Delete"},
        {53, "Esc"},
        {123, "←"},
        {124, "→"},
        {125, "↓"},
        {126, "↑"},
        {115, "Home"},
        {119, "End"},
        {116, "Page Up"},
        {121, "Page Down"},
        {122, "F1"},
        {120, "F2"},
        {99, "F3"},
        {118, "F4"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {100, "F8"},
        {101, "F9"},
        {109, "F10"},
        {103, "F11"},
        {111, "F12"},
        {105, "F13"},
        {107, "F14"},
        {113, "F15"},
        {106, "F16"},
        {64, "F17"},
        {79, "F18"},
        {80, "F19"},
        {90, "F20"},
    };
    return names;
}

std::string name(std::uint16_t keyCode, AppLanguage language, KeyboardLayout* layout) {
    if (const auto it = special().find(keyCode); it != special().end())
        return std::string(it->second);
    if (keyCode == KeyCode::keyAboveTab)
        return Translations::text("` (₩)", "`", language);
    if (const auto text = character(keyCode, layout))
        return text->toUpper().toStdString();
    return "Key " + std::to_string(keyCode);
}

std::string name(std::uint16_t keyCode, AppLanguage language) {
    return name(keyCode, language, Platform::current().keyboardLayout.get());
}

bool canBeTrigger(std::uint16_t keyCode) {
    return keyCode != KeyCode::escape && keyCode != KeyCode::returnKey && keyCode != KeyCode::keypadEnter;
}

} // namespace velmora::KeyNames
