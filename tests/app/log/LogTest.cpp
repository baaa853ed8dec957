// The debug log's switch, timestamp prefix and deferred messages.
#include "app/log/Log.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <regex>
#include <vector>

namespace velmora {
namespace {

TEST(Log, OnlyTheExactValueOneSwitchesItOn) {
    EXPECT_TRUE(Log::isEnabledBy("1"));
    for (const char* value :
        {static_cast<const char*>(nullptr), "", "0", "true", "yes", "01", "1 ", " 1", "11"})
        EXPECT_FALSE(Log::isEnabledBy(value)) << (value ? value : "unset");
}

TEST(Log, PrefixIsSecondsModuloAThousandWithThreeDecimals) {
    const std::vector<std::pair<double, std::string>> cases = {
        {417.0931, "417.093 "},
        {1417.0931, "417.093 "},
        {5.5, "5.500 "},
        {0, "0.000 "},
        {999.9994, "999.999 "},
        // Rounding up at the wrap gives 0, never 1000.
        {999.9996, "0.000 "},
        // A plausible current time, far from 0.
        {787654321.25, "321.250 "},
        // A clock before the reference date still gives a number in range.
        {-0.25, "999.750 "},
        {std::nan(""), "0.000 "},
    };
    for (const auto& [seconds, prefix] : cases)
        EXPECT_EQ(Log::linePrefix(seconds), prefix) << seconds;
}

TEST(Log, ClockCountsFromTheFirstOf2001) {
    using namespace std::chrono;
    const auto reference = sys_days {year {2001} / January / 1};
    const double expected = duration<double>(system_clock::now() - reference).count();
    EXPECT_NEAR(Log::secondsSinceReferenceDate(), expected, 2);
}

struct RecordingSink {
    std::vector<std::string>* lines;
    void operator()(std::string_view line) const { lines->emplace_back(line); }
};

TEST(Log, WhenOffTheMessageIsNeverBuiltAndNothingWritten) {
    std::vector<std::string> lines;
    int evaluations = 0;
    Log::debugTo(false, RecordingSink {&lines}, [&] {
        ++evaluations;
        return std::string("expensive");
    });
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(lines.empty());
}

TEST(Log, WhenOnEachCallWritesOnePrefixedLine) {
    std::vector<std::string> lines;
    Log::debugTo(true, RecordingSink {&lines}, [] { return std::string("focus Terminal #42"); });
    Log::debugTo(true, RecordingSink {&lines}, [] { return std::string("two\nlines\n"); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"([0-9]{1,3}\.[0-9]{3} focus Terminal #42\n)")))
        << lines[0];
    // Newlines in the message are kept; exactly one is added.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"([0-9]{1,3}\.[0-9]{3} two\nlines\n\n)"))) << lines[1];
}

} // namespace
} // namespace velmora
