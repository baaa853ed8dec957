// Settings file round trips, the exact written form, refused documents and per-kind validation.
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using SettingsFile::ReadError;
using SettingsFile::Schema;
using SettingsFile::Settings;
using Strings = std::vector<std::string>;

// The keys cover different rules. "wide" spans the whole 64-bit range, so only a number that does
// not fit the type can be refused there. "note" has no list of choices and takes any text, while
// "nothingAllowed" has an empty list, which refuses even the empty text. "language" names the
// empty text as a choice, so there it is valid.
const Schema& schema() {
    static const Schema s = {
        {"delay", SettingKinds::Int {0, 2000}},
        {"wide",
            SettingKinds::Int {
                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"flag", SettingKinds::Bool {}},
        {"size", SettingKinds::String {Strings {"small", "medium", "large"}}},
        {"language", SettingKinds::String {Strings {"", "ko", "en"}}},
        {"nothingAllowed", SettingKinds::String {Strings {}}},
        {"note", SettingKinds::String {}},
        {"list", SettingKinds::Strings {}},
    };
    return s;
}

// The argument is pasted in as raw JSON, so callers supply their own quotes, escapes and commas.
// Empty text gives "settings": {}, a valid document with nothing set.
std::string document(const std::string& settingsMembers) {
    return R"({"app": "Velmora", "format": 1, "settings": {)" + settingsMembers + "}}";
}

SettingsFile::DecodeResult decode(std::string_view data) {
    return SettingsFile::decode(data, schema());
}

// The decoded settings, or a failure when the document itself was refused.
Settings decodedSettings(std::string_view data) {
    // std::get_if returns a pointer into this variant, so it has to stay a named local until the
    // settings are copied out.
    auto result = decode(data);
    const Settings* settings = std::get_if<Settings>(&result);
    if (!settings) {
        // This records the failure without leaving the function, which the fatal FAIL() could not
        // do here because it needs a void return. A refused document therefore fails the test even
        // where the caller expects an empty set.
        ADD_FAILURE() << "refused: " << data;
        return {};
    }
    return *settings;
}

TEST(SettingsFile, RoundTripsAFullValidSet) {
    // Values sit on the edges of their rules: 2000 is the top of "delay", and the list is unsorted
    // with a duplicate, so sorting it or dropping repeats would break the equality.
    const Settings settings = {
        {"delay", std::int64_t {2000}},
        {"wide", std::numeric_limits<std::int64_t>::min()},
        {"flag", false},
        {"size", std::string("large")},
        {"language", std::string("")},
        {"note", std::string("ünïcode \"quoted\" \\ [{")},
        {"list", Strings {"com.example.b", "com.example.a", "com.example.b"}},
    };
    EXPECT_EQ(decodedSettings(SettingsFile::encode(settings)), settings);
}

TEST(SettingsFile, WritesSortedIndentedJSON) {
    // None of these keys is in the schema, which encode is not given. "Upper" comes out before
    // "alpha" because capitals precede small letters in byte order.
    const Settings settings = {
        {"zeta", Strings {"a", "b"}},
        {"alpha", true},
        {"mid", std::int64_t {-5}},
        {"empty", Strings {}},
        {"Upper", std::string("x")},
    };
    // The literal ends on a line of its own, so the newline after the closing brace is part of the
    // expected text.
    EXPECT_EQ(SettingsFile::encode(settings), R"({
    "app": "Velmora",
    "format": 1,
    "settings": {
        "Upper": "x",
        "alpha": true,
        "empty": [],
        "mid": -5,
        "zeta": [
            "a",
            "b"
        ]
    }
}
)");
}

TEST(SettingsFile, EncodeGivesNothingForTextThatIsNotUTF8) {
    // One bad text empties the whole result, whether it is a value, a list element or a key. In
    // the second case "ok" is not written either, since "\xc3" opens a two-byte sequence that
    // never continues.
    EXPECT_EQ(SettingsFile::encode({{"note", std::string("\xff\xfe")}}), "");
    EXPECT_EQ(SettingsFile::encode({{"list", Strings {"ok", "\xc3"}}}), "");
    EXPECT_EQ(SettingsFile::encode({{"bad\xff", true}}), "");
}

