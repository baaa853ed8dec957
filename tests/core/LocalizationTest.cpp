// Interface languages, their choice from the system's preferred languages, and the translation tables.
#include "core/Localization.h"

#include "core/TranslationTables.h"

#include <algorithm>
#include <array>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace velmora;

namespace {

using enum AppLanguage;

// The languages that have a translation table. Korean and English are left out because tableFor
// gives a null pointer for them, and shownTexts dereferences the table of each language listed
// here.
constexpr std::array tableLanguages {
    japanese, chineseSimplified, chineseTraditional, german, french, spanish};

// The English texts exactly as the tables are keyed, in table order: three spaces between the groups
// of the key-hint lines, a leading space in " s", "…" as U+2026 and straight apostrophes.
constexpr std::array<std::string_view, 99> expectedKeys {
    "Settings…",
    "Permissions…",
    "Check for Updates…",
    "About Velmora",
    "Quit Velmora",
    "Velmora Settings",
    "Press %@ to switch windows",
    "Accessibility permission needed",
    "Velmora needs permission to switch windows",
    "Accessibility (required)",
    "Used to notice the shortcut, read other apps' window lists and bring the chosen window forward.",
    "Screen & System Audio Recording (optional)",
    "Used only to draw window previews. Nothing is saved or sent anywhere. Without it you get app icons. "
    "Relaunch Velmora after allowing it.",
    "You can change these any time in System Settings → Privacy & Security.",
    "Relaunch",
    "Done",
    "Allowed",
    "Allow…",
    "Small",
    "Medium",
    "Large",
    "Match system",
    "Light",
    "Dark",
    "Screen with the active window",
    "Screen with the pointer",
    "Shortcut",
    "Key to hold",
    "Switch between all windows",
    "Switch windows of the current app",
    "Velmora replaces the built-in ⌘Tab. Quitting Velmora brings the built-in one back.",
    "Windows to show",
    "Minimized windows",
    "Windows of hidden (⌘H) apps",
    "Windows on other desktops (Spaces)",
    "Full-screen windows",
    "Apps with no open window (choosing one reopens it)",
    "Appearance",
    "Window previews",
    "Showing app icons: screen recording is not allowed.",
    "Size",
    "Theme",
    "Show on",
    "Delay before showing",
    "None",
    " s",
    "Release the keys within the delay to jump to the previous window without showing anything.",
    "Show key hints at the bottom",
    "Apps to leave out",
    "Remove",
    "Add from running apps…",
    "General",
    "Language",
    "Same as the system",
    "Open at login",
    "Show icon in the menu bar",
    "With the icon hidden, open Velmora again from Applications to get this window.",
    "Check for updates automatically",
    "App name or window title",
    "No matching windows",
    "No open windows",
    "↩ Switch   ⇥ Next   ↑↓←→ Move   esc Cancel",
    "%@ Next   ⇧ Back   W Close   M Minimize   Q Quit app   S Search   esc Cancel",
    "Close window",
    "Minimize",
    "Quit app",
    "Hidden",
    "Minimized",
    "No window",
    "Full screen",
    "Desktop %@",
    "Development build",
    "Automatic updates work only in the packaged app.",
    "One window per app (the most recent)",
    "Only windows on the screen showing the switcher",
    "Order",
    "Recently used first",
    "Alphabetical",
    "By desktop",
    "Move the pointer to the window you switch to",
    "Style",
    "Previews",
    "Title list",
    "Key for the current app's windows",
    "Click a button, then press the key you want.",
    "Press a key…",
    "Move with H J K L (H moves left instead of hiding the app)",
    "Automatic",
    "Window title",
    "App name — window title",
    "App name",
    "Window names",
    "Show Dock badges (unread counts)",
    "Show the selected window full size in its place",
    "Export Settings…",
    "Import Settings…",
    "Exported.",
    "Imported.",
    "This is not a Velmora settings file.",
};

// Counts matches that do not overlap, since each search resumes behind the last match: "%@%@"
// holds "%@" twice, at 0 and 2. The token must not be empty, or the search would find the same
// place forever.
std::size_t occurrences(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size()))
        ++count;
    return count;
}

// Cuts the text at each separator and keeps empty pieces, so the result has one piece more than
// there are separators. The separator must not be empty, or the loop would never advance. The
// pieces are views into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    pieces.push_back(text);
    return pieces;
}

