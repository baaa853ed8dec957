// Key labels over a scripted keyboard layout.
#include "app/input/KeyNames.h"

#include "platform/KeyboardLayout.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace velmora;

namespace {

class FakeLayout : public KeyboardLayout {
public:
    explicit FakeLayout(std::map<std::uint16_t, std::string> typed)
        : m_typed(std::move(typed)) { }
    std::optional<std::string> characters(std::uint16_t keyCode) override {
        const auto it = m_typed.find(keyCode);
        return it == m_typed.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::uint16_t> virtualKeyCode(std::uint32_t) override { return std::nullopt; }

private:
    std::map<std::uint16_t, std::string> m_typed;
};

// A layout that types something on every key the names must not depend on.
FakeLayout layout({
    {0, "a"},
    {14, "é"},
    {27, "ß"},
    {15, " \n"},
    {16, " q\t"},
    {48, "\t"},
    {50, "<"},
    {123, "x"},
});

TEST(KeyNames, Labels) {
    const struct {
        std::uint16_t keyCode;
        AppLanguage language;
        std::string name;
    } cases[] = {
        // Special names win over what the layout types, in every language.
        {48, AppLanguage::english, "Tab"},
        {123, AppLanguage::korean, "←"},
        {117, AppLanguage::german, "Forward Delete"},
        {64, AppLanguage::english, "F17"},
        // The key above Tab is a backtick, with the won sign only in Korean.
        {50, AppLanguage::english, "`"},
        {50, AppLanguage::japanese, "`"},
        {50, AppLanguage::korean, "` (₩)"},
        // What the layout types, trimmed and in upper case.
        {0, AppLanguage::english, "A"},
        {14, AppLanguage::french, "É"},
        {27, AppLanguage::german, "SS"},
        {16, AppLanguage::english, "Q"},
        // Nothing printable: the code.
        {15, AppLanguage::english, "Key 15"},
        {200, AppLanguage::english, "Key 200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyNames::name(c.keyCode, c.language, &layout), c.name) << c.keyCode;
}

TEST(KeyNames, TheInstalledPlatformsWordingNamesTheSpecialKeys) {
    Platform platform;
    platform.wording = Wording::linuxDesktop;
    Platform::install(std::move(platform));
    EXPECT_EQ(KeyNames::name(117, AppLanguage::german, &layout), "Entf");
    EXPECT_EQ(KeyNames::name(36, AppLanguage::english, &layout), "Enter");
    EXPECT_EQ(KeyNames::name(53, AppLanguage::french, &layout), "Échap");
    // What the layout types is the same under either wording.
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english, &layout), "A");
    Platform::install({});
    EXPECT_EQ(KeyNames::name(117, AppLanguage::german, &layout), "Forward Delete");
}

TEST(KeyNames, WithoutALayoutOnlyFixedNamesRemain) {
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english, nullptr), "Key 0");
    EXPECT_EQ(KeyNames::name(49, AppLanguage::english, nullptr), "Space");

    // The short form reads the installed platform's layout.
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english), "Key 0");
    Platform platform;
    platform.keyboardLayout = std::make_shared<FakeLayout>(std::map<std::uint16_t, std::string> {{0, "a"}});
    Platform::install(std::move(platform));
    EXPECT_EQ(KeyNames::name(0, AppLanguage::english), "A");
    Platform::install({});
}

TEST(KeyNames, KeysThatEndASwitchCannotStartOne) {
    for (const std::uint16_t code : {53, 36, 76})
        EXPECT_FALSE(KeyNames::canBeTrigger(code)) << code;
    for (const std::uint16_t code : {48, 50, 49, 0, 122})
        EXPECT_TRUE(KeyNames::canBeTrigger(code)) << code;
}

} // namespace
