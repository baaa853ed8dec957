// The switch trace: lines only for the switch between a committing key and the active window's
// change, timed from that key's read.
#include "platform/SwitchTrace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Supplies a trace with its sink and its clock: time moves only when a test changes now. Both
// callbacks keep this object's address, so it has to outlive the trace and stay where it is.
struct Recorder {
    SwitchTrace make(bool isEnabled) {
        return SwitchTrace(
            isEnabled, [this](std::string_view line) { lines.emplace_back(line); }, [this] { return now; });
    }
    SwitchTrace::Clock::time_point now = SwitchTrace::Clock::time_point {} + 1h;
    std::vector<std::string> lines;
};

TEST(SwitchTraceTest, StepsAreTimedFromTheKeyThatBeganOrEndedTheSwitch) {
    Recorder recorder;
    SwitchTrace trace = recorder.make(true);
    trace.step("command posted");
    trace.activeWindowChanged();
    EXPECT_THAT(recorder.lines, IsEmpty()) << "no switch is being traced";

    trace.keyRead();
    recorder.now += 40ms;
    // This later read replaces the first as the starting point, so the 40 ms before it appear in
    // no offset.
    trace.keyRead(); // the release
    recorder.now += 15us;
    // The line says +0 although 15 us have passed since the read. The next step shows 15 + 25 = 40
    // us, the following ones 1540 and 3540.
    trace.keyStarts("commit");
    recorder.now += 25us;
    trace.step("request sent");
    recorder.now += 1500us;
    trace.step("main thread reached");
    recorder.now += 2ms;
    trace.activeWindowChanged();
    recorder.now += 1ms;
    // The change of the active window has ended the trace, so neither this step nor the second
    // change gives a line.
    trace.step("late");
    trace.activeWindowChanged();

    EXPECT_THAT(recorder.lines,
        ElementsAre("trace: +0 us key read: commit\n", "trace: +40 us request sent\n",
            "trace: +1540 us main thread reached\n", "trace: +3540 us active window changed\n"));

    // A begin's trace gives way to the commit's.
    recorder.lines.clear();
    trace.keyRead();
    trace.keyStarts("begin");
    recorder.now += 3ms;
    trace.step("panel presented");
    recorder.now += 1ms;
    trace.keyRead();
    trace.keyStarts("commit");
    EXPECT_THAT(recorder.lines,
        ElementsAre("trace: +0 us key read: begin\n", "trace: +3000 us panel presented\n",
            "trace: +0 us key read: commit\n"));
}

TEST(SwitchTraceTest, OnlyTheValueOneSwitchesItOnAndOffItSaysNothing) {
    EXPECT_TRUE(SwitchTrace::isEnabledBy("1"));
    // The null pointer stands for an unset variable; the cast gives the list's elements one common
    // type.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "11"})
        EXPECT_FALSE(SwitchTrace::isEnabledBy(value)) << (value ? value : "unset");

    Recorder recorder;
    SwitchTrace trace = recorder.make(false);
    trace.keyRead();
    trace.keyStarts("commit");
    trace.step("request sent");
    trace.activeWindowChanged();
    EXPECT_THAT(recorder.lines, IsEmpty());
}

} // namespace
} // namespace velmora