// The interface texts, the update window's, the desktop's and the Linux and Wayland desktops' words,
// as the tables hold them.
std::vector<UiText> everyText() {
    // The same five lists make up the key count in EveryTableHasExactlyTheKeysOfTheTextList. A new
    // list of texts has to be added in both places, or the sizes and the coverage check no longer
    // agree.
    std::vector<UiText> texts(UiTexts::all().begin(), UiTexts::all().end());
    texts.insert(texts.end(), UpdateTexts::all().begin(), UpdateTexts::all().end());
    texts.insert(texts.end(), DesktopTexts::all().begin(), DesktopTexts::all().end());
    texts.insert(texts.end(), LinuxTexts::all().begin(), LinuxTexts::all().end());
    texts.insert(texts.end(), WaylandTexts::all().begin(), WaylandTexts::all().end());
    return texts;
}

// The Korean text and the six translations of one text, labelled for failure messages.
std::vector<std::pair<std::string, std::string_view>> shownTexts(const UiText& uiText) {
    // Korean is carried by the text itself, while the other languages are looked up by its English
    // form. English is not included, because callers use it as the reference to compare with.
    std::vector<std::pair<std::string, std::string_view>> shown {{"ko", uiText.korean}};
    // Reads the tables directly instead of calling Translations::text, so the current wording
    // cannot swap in a Linux or Wayland counterpart. The lookup needs the key to be present in
    // each table.
    for (AppLanguage language : tableLanguages)
        shown.emplace_back(rawValue(language), Translations::tableFor(language)->at(uiText.english));
    return shown;
}

} // namespace

// Pins the order of the list, the stored codes and the native names together, and checks that a
// code leads back to its language. Changing a raw value would make a code saved earlier
// unreadable.
TEST(AppLanguage, CasesInPickerOrderWithRawValuesAndNativeNames) {
    struct Row {
        AppLanguage language;
        std::string_view raw;
        std::string_view native;
    };
    const std::array<Row, 8> rows {{
        {korean, "ko", "한국어"},
        {english, "en", "English"},
        {japanese, "ja", "日本語"},
        {chineseSimplified, "zh-Hans", "简体中文"},
        {chineseTraditional, "zh-Hant", "繁體中文"},
        {german, "de", "Deutsch"},
        {french, "fr", "Français"},
        {spanish, "es", "Español"},
    }};
    // Stops on a size mismatch, because the loop indexes both arrays with the same counter.
    ASSERT_EQ(allAppLanguages.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(allAppLanguages[i], rows[i].language);
        EXPECT_EQ(rawValue(rows[i].language), rows[i].raw);
        EXPECT_EQ(nativeName(rows[i].language), rows[i].native);
        EXPECT_EQ(appLanguageFromRawValue(rows[i].raw), rows[i].language);
    }
}

// The lookup by raw value is strict: no trimming, no case folding and no regions. Several of
// these, such as "zh" and "en-US", are good language tags for matchAppLanguage but are not raw
// values.
TEST(AppLanguage, FromRawValueNeedsAnExactRawValue) {
    for (std::string_view raw :
        {"", "EN", "Ko", "zh-hans", "zh", "zh-CN", "en-US", " en", "en ", "english"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(appLanguageFromRawValue(raw), std::nullopt);
    }
}

// Unlike the raw value lookup, this accepts tags in any case and ignores most of what follows the
// primary subtag. "FR-ca" gives French and "es-419" Spanish, while "eng" gives nothing, because
// the primary subtag must match as a whole and not by its beginning.
TEST(AppLanguage, MatchPreferredLanguageTag) {
    // For Chinese the later subtags decide, and simplified is the default: plain "zh" and "zh-SG"
    // are simplified, "zh-TW" is traditional. In "zh-Hans-HK" the region outweighs the explicit
    // script. A script name without "zh" in front, as in "hans", matches nothing.
    const std::vector<std::pair<std::string_view, std::optional<AppLanguage>>> cases {
        // Primary subtag, any case, any region.
        {"en-GB", english},
        {"ko-KR", korean},
        {"de-AT", german},
        {"ja", japanese},
        {"FR-ca", french},
        {"es-419", spanish},
        {"-en", english}, // empty pieces are dropped
        // Chinese: a script subtag "hant" or a traditional region makes it traditional.
        {"ZH-hant", chineseTraditional},
        {"zh-Hant-TW", chineseTraditional},
        {"zh-TW", chineseTraditional},
        {"zh-HK", chineseTraditional},
        {"zh-MO", chineseTraditional},
        {"zh-Hans-HK", chineseTraditional}, // the region suffix wins over the script
        {"zh-Hans-CN", chineseSimplified},
        {"zh-CN", chineseSimplified},
        {"zh-SG", chineseSimplified},
        {"zh", chineseSimplified},
        // Unsupported, or a Chinese raw value given as a primary subtag.
        {"pt-BR", std::nullopt},
        {"it", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"eng", std::nullopt},
        {"hans", std::nullopt},
    };
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(matchAppLanguage(tag), expected);
    }
}

