// Search matching: folding, Korean initials and keystrokes, and how a query splits into words.
#include "core/SearchMatcher.h"

#include "core/TextFolding.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace velmora;

struct MatchCase {
    std::string query;
    std::string appName;
    std::string title;
    bool expected;
};

// Each case through the one-shot test and through the prepared halves the switcher uses.
void expectMatches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\" against \"" + c.appName + "\" / \"" + c.title + "\"");
        EXPECT_EQ(SearchMatcher::matches(c.query, c.appName, c.title), c.expected);
        EXPECT_EQ(SearchMatcher::matches(
                      SearchMatcher::prepareQuery(c.query), SearchMatcher::prepare(c.appName, c.title)),
            c.expected)
            << "prepared";
    }
}

TEST(TextFolding, FoldsCaseAccentsAndWidthButKeepsHangulAndOtherCompatibilityForms) {
    const struct {
        std::string text;
        std::string folded;
        std::string why;
    } cases[] = {
        {"Café Crème", "cafe creme", "case and accents"},
        {"Cafe\u0301", "cafe", "decomposed accent"},
        {"Straße", "strasse", "full case folding"},
        {"ＴＥＲＭ１", "term1", "full-width forms"},
        {"\u3000", " ", "ideographic space"},
        {"ｶﾞ", "カ", "half-width katakana and its voiced mark"},
        {"\uFFA1", "ㄱ", "half-width Hangul letter"},
        {"한글 메모", "한글 메모", "syllables stay precomposed"},
        {"ㄱㄲㅏㅢ", "ㄱㄲㅏㅢ", "compatibility jamo stay, unlike under NFKC"},
        {"\u1112\u1161\u11AB\u1100\u1173\u11AF", "한글", "conjoining jamo compose"},
        {"①²", "①²", "compatibility forms other than width stay"},
        {"\xFF", "\uFFFD", "invalid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(TextFolding::fold(c.text), c.folded);
    }
}

TEST(SearchMatcher, KeystrokesFollowTheKorean2SetLayout) {
    EXPECT_EQ(SearchMatcher::keystrokes("한글"), "gksrmf");
    EXPECT_EQ(SearchMatcher::keystrokes("사파리"), "tkvkfl");
    EXPECT_EQ(SearchMatcher::keystrokes("ㅎㄱ"), "gr");
    EXPECT_EQ(SearchMatcher::keystrokes("editor 1"), "editor 1");
    // Compound vowel and compound final: 괡 is ㄱ ㅙ ㄺ.
    EXPECT_EQ(SearchMatcher::keystrokes("괡"), "rhofr");
    // Shifted letters share their plain partner's key.
    EXPECT_EQ(SearchMatcher::keystrokes("까뺐ㅆㅒ"), "rkqotto");
    EXPECT_EQ(SearchMatcher::keystrokes("ㄳㅀㅘㅢ"), "rtfghkml");
    // First and last syllables and jamo of their ranges.
    EXPECT_EQ(SearchMatcher::keystrokes("가힣ㄱㅣ"), "rkglgrl");
}

TEST(SearchMatcher, ChoseongReplacesOnlySyllables) {
    EXPECT_EQ(SearchMatcher::choseong("한글 editor"), "ㅎㄱ editor");
    EXPECT_EQ(SearchMatcher::choseong("까치ㅏ"), "ㄲㅊㅏ");
    EXPECT_EQ(SearchMatcher::choseong("힣"), "ㅎ");

    EXPECT_TRUE(SearchMatcher::isChoseongOnly("ㄱㄳㅎ"));
    EXPECT_FALSE(SearchMatcher::isChoseongOnly(""));
    EXPECT_FALSE(SearchMatcher::isChoseongOnly("ㄱㅏ")); // a vowel
    EXPECT_FALSE(SearchMatcher::isChoseongOnly("ㄱa"));
    EXPECT_FALSE(SearchMatcher::isChoseongOnly("가"));
}

TEST(SearchMatcher, BlankQueriesMatchEveryWindow) {
    expectMatches({
        {"", "Safari", "Apple", true},
        {"   ", "Safari", "Apple", true},
        {"\t\u00A0\u3000", "", "", true},
    });
}

TEST(SearchMatcher, IgnoresCaseAccentsAndWidthOnBothSides) {
    expectMatches({
        {"SAF", "Safari", "", true},
        {"safari", "SAFARI", "", true},
        {"café", "Notes", "Cafe menu", true},
        {"cafe", "Notes", "Café menu", true},
        {"café", "Notes", "Cafe\u0301 menu", true},
        {"ｓａｆ", "Safari", "", true},
        {"term", "Console", "ＴＥＲＭＩＮＡＬ", true},
        {"safe", "Safari", "", false},
    });
}

TEST(SearchMatcher, InitialConsonantQueries) {
    expectMatches({
        {"ㅎㄱ", "한글", "", true},
        {"ㅎㄱ", "Editor", "\u1112\u1161\u11AB\u1100\u1173\u11AF 문서", true}, // decomposed title
        {"ㅋㅇㅌ", "카카오톡", "", true},
        {"\uFFBE\uFFA1", "한글", "", true}, // half-width letters of ㅎ ㄱ
        {"ㄱㅎ", "한글", "", false},
        {"ㄱ", "가방", "", true},
        {"ㄱ", "Finder", "ㄱ 목록", true},
        // ㄲ is its own initial: 가 does not start with it, and one keystroke is too short.
        {"ㄲ", "가방", "", false},
    });
}

TEST(SearchMatcher, KeystrokeQueriesWorkInBothInputModes) {
    expectMatches({
        // Hangul typed with the Latin layout.
        {"gksrmf", "한글", "", true},
        {"TKVKFL", "사파리", "", true},
        // Latin typed with the Korean layout, as lone letters or as the syllables the input
        // method builds from them.
        {"ㅗㅑ", "Notes", "hi there", true},
        {"ㄴㅁㄹㅁ갸", "Safari", "", true},
        // Doubled consonants fold onto single ones.
        {"까", "가방", "", true},
        {"rkqkd", "까방", "", true},
        {"gksrmr", "한글", "", false},
    });
}

TEST(SearchMatcher, OneKeystrokeNeverMatchesThroughTheLayout) {
    expectMatches({
        {"x", "택시", "", false}, // 택 starts with the x key
        {"x", "Xcode", "", true}, {"ㅅ", "Terminal", "", false}, // ㅅ is the t key
        {"ㄱ", "Reader", "", false}, {"é", "도구", "", false}, // 도 starts with the e key
    });
}

TEST(SearchMatcher, EveryWordMustMatchSomewhereInAnyOrder) {
    expectMatches({
        {"safari 메모", "Safari", "메모 - Notes", true},
        {"메모 safari", "Safari", "메모 - Notes", true},
        {"safari 메모", "Safari", "Apple", false},
        {"safari 메모", "메모", "Notes", false},
        {"safari ㅁㅁ", "Safari", "메모", true},
        {"saf ㅁㅔㅔ", "Safari", "Apple Store", true},
    });
}

TEST(SearchMatcher, QueriesSplitAtEveryKindOfWhitespace) {
    expectMatches({
        {"saf\tnotes", "Safari", "Notes", true},
        {"saf\u00A0notes", "Safari", "Notes", true},
        {"saf\u3000notes", "Safari", "Notes", true},
        {"  saf \n notes  ", "Safari", "Notes", true},
        {"saf\u00A0pages", "Safari", "Notes", false},
    });
}

} // namespace
