// Tests of running a desktop's settings tool: its output and status, and the deadline that a hung
// one is killed at.
#include "platform/x11/Command.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace velmora::x11;
using namespace std::chrono_literals;

namespace {

// Gone, or a zombie that nobody has collected yet (an orphan waiting for init).
bool hasEnded(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        const char state = line.at(line.rfind(')') + 2);
        if (state == 'Z' || state == 'X')
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(RunCommand, CollectsOutputAndExitStatus) {
    const auto result = runCommand({"sh", "-c", "echo one; echo two; exit 3"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "one\ntwo\n");
    EXPECT_EQ(result->exitStatus, 3);
    EXPECT_FALSE(result->isTimedOut);
    EXPECT_FALSE(runCommand({"velmora-no-such-program"}));
}

TEST(RunCommand, AHungProgramIsKilledAtTheDefaultDeadline) {
    const auto result = runCommand({"sh", "-c", "echo $$; exec sleep 3600"});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isTimedOut);
    EXPECT_EQ(result->exitStatus, -1);
    EXPECT_TRUE(hasEnded(std::stoi(result->output)));
}

TEST(RunCommand, WhatAHungProgramStartedIsKilledWithIt) {
    // The shell ends at once; the program it left behind holds the output open.
    const auto result = runCommand({"sh", "-c", "sleep 3600 & echo $!"}, 300ms);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isTimedOut);
    EXPECT_TRUE(hasEnded(std::stoi(result->output)));
}

} // namespace