// The choice falls through three steps: a valid chosen code wins outright, then the first
// preferred tag that matches a supported language, then English. A chosen code that is not
// recognised is no error and simply moves on to the preferred tags.
TEST(AppLanguage, ResolveTakesTheChosenCodeThenThePreferredTagsThenEnglish) {
    struct Case {
        // Both nullopt and a code that is no raw value lead to the preferred tags.
        std::optional<std::string_view> chosen;
        std::vector<std::string> preferred;
        AppLanguage expected;
    };
    // In the "xx" row the code is unknown, "it" is unsupported and "ko-KR" matches, so the result
    // is Korean. "FR" gives English although French exists, because the chosen code goes by exact
    // raw value and there are no preferred tags to try.
    const std::vector<Case> cases {
        {"", {"ja-JP", "en-US"}, japanese}, // the empty code follows the system
        {"fr", {"ja-JP"}, french},
        {"zh-Hant", {"en-US"}, chineseTraditional},
        {"FR", {}, english}, // the chosen code is case-sensitive
        {"xx", {"it", "ko-KR"}, korean},
        {std::nullopt, {"pt-BR", "de-DE"}, german},
        {std::nullopt, {"pt-BR", "it"}, english},
        {std::nullopt, {}, english},
    };
    for (const Case& c : cases) {
        // value_or prints "(none)" for a missing code, which keeps that case apart from an empty
        // code in the failure message.
        SCOPED_TRACE(testing::Message()
            << "chosen " << c.chosen.value_or("(none)") << ", " << c.preferred.size() << " preferred");
        EXPECT_EQ(resolveAppLanguage(c.chosen, c.preferred), c.expected);
    }
}

// The English texts serve as the lookup keys of the tables, so a changed character in one of them
// breaks its translations. An edit to the wording, the number or the order of the texts must be
// repeated in expectedKeys.
TEST(Translations, TextListHoldsExactlyTheTableKeysInOrder) {
    const auto texts = UiTexts::all();
    // Stops here on a different count, since the loop indexes expectedKeys by the position in
    // texts.
    ASSERT_EQ(texts.size(), expectedKeys.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i].english, expectedKeys[i]) << "at " << i;
}

// Checks for missing and for surplus keys at once. Looking up each text finds the missing ones,
// and the size comparison finds entries left behind after a text was removed or reworded.
TEST(Translations, EveryTableHasExactlyTheKeysOfTheTextList) {
    for (AppLanguage language : tableLanguages) {
        SCOPED_TRACE(rawValue(language));
        // The pointer is asserted before use because tableFor may return null, as it does for
        // Korean and English.
        const Translations::Table* table = Translations::tableFor(language);
        ASSERT_NE(table, nullptr);
        // A key written twice would be kept once, so equal sizes and full coverage mean equal sets of
        // distinct keys.
        EXPECT_EQ(table->size(),
            expectedKeys.size() + UpdateTexts::all().size() + DesktopTexts::all().size()
                + LinuxTexts::all().size() + WaylandTexts::all().size());
        for (const UiText& uiText : everyText())
            EXPECT_TRUE(table->contains(uiText.english)) << "missing: " << uiText.english;
    }
    // These two need no table: the Korean text is part of each UiText, and the English one is the
    // key itself.
    EXPECT_EQ(Translations::tableFor(korean), nullptr);
    EXPECT_EQ(Translations::tableFor(english), nullptr);
}

// Compares how often each token occurs in a translation with how often it occurs in the English
// text. A dropped "%@" would lose the inserted value, and a doubled one would show it twice.
TEST(Translations, EveryTextKeepsPlaceholdersProductNameAndKeySigns) {
    // Only the number of occurrences counts, not the position, so a translation may reorder its
    // words: "Press %@ to switch windows" becomes "%@ drücken, um Fenster zu wechseln". The single
    // "→" is also found inside "↑↓←→", on both sides alike. The last token is a command that must
    // stay untranslated.
    constexpr std::array<std::string_view, 11> kept {"%@", "Velmora", "H J K L", "⌘", "⇧", "↩", "⇥", "↑↓←→",
        "→", "…", "bindsym Mod1+Tab exec velmora --trigger next"};
    for (const UiText& uiText : everyText()) {
        for (const auto& [language, shown] : shownTexts(uiText)) {
            SCOPED_TRACE(
                testing::Message() << language << " of \"" << uiText.english << "\": \"" << shown << "\"");
            // Needed in addition to the counts: an empty translation of a text without any of the
            // tokens would have zero of each on both sides and pass.
            EXPECT_FALSE(shown.empty());
            for (std::string_view token : kept)
                EXPECT_EQ(occurrences(shown, token), occurrences(uiText.english, token)) << token;
        }
    }
}