TEST(SettingsFile, RefusesWhatIsNotASettingsFile) {
    // A missing "format" is not what refuses the rows without it, since a document lacking it
    // decodes in the test of ignored members below. Keep each row wrong in one way only, or it no
    // longer shows which check refused it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "app = Velmora"},
        {"top-level array", "[]"},
        {"top-level string", R"("Velmora")"},
        {"top-level number", "1"},
        {"empty object", "{}"},
        {"app in other case", R"({"app": "velmora", "settings": {}})"},
        {"app missing", R"({"format": 1, "settings": {}})"},
        {"app a number", R"({"app": 1, "settings": {}})"},
        {"settings an array", R"({"app": "Velmora", "settings": []})"},
        {"settings missing", R"({"app": "Velmora", "format": 1})"},
        {"settings null", R"({"app": "Velmora", "settings": null})"},
        {"trailing garbage", document("") + " {}"},
        {"comment", "// exported\n" + document("")},
        {"invalid UTF-8 in a string", document("\"note\": \"\xff\"")},
    };
    for (const auto& [name, data] : cases)
        EXPECT_EQ(decode(data), SettingsFile::DecodeResult {ReadError::notASettingsFile}) << name;
}

TEST(SettingsFile, RefusesEveryTruncationOfAValidFile) {
    // For a text of N bytes the loop tries lengths 0 to N - 2. Length N - 1 is left out because it
    // drops only the final newline and is still complete JSON.
    const std::string full = SettingsFile::encode({{"flag", true}, {"list", Strings {"a"}}, {"note", "x"}});
    // The last byte is the newline after the closing brace.
    for (std::size_t length = 0; length + 1 < full.size(); ++length) {
        EXPECT_EQ(decode(full.substr(0, length)), SettingsFile::DecodeResult {ReadError::notASettingsFile})
            << length;
    }
}

TEST(SettingsFile, RefusesDeepNestingWithoutExhaustingStackOrMemory) {
    const std::size_t depth = 100000;
    EXPECT_EQ(decode(std::string(depth, '[') + std::string(depth, ']')),
        SettingsFile::DecodeResult {ReadError::notASettingsFile});
    EXPECT_EQ(decode(std::string(depth, '[')), SettingsFile::DecodeResult {ReadError::notASettingsFile});
    // Here the envelope is valid and "extra" is unknown to the schema. An unknown member is
    // normally just dropped, but nesting this deep refuses the whole document.
    const std::string deepMember = R"("extra": )" + std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(decode(document(deepMember)), SettingsFile::DecodeResult {ReadError::notASettingsFile});
}

TEST(SettingsFile, BracketsInsideTextDoNotCountAsNesting) {
    // The middle piece is a backslash and a quote, which JSON reads as a quote inside the text. A
    // bracket counter that took it for the end of the string would go on to count 200 open braces.
    const std::string brackets = std::string(200, '[') + "\\\"" + std::string(200, '{');
    const Settings settings = decodedSettings(document(R"("note": ")" + brackets + R"(", "flag": true)"));
    EXPECT_EQ(settings.at("note"), SettingValue {std::string(200, '[') + "\"" + std::string(200, '{')});
    EXPECT_EQ(settings.at("flag"), SettingValue {true});
}

TEST(SettingsFile, ReadsHugeDocumentsKeepingTheValidValues) {
    // The list grows to about 3.3 MB: 100000 elements of 30 letters, two quotes and a comma. It is
    // large but flat, so it must be read, unlike the deeply nested documents above.
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += (i ? ",\"" : "\"") + std::string(30, 'a') + "\"";
    const Settings settings = decodedSettings(document(R"("flag": true, "extra": [)" + list + "]"));
    EXPECT_EQ(settings, (Settings {{"flag", true}}));
}

TEST(SettingsFile, IgnoresFormatAndUnknownTopLevelMembers) {
    // Each fragment brings its own trailing comma, so the empty one still leaves valid JSON.
    for (const char* format : {R"("format": 2,)", R"("format": "one",)", ""}) {
        const std::string data
            = std::string(R"({"app": "Velmora", )") + format + R"("other": [1], "settings": {"flag": true}})";
        EXPECT_EQ(decodedSettings(data), (Settings {{"flag", true}})) << format;
    }
}

