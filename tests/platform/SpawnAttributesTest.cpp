// Children started with SpawnAttributes: the ordinary signal handling whatever this process does
// with its signals, and the process group or session asked for.
#include "platform/SpawnAttributes.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora {
namespace {

// A line of /proc/<pid>/status, such as "SigIgn", as its hexadecimal mask.
unsigned long long signalMask(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":"))
            return std::stoull(line.substr(name.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << name << " for " << pid;
    return ~0ull;
}

constexpr unsigned long long bit(int signal) {
    return 1ull << (signal - 1);
}

TEST(SpawnAttributes, childHasDefaultSignalsAndTheGroupingAskedFor) {
    // As the application does to handle them on its own loop: one signal ignored, one blocked.
    const auto previousHandler = std::signal(SIGUSR1, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);

    using Grouping = SpawnAttributes::Grouping;
    for (const Grouping grouping : {Grouping::inherited, Grouping::ownGroup, Grouping::ownSession}) {
        const SpawnAttributes attributes(grouping);
        ASSERT_TRUE(attributes.isValid());
        std::string program("/bin/sleep");
        std::string seconds("30");
        char* const argv[] = {program.data(), seconds.data(), nullptr};
        pid_t child = -1;
        // posix_spawn returns once the child has started the program.
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, attributes.get(), argv, environ), 0);
        const int index = static_cast<int>(grouping);
        // glibc keeps two real-time signals of its own out of every set, so only ours are looked at.
        EXPECT_EQ(signalMask(child, "SigIgn") & bit(SIGUSR1), 0u) << index;
        EXPECT_EQ(signalMask(child, "SigBlk"), 0u) << index;
        EXPECT_EQ(getpgid(child), grouping == Grouping::inherited ? getpgrp() : child) << index;
        EXPECT_EQ(getsid(child), grouping == Grouping::ownSession ? child : getsid(0)) << index;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }

    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGUSR1, previousHandler);
}

} // namespace
} // namespace velmora