// Translators may change the labels of a hint line but not its keys, their order or the three
// spaces between groups. The English line supplies the expected key of each group.
TEST(Translations, KeyHintLinesKeepTheirKeysAndThreeSpaceGroups) {
    for (const UiText& hints : {UiTexts::searchKeyHints, UiTexts::keyHints}) {
        const auto englishGroups = split(hints.english, "   ");
        for (const auto& [language, shown] : shownTexts(hints)) {
            SCOPED_TRACE(testing::Message() << language << ": \"" << shown << "\"");
            const auto groups = split(shown, "   ");
            // The loop uses one index for both lists, so the counts must agree before it starts.
            ASSERT_EQ(groups.size(), englishGroups.size());
            for (std::size_t i = 0; i < groups.size(); ++i) {
                // Takes the English group up to and including its first space. For "W Close" the
                // space is at 1, so the key is the first two characters, "W ". Including the space
                // keeps a longer word that begins with W from passing.
                const std::string_view key = englishGroups[i].substr(0, englishGroups[i].find(' ') + 1);
                EXPECT_TRUE(groups[i].starts_with(key))
                    << "group " << i << " should start with \"" << key << "\"";
                // A group that consists of the key and its space alone would pass the check above,
                // so the length must show that a label follows.
                EXPECT_GT(groups[i].size(), key.size()) << "group " << i << " has no label";
            }
        }
    }
}

// Compares a few texts in full, where the other checks look at keys and tokens only. The rows
// cover a placeholder, a leading space, plain words and a complete hint line. They hold the macOS
// texts, so the macOS wording must be set: under the Linux one "Desktop %@" would come out as
// "Workspace %@".
TEST(Translations, CompleteRowsReadExactlyAsWritten) {
    struct Row {
        std::string_view english;
        std::array<std::string_view, 7> shown; // ko, ja, zh-Hans, zh-Hant, de, fr, es
    };
    // Spacing and typographic signs are part of the expected text. The unit " s" is "초" in Korean
    // but " 秒" with a space in Chinese, and German puts a space before "…" in "Einstellungen …".
    const std::vector<Row> rows {
        {"Settings…", {"설정…", "設定…", "设置…", "設定…", "Einstellungen …", "Réglages…", "Ajustes…"}},
        {"Press %@ to switch windows",
            {"%@ 을 눌러 창 전환", "%@でウインドウを切り替え", "按 %@ 切换窗口", "按 %@ 切換視窗",
                "%@ drücken, um Fenster zu wechseln", "Appuyez sur %@ pour changer de fenêtre",
                "Pulsa %@ para cambiar de ventana"}},
        {" s", {"초", "秒", " 秒", " 秒", " s", " s", " s"}},
        {"None", {"없음", "なし", "无", "無", "Keine", "Aucun", "Ninguno"}},
        {"Desktop %@",
            {"데스크탑 %@", "デスクトップ %@", "桌面 %@", "桌面 %@", "Schreibtisch %@", "Bureau %@",
                "Escritorio %@"}},
        {"Exported.",
            {"내보냈습니다.", "書き出しました。", "已导出。", "已輸出。", "Exportiert.", "Exporté.",
                "Exportado."}},
        {"This is not a Velmora settings file.",
            {"Velmora 설정 파일이 아닙니다.", "Velmoraの設定ファイルではありません。",
                "这不是 Velmora 设置文件。", "這不是 Velmora 設定檔。",
                "Das ist keine Velmora-Einstellungsdatei.", "Ce n’est pas un fichier de réglages Velmora.",
                "No es un archivo de ajustes de Velmora."}},
        {"%@ Next   ⇧ Back   W Close   M Minimize   Q Quit app   S Search   esc Cancel",
            {"%@ 다음   ⇧ 이전   W 닫기   M 최소화   Q 앱 종료   S 검색   esc 취소",
                "%@ 次へ   ⇧ 前へ   W 閉じる   M しまう   Q アプリを終了   S 検索   esc キャンセル",
                "%@ 下一个   ⇧ 上一个   W 关闭   M 最小化   Q 退出应用   S 搜索   esc 取消",
                "%@ 下一個   ⇧ 上一個   W 關閉   M 縮到最小   Q 結束 App   S 搜尋   esc 取消",
                "%@ Weiter   ⇧ Zurück   W Schließen   M Minimieren   Q App beenden   S Suchen   esc "
                "Abbrechen",
                "%@ Suivante   ⇧ Précédente   W Fermer   M Réduire   Q Quitter l’app   S Rechercher   esc "
                "Annuler",
                "%@ Siguiente   ⇧ Anterior   W Cerrar   M Minimizar   Q Salir de la app   S Buscar   esc "
                "Cancelar"}},
    };
    // This order has to match the columns of Row::shown, because the same index picks the language
    // and the expected text.
    constexpr std::array<AppLanguage, 7> languages {
        korean, japanese, chineseSimplified, chineseTraditional, german, french, spanish};
    for (const Row& row : rows) {
        // Looks the row up by its English text, using the english member as the projection, so the
        // test gets the real UiText with its Korean form.
        const auto uiText = std::ranges::find(UiTexts::all(), row.english, &UiText::english);
        // The iterator is dereferenced below, so a row whose English text is no longer in the list
        // must end the test here.
        ASSERT_NE(uiText, UiTexts::all().end()) << row.english;
        for (std::size_t i = 0; i < languages.size(); ++i) {
            SCOPED_TRACE(rawValue(languages[i]));
            EXPECT_EQ(Translations::text(*uiText, languages[i]), row.shown[i]);
        }
        // English returns the key unchanged, without any table.
        EXPECT_EQ(Translations::text(*uiText, english), row.english);
    }
}

