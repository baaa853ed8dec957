// The labels of keys as the user sees them, from their virtual key codes.
#include "app/input/KeyNames.h"

#include "core/KeyModel.h"
#include "core/KeyWords.h"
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

std::string name(std::uint16_t keyCode, AppLanguage language, KeyboardLayout* layout) {
    if (const auto special = KeyWords::specialKeyName(keyCode, language, Translations::wording()))
        return std::string(*special);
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