TEST(SettingsFile, EmptyOrAllInvalidSettingsDecodeToAnEmptySet) {
    EXPECT_EQ(decodedSettings(document("")), Settings {});
    EXPECT_EQ(decodedSettings(document(R"("flag": 1, "delay": "80", "unknown": true)")), Settings {});
}

// An empty expected value means that the key must be absent from the result. The document itself
// must still be accepted, because decodedSettings reports a refusal as a failure.
struct ValueCase {
    std::string key;
    std::string json;
    std::optional<SettingValue> expected;
};

TEST(SettingsFile, ValidatesEachValueByItsKind) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Numbers count by value, not spelling: 8e1 is 80 and passes. For "wide", 9223372036854775808
    // is one above the maximum and is dropped, while -9.223372036854775808e18 is exactly the
    // minimum, which a double holds without rounding.
    const std::vector<ValueCase> cases = {
        // Integers: whole numbers within the closed range.
        {"delay", "2000", std::int64_t {2000}},
        {"delay", "0", std::int64_t {0}},
        {"delay", "2001", std::nullopt},
        {"delay", "-1", std::nullopt},
        {"delay", "80.0", std::int64_t {80}},
        {"delay", "8e1", std::int64_t {80}},
        {"delay", "-0.0", std::int64_t {0}},
        {"delay", "80.5", std::nullopt},
        {"delay", "true", std::nullopt},
        {"delay", "\"80\"", std::nullopt},
        {"delay", "null", std::nullopt},
        {"delay", "[80]", std::nullopt},
        {"wide", "9223372036854775807", max},
        {"wide", "-9223372036854775808", min},
        {"wide", "9223372036854775808", std::nullopt},
        {"wide", "18446744073709551615", std::nullopt},
        {"wide", "1e19", std::nullopt},
        {"wide", "-1e19", std::nullopt},
        {"wide", "-9.223372036854775808e18", min},
        // Booleans: only the literals.
        {"flag", "true", true},
        {"flag", "false", false},
        {"flag", "1", std::nullopt},
        {"flag", "0", std::nullopt},
        {"flag", "\"true\"", std::nullopt},
        // Choices: exact, case-sensitive members of the allowed list.
        {"size", "\"large\"", std::string("large")},
        {"size", "\"Large\"", std::nullopt},
        {"size", "\"huge\"", std::nullopt},
        {"size", "2", std::nullopt},
        {"language", "\"\"", std::string("")},
        {"nothingAllowed", "\"\"", std::nullopt},
        {"note", "\"any text at all\"", std::string("any text at all")},
        {"note", "\"\"", std::string("")},
        {"note", "null", std::nullopt},
        // Lists: every element text, order and duplicates kept.
        {"list", R"(["b", "a", "b"])", Strings {"b", "a", "b"}},
        {"list", "[]", Strings {}},
        {"list", R"(["a", 1])", std::nullopt},
        {"list", R"(["a", ["b"]])", std::nullopt},
        {"list", "\"a\"", std::nullopt},
    };
    for (const ValueCase& c : cases) {
        const Settings settings = decodedSettings(document("\"" + c.key + "\": " + c.json));
        const auto found = settings.find(c.key);
        if (c.expected) {
            // This must be a fatal check, since the next line dereferences the iterator. It also
            // ends the test, so later cases do not run.
            ASSERT_NE(found, settings.end()) << c.key << " = " << c.json;
            EXPECT_EQ(found->second, *c.expected) << c.key << " = " << c.json;
        } else {
            EXPECT_EQ(found, settings.end()) << c.key << " = " << c.json;
        }
    }
}

TEST(SettingsFile, KeepsOnlyKeysOfTheSchema) {
    // "Flag" differs from "flag" only in case and holds the opposite value, so a lookup that
    // ignored case could show up as false.
    const Settings settings
        = decodedSettings(document(R"("flag": true, "Flag": false, "unknown": "x", "size": "small")"));
    EXPECT_EQ(settings, (Settings {{"flag", true}, {"size", std::string("small")}}));
}

} // namespace
} // namespace velmora