// Covers the form of text() that takes a Korean and an English string. Only the languages with a
// table look anything up, and they do so by the English string, so the Korean argument has no
// effect on their result.
TEST(Translations, TextPicksKoreanEnglishOrTheTableAndFallsBackToEnglish) {
    // Korean and English return what the caller wrote, whether or not the English text is a key.
    EXPECT_EQ(Translations::text("완료", "Done", korean), "완료");
    // The Korean string is returned although the English one is not in any table.
    EXPECT_EQ(Translations::text("아무거나", "Not a key", korean), "아무거나");
    EXPECT_EQ(Translations::text("완료", "Done", english), "Done");
    // The mismatched pair shows that English returns its own argument and does not look for the
    // text that belongs to "완료".
    EXPECT_EQ(Translations::text("완료", "Not a key", english), "Not a key");
    // Other languages translate keys and show any other text in English, unchanged.
    EXPECT_EQ(Translations::text("완료", "Done", german), "Fertig");
    EXPECT_EQ(Translations::text("완료", "Done", japanese), "完了");
    EXPECT_EQ(Translations::text("", "Not a key", german), "Not a key");
    // "done" differs from the key "Done" only in case and is still not translated. The next line
    // does the same with three full stops in place of "…".
    EXPECT_EQ(Translations::text("", "done", french), "done"); // keys are exact texts
    EXPECT_EQ(Translations::text("", "Settings...", spanish), "Settings...");
    EXPECT_EQ(Translations::text("", "", chineseTraditional), "");
}

// Filling is a separate step after translation: text() returns the sentence with its placeholder,
// and fill() then inserts the argument wherever the language has put it.
TEST(Translations, FillPutsTheArgumentInPlaceOfEveryPlaceholder) {
    EXPECT_EQ(Translations::fill(Translations::text(UiTexts::desktopNumber, german), "3"), "Schreibtisch 3");
    EXPECT_EQ(Translations::fill(Translations::text(UiTexts::pressShortcutToSwitch, japanese), "⌥⇥"),
        "⌥⇥でウインドウを切り替え");
    // Three placeholders are replaced by the same argument, including two that touch, so "%@%@"
    // becomes "xx".
    EXPECT_EQ(Translations::fill("%@ and %@%@", "x"), "x and xx");
    // An argument that itself reads "%@" is not filled again.
    EXPECT_EQ(Translations::fill("a %@ b", "%@"), "a %@ b");
    EXPECT_EQ(Translations::fill("no placeholder", "x"), "no placeholder");
    // A lone "%" at the end is not a placeholder and stays as it is.
    EXPECT_EQ(Translations::fill("ends with %", "x"), "ends with %");
}

namespace {

// Sets the wording for one test and puts the macOS wording back after it.
class WordingScope {
public:
    // The wording is shared state that Translations::text reads on each call, so it applies to
    // everything until it is set again. The scope must be a named object, as a temporary would end
    // at once and restore macOS before the first check.
    explicit WordingScope(Wording wording) { Translations::setWording(wording); }
    // Restores macOS and not the wording found at construction. It also runs when a failed ASSERT
    // leaves the test early. After an inner scope ends, the wording is macOS even if an outer
    // scope had set another one.
    ~WordingScope() { Translations::setWording(Wording::macOS); }
    // Copying is ruled out because the destructor of a copy would reset the wording while the
    // first object is still in use.
    WordingScope(const WordingScope&) = delete;
    WordingScope& operator=(const WordingScope&) = delete;
};

// Words that belong to macOS and must not reach a Linux desktop's screen: the key glyphs, the macOS
// names of its keys and places, and what the translations call them.
constexpr auto macOSWords = std::to_array<std::string_view>({"⌘", "⌥", "⌃", "⇧", "⇥", "↩", "Option",
    "Command", "Dock", "Spaces", "menu bar", "System Settings", "Privacy & Security", "Screen & System Audio",
    "Applications", "操作スペース", "メニューバー", "「システム設定」", "「アプリケーション」", "程序坞",
    "菜单栏", "空间", "“系统设置”", "“应用程序”", "選單列", "空間", "「系統設定」", "「應用程式」",
    "메뉴 막대", "시스템 설정 →", "응용 프로그램", "Menüleiste", "„Systemeinstellungen“", "„Programme“",
    "barre des menus", "Réglages Système", "barra de menús", "Ajustes del Sistema", "Aplicaciones"});

// Returns the words found instead of a yes or no, so a failed expectation names them. The views
// point into macOSWords and stay valid after the searched text is gone. The comparison is by
// substring and case-sensitive: "Option" does not match "(optional)", but would match a
// capitalised "Optional".
std::vector<std::string_view> macOSWordsIn(std::string_view text) {
    std::vector<std::string_view> found;
    for (std::string_view word : macOSWords) {
        if (text.find(word) != std::string_view::npos)
            found.push_back(word);
    }
    return found;
}

} // namespace

// Goes through all languages, Korean and English included, since those take no table and could
// keep a macOS word on their own.
TEST(Translations, TheLinuxDesktopsWordingShowsNoMacOSWordInAnyLanguage) {
    const WordingScope linuxDesktop(Wording::linuxDesktop);
    // Every text of the tables as the interface asks for it: a macOS text with a Linux counterpart
    // comes out as the counterpart.
    for (AppLanguage language : allAppLanguages) {
        for (const UiText& uiText : everyText()) {
            // Asks through Translations::text and not through shownTexts, because only this path
            // applies the wording set above.
            const std::string shown = Translations::text(uiText, language);
            EXPECT_THAT(macOSWordsIn(shown), testing::IsEmpty())
                << rawValue(language) << " of \"" << uiText.english << "\": \"" << shown << "\"";
        }
    }
    // The macOS texts themselves do hold them, so the list above finds what it is meant to.
    EXPECT_THAT(macOSWordsIn(UiTexts::otherDesktopsWindows.english), testing::ElementsAre("Spaces"));
    // Reads the table itself, which the Linux wording still in force does not affect, so the macOS
    // text appears. ElementsAre requires exactly this one word.
    EXPECT_THAT(macOSWordsIn(Translations::tableFor(japanese)->at(UiTexts::otherDesktopsWindows.english)),
        testing::ElementsAre("操作スペース"));
}

// Words of X11 that are wrong on Wayland, where the compositor is what runs, captures and binds keys.
constexpr auto x11Words
    = std::to_array<std::string_view>({"X11", "X server", "X display", "EWMH", "Composite extension",
        "window manager", "X 서버", "X 디스플레이", "Composite 확장", "창 관리자", "Xサーバ", "Xディスプレイ",
        "Composite拡張", "ウインドウマネージャ", "X 服务器", "X 显示", "Composite 扩展", "窗口管理器",
        "X 伺服器", "X 顯示器", "Composite 延伸功能", "視窗管理器", "視窗管理員", "X-Server", "X-Display",
        "Composite-Erweiterung", "Fenstermanager", "serveur X", "écran X", "extension Composite",
        "gestionnaire de fenêtres", "servidor X", "pantalla X", "extensión Composite", "gestor de ventanas"});

// Works like macOSWordsIn, with the X11 list. As it matches substrings, a short entry also covers
// longer forms: "Xサーバ" is found in "Xサーバー" too.
std::vector<std::string_view> x11WordsIn(std::string_view text) {
    std::vector<std::string_view> found;
    for (std::string_view word : x11Words) {
        if (text.find(word) != std::string_view::npos)
            found.push_back(word);
    }
    return found;
}

// Runs both word lists over the texts asked for under the Wayland wording. A macOS text passes
// when its Wayland or Linux counterpart, or the shared text itself, is free of both kinds of
// words.
TEST(Translations, TheWaylandWordingShowsNoMacOSOrX11WordInAnyLanguage) {
    const WordingScope waylandDesktop(Wording::waylandDesktop);
    // What the interface asks for: the macOS texts (standing in for their counterparts), the update
    // window's, the desktop's and the Wayland-only ones. Not the Composite explanation: only the X11
    // backend reports a missing Composite extension.
    std::vector<UiText> asked(UiTexts::all().begin(), UiTexts::all().end());
    asked.insert(asked.end(), UpdateTexts::all().begin(), UpdateTexts::all().end());
    // Copies the desktop's texts except the one about the Composite extension, recognised by its
    // English text.
    std::ranges::copy_if(DesktopTexts::all(), std::back_inserter(asked),
        [](const UiText& text) { return text.english != DesktopTexts::noCompositeExtension.english; });
    // These two stand in for no other text, so no lookup of a macOS or desktop text would bring
    // them up. They have to be added by name.
    asked.push_back(WaylandTexts::noScreenCapture);
    asked.push_back(WaylandTexts::noWindowPositions);
    for (AppLanguage language : allAppLanguages) {
        for (const UiText& uiText : asked) {
            const std::string shown = Translations::text(uiText, language);
            // The message is built once and stored by value, because both expectations below print
            // it.
            const auto trace = testing::Message()
                << rawValue(language) << " of \"" << uiText.english << "\": \"" << shown << "\"";
            EXPECT_THAT(macOSWordsIn(shown), testing::IsEmpty()) << trace;
            EXPECT_THAT(x11WordsIn(shown), testing::IsEmpty()) << trace;
        }
    }
    // The Linux desktop's words do hold them in every language, so the list finds what it is meant to.
    const WordingScope linuxDesktop(Wording::linuxDesktop);
    // A word list that missed a language would let the checks above pass without testing anything
    // there. Each of these five texts must therefore contain at least one listed word in each
    // language.
    for (AppLanguage language : allAppLanguages) {
        for (const UiText& uiText : {UiTexts::accessibilityUse, UiTexts::screenRecordingUse,
                 UiTexts::showingAppIcons, DesktopTexts::displayUnreachable, DesktopTexts::aboutLine})
            EXPECT_THAT(x11WordsIn(Translations::text(uiText, language)), testing::Not(testing::IsEmpty()))
                << rawValue(language) << " of \"" << uiText.english << "\"";
    }
}

// Shows the order in which a text is chosen under the Wayland wording: a Wayland counterpart
// first, then a Linux one, then the text itself. The translation is taken after that choice, from
// the text that was picked.
TEST(Translations, TheWaylandWordingTakesItsOwnTextThenTheLinuxOne) {
    // To trace one row: showMenuBarIcon has no Wayland counterpart, so the Linux one is used and
    // French shows "zone de notification". The done text has neither and stays "Fertig".
    const struct {
        UiText asked;
        AppLanguage language;
        std::string_view shown;
    } cases[] = {
        // A Wayland counterpart of a macOS text, of a desktop text and of one only X11 words differ in.
        {UiTexts::screenRecordingOptional, german, "Bildschirmaufnahme (optional)"},
        {UiTexts::accessibilityRequired, korean, "컴포지터 지원 (필수)"},
        {DesktopTexts::displayUnreachable, english,
            "Velmora cannot reach the Wayland compositor. Start it from within your desktop session."},
        {UiTexts::showingAppIcons, japanese,
            "アプリのアイコンを表示中：コンポジタにVelmoraが使える画面キャプチャがありません。"},
        // Where Wayland has no words of its own, the Linux desktop's.
        {UiTexts::showMenuBarIcon, french, "Afficher l’icône dans la zone de notification"},
        {UiTexts::desktopNumber, english, "Workspace %@"},
        {UiTexts::permissionsTitle, spanish, "Lo que Velmora necesita del escritorio"},
        // Shared texts are unchanged.
        {UiTexts::done, german, "Fertig"},
        {DesktopTexts::noSystemTray, english,
            "This desktop has no system tray, so Velmora shows no icon. To open its settings, launch velmora "
            "again while it runs."},
    };
    const WordingScope waylandDesktop(Wording::waylandDesktop);
    for (const auto& c : cases)
        EXPECT_EQ(Translations::text(c.asked, c.language), c.shown) << c.asked.english;
    // Through the form that names both texts at the place of use too.
    EXPECT_EQ(Translations::text(UiTexts::accessibilityNeeded.korean, UiTexts::accessibilityNeeded.english,
                  chineseTraditional),
        "找不到支援的合成器");
}

// Checks the link between replaced texts and Wayland texts from both ends: which texts have a
// counterpart, and whether the counterparts found are the complete Wayland list.
TEST(Translations, EveryWaylandReplacementStandsInForExactlyOneText) {
    // The interface texts come before the desktop's. This order matters, because the counterparts
    // are collected in it and later compared with WaylandTexts::all() element by element.
    std::vector<UiText> replaceable(UiTexts::all().begin(), UiTexts::all().end());
    replaceable.insert(replaceable.end(), DesktopTexts::all().begin(), DesktopTexts::all().end());
    std::vector<std::string_view> replacing;
    for (const UiText& text : replaceable) {
        // replacing() gives a null pointer for a text without a Wayland counterpart, and such
        // texts are skipped.
        if (const UiText* counterpart = WaylandTexts::replacing(text.english)) {
            // A counterpart with the same English text would replace nothing.
            EXPECT_NE(counterpart->english, text.english);
            replacing.push_back(counterpart->english);
        }
    }
    // Every Wayland text but the two that stand in for nothing, in order, each once.
    std::vector<std::string_view> waylandTexts;
    // noScreenCapture and noWindowPositions are filtered out, since no text leads to them and the
    // lists could not be equal otherwise.
    for (const UiText& text : WaylandTexts::all()) {
        if (text.english != WaylandTexts::noScreenCapture.english
            && text.english != WaylandTexts::noWindowPositions.english)
            waylandTexts.push_back(text.english);
    }
    // One comparison covers several mistakes. A Wayland text that nothing leads to is absent from
    // the first list, one that stands in for two texts appears there twice, and one placed out of
    // order differs by position.
    EXPECT_EQ(replacing, waylandTexts);
    // The lookup goes by the macOS or desktop text, not by the Linux counterpart of it. A Linux
    // text asked for directly is therefore not exchanged for a Wayland one.
    EXPECT_EQ(WaylandTexts::replacing(LinuxTexts::accessibilityUse.english), nullptr);
}

// Asks for the same text before, during and after a change of wording, to show that the wording
// takes effect at each call and nothing is kept from an earlier one.
TEST(Translations, TheWordingChoosesBetweenATextAndItsLinuxCounterpart) {
    // Holds only if whatever ran before in the same process has put the macOS wording back, which
    // is what WordingScope does for the tests here.
    EXPECT_EQ(Translations::wording(), Wording::macOS);
    EXPECT_EQ(Translations::text(UiTexts::showMenuBarIcon, german), "Symbol in der Menüleiste anzeigen");
    {
        // The surrounding braces end this scope, and with it the Linux wording, before the last
        // check of the test.
        const WordingScope linuxDesktop(Wording::linuxDesktop);
        EXPECT_EQ(Translations::wording(), Wording::linuxDesktop);
        EXPECT_EQ(Translations::text(UiTexts::showMenuBarIcon, german), "Symbol im Infobereich anzeigen");
        EXPECT_EQ(Translations::text(UiTexts::showMenuBarIcon, korean), "시스템 트레이에 아이콘 표시");
        EXPECT_EQ(Translations::text(UiTexts::showMenuBarIcon, english), "Show icon in the system tray");
        // Also through the form that names both texts at the place of use.
        EXPECT_EQ(Translations::text(UiTexts::byDesktop.korean, UiTexts::byDesktop.english, japanese),
            "ワークスペース別");
        // The counterpart keeps the placeholder of the macOS text, so fill() works the same way
        // under either wording: "Espace de travail %@" with "2".
        EXPECT_EQ(Translations::fill(Translations::text(UiTexts::desktopNumber, french), "2"),
            "Espace de travail 2");
        // Texts that macOS and Linux share are unchanged.
        EXPECT_EQ(Translations::text(UiTexts::done, german), "Fertig");
    }
    // The macOS text is back once the scope has ended.
    EXPECT_EQ(Translations::text(UiTexts::showMenuBarIcon, english), "Show icon in the menu bar");
}

// The same check as for the Wayland texts, but over the interface texts alone and without
// exceptions: each Linux text must be the counterpart of one of them.
TEST(Translations, EveryLinuxTextStandsInForExactlyOneMacOSText) {
    std::vector<std::string_view> replaced;
    for (const UiText& macOS : UiTexts::all()) {
        // Texts that macOS and Linux share have no counterpart and give a null pointer.
        if (const UiText* counterpart = LinuxTexts::replacing(macOS.english)) {
            EXPECT_NE(counterpart->english, macOS.english);
            replaced.push_back(counterpart->english);
        }
    }
    std::vector<std::string_view> linuxTexts;
    for (const UiText& uiText : LinuxTexts::all())
        linuxTexts.push_back(uiText.english);
    // Equal vectors mean that no Linux text is left unused, none is used twice, and
    // LinuxTexts::all() follows the order of the texts it replaces. A new Linux text must be
    // inserted at the matching position, not just appended.
    EXPECT_EQ(replaced, linuxTexts);
    EXPECT_EQ(LinuxTexts::replacing("Not a key"), nullptr);
}
