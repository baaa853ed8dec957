// Tests of the built-in switcher guard and its watchdog.
// Watchdog command lines, one watchdog per process, and restoring when the application ends
// without doing it itself. This executable is its own watchdog.
#include "app/input/NativeSwitcherGuard.h"

#include "ChildProcess.h"
#include "platform/MemoryDefaultsStore.h"
#include "platform/Platform.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Checks that the desktop's built-in switcher is switched off and on again, with a real watchdog
// process restoring it when the application dies. Depending on its arguments, the executable acts
// as the watchdog, as an application that disables the switcher and waits, or as the test run.
// Processes using the logging switch append their hot key calls to one file, whose path they
// inherit through an environment variable, so a test can read the order of calls across processes.
// Guard tests then compare that log with the stored flag and with the child processes listed in
// /proc.
extern char** environ;

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* logVariable = "VELMORA_TEST_HOTKEY_LOG";
constexpr const char* disableAndWait = "--disable-and-wait";

// While this file exists, switching on fails, as a desktop whose settings cannot be written.
std::filesystem::path refusalFile(const std::string& log) {
    // The name is derived from the log's path, so a process that knows the log also finds this
    // file, as "hotkeys.log.refuse" beside "hotkeys.log".
    return log + ".refuse";
}

// Appends "1 off", "6 on", "1 on refused", ... to the file that VELMORA_TEST_HOTKEY_LOG names,
// one write a line, so that the calls of a watchdog process are seen as well.
SymbolicHotKeySwitch loggingSwitch() {
    // The variable is read when the switch is made, so it has to be set before that. Without it
    // the result is an empty function, which stands for a desktop that has no such switch.
    const char* path = std::getenv(logVariable);
    if (!path)
        return {};
    return [file = std::string(path)](std::int32_t hotKey, bool enabled) {
        // Looked up on each call, so a test can begin or end the refusal while a watchdog is
        // already running. Switching off is not refused.
        const bool isRefused = enabled && std::filesystem::exists(refusalFile(file));
        const std::string line
            = std::to_string(hotKey) + (enabled ? " on" : " off") + (isRefused ? " refused\n" : "\n");
        // O_APPEND places each write at the current end of the file, so lines from the test and
        // from a watchdog do not overwrite each other.
        const int descriptor = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const bool isWritten = write(descriptor, line.data(), line.size()) == ssize_t(line.size());
        close(descriptor);
        // 0 reports success and -1 failure. A refused call is logged and then fails.
        return isWritten && !isRefused ? 0 : -1;
    };
}

// Replaces the whole installed platform, so whatever is not set here goes back to its default.
void installGuardPlatform(std::shared_ptr<DefaultsStore> defaults, SymbolicHotKeySwitch setSymbolicHotKey) {
    Platform platform;
    platform.defaults = std::move(defaults);
    platform.privateFunctions.setSymbolicHotKey = std::move(setSymbolicHotKey);
    Platform::install(std::move(platform));
}

std::string readAll(const std::filesystem::path& path) {
    // A file that does not exist reads as an empty string, so a log can be polled before its first
    // line is written.
    std::ifstream file(path);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// This executable with the arguments; its standard output goes to `output` when given.
pid_t startSelf(const std::vector<std::string>& arguments, int* output = nullptr) {
    // The link is resolved in the new process before it runs another program, so it leads back to
    // this executable wherever it was built. The caller has to collect the returned process.
    std::vector<std::string> argv {"/proc/self/exe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(argv, output);
}

// Waits until the file reads `expected`; what it read last otherwise.
std::string waitForContents(const std::filesystem::path& path, const std::string& expected) {
    // The steady clock keeps the limit at ten seconds even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string contents = readAll(path);
    while (contents != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        contents = readAll(path);
    }
    return contents;
}

// The child processes not yet collected: in these tests, the watchdogs the guard has started.
// (Their command line is no help: it reads empty for a moment after the child's exec.)
std::vector<pid_t> watchdogChildren() {
    // A child that has exited but has not been collected still has its entry in /proc and is
    // counted. An empty result therefore means that the watchdog was ended and collected too.
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can vanish between the listing and this read, and is then skipped.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last one. "812 (a) b) S 640 1" leaves "S 640 1", which
        // gives state S and parent 640.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid())
            children.push_back(std::stoi(name));
    }
    return children;
}

class NativeSwitcherGuardTest : public testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test runs going on at the same time out of each other's logs.
        directory = std::filesystem::temp_directory_path() / ("velmora-guard-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
        log = directory / "hotkeys.log";
        // Set before a test makes its switch or starts a process, since children receive a copy of
        // the environment as it is at their start.
        setenv(logVariable, log.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(logVariable);
        installGuardPlatform(nullptr, {});
        std::filesystem::remove_all(directory);
    }

    std::filesystem::path directory;
    std::filesystem::path log;
};

// A match needs exactly three arguments, the flag in second place, and a third that is a decimal
// number from its first character to its last with at most one sign. 2147483647 is the largest
// accepted, and one more gives no target.
TEST(WatchdogTarget, TakesExactlyTheWatchdogArgumentAndA32BitNumber) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::optional<std::int32_t> target;
    };
    const std::string_view flag = NativeSwitcherGuard::watchdogArgument;
    const Case cases[] = {
        // Watchdog command lines.
        {{"velmora", flag, "4242"}, 4242},
        {{"velmora", flag, "+17"}, 17},
        {{"velmora", flag, "-5"}, -5},
        {{"velmora", flag, "007"}, 7},
        {{"velmora", flag, "2147483647"}, 2147483647},
        {{"velmora", flag, "-2147483648"}, -2147483647 - 1},
        // Not a number that fits.
        {{"velmora", flag, "2147483648"}, std::nullopt},
        {{"velmora", flag, "-2147483649"}, std::nullopt},
        {{"velmora", flag, "99999999999999999999999"}, std::nullopt},
        {{"velmora", flag, ""}, std::nullopt},
        {{"velmora", flag, "+"}, std::nullopt},
        {{"velmora", flag, "-"}, std::nullopt},
        {{"velmora", flag, "+-3"}, std::nullopt},
        {{"velmora", flag, "12abc"}, std::nullopt},
        {{"velmora", flag, "abc"}, std::nullopt},
        {{"velmora", flag, " 12"}, std::nullopt},
        {{"velmora", flag, "12 "}, std::nullopt},
        {{"velmora", flag, "0x1f"}, std::nullopt},
        // Another shape of command line: an ordinary start.
        {{"velmora"}, std::nullopt},
        {{"velmora", flag}, std::nullopt},
        {{"velmora", flag, "12", "extra"}, std::nullopt},
        {{"velmora", "12", flag}, std::nullopt},
        {{"velmora", "--restore-native-switcher", "12"}, std::nullopt},
        {{"velmora", "--restore-native-switcher-after=12"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string line;
        // Brackets make empty arguments and stray spaces visible in a failure message, as in "[
        // 12]".
        for (const std::string_view argument : c.arguments)
            line += "[" + std::string(argument) + "]";
        EXPECT_EQ(NativeSwitcherGuard::watchdogTarget(c.arguments), c.target) << line;
    }
}

TEST_F(NativeSwitcherGuardTest, AWatchdogOfNoRunningProcessRestoresAtOnceAndExitsZero) {
    // A child that exits at once supplies a process number that was real but no longer runs.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(exitStatusWithin(ended, 5s), 0);
    // For kill, 0 and negative numbers address groups of processes instead of a single one, so
    // they must not be taken for a running application.
    const std::string pids[] = {std::to_string(ended), "0", "-1", "-2147483648"};
    for (const std::string& pid : pids) {
        // The switch appends, so the previous round's lines have to go before this round's log is
        // compared.
        std::filesystem::remove(log);
        const pid_t watchdog = startSelf({std::string(NativeSwitcherGuard::watchdogArgument), pid});
        EXPECT_EQ(exitStatusWithin(watchdog, 10s), 0) << pid;
        EXPECT_EQ(readAll(log), "1 on\n2 on\n6 on\n") << pid;
    }
}

TEST_F(NativeSwitcherGuardTest, DisablingTwiceStartsOneWatchdogThatRestoringEnds) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    installGuardPlatform(defaults, loggingSwitch());
    // As the application does, so that it can handle them on its main loop.
    const auto previousTermHandler = std::signal(SIGTERM, SIG_IGN);

    // An ignored signal stays ignored across fork and exec, so the watchdog is started from a
    // process that ignores SIGTERM, and restoring has to end it all the same.
    NativeSwitcherGuard::disableNative();
    NativeSwitcherGuard::disableNative();
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(true));
    // The second call switches the hot keys off again, as the log below shows, but adds no second
    // watchdog.
    EXPECT_EQ(watchdogChildren().size(), 1u);

    NativeSwitcherGuard::restoreNative();
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(false));
    EXPECT_TRUE(watchdogChildren().empty());
    // The watchdog was ended, not left to restore once more.
    EXPECT_EQ(readAll(log), "1 off\n2 off\n6 off\n1 off\n2 off\n6 off\n1 on\n2 on\n6 on\n");

    // Restoring leaves the guard ready for another round, in which disabling starts a new
    // watchdog.
    NativeSwitcherGuard::disableNative();
    EXPECT_EQ(watchdogChildren().size(), 1u);
    NativeSwitcherGuard::restoreNative();
    EXPECT_TRUE(watchdogChildren().empty());
    std::signal(SIGTERM, previousTermHandler);
}

TEST_F(NativeSwitcherGuardTest, TheWatchdogKeepsNoneOfTheApplicationsDescriptors) {
    installGuardPlatform(std::make_shared<MemoryDefaultsStore>(), loggingSwitch());
    // Inheritable, as a lock or socket opened without close-on-exec would be.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    NativeSwitcherGuard::disableNative();
    ASSERT_EQ(watchdogChildren().size(), 1u);
    // Closes the test's own write end, so that only a copy held by the watchdog could keep the
    // pipe open.
    close(ends[1]);
    // The write end is closed everywhere only if the watchdog did not take it along.
    pollfd hungUp {ends[0], POLLIN, 0};
    char byte;
    // With no writer left, poll reports the hang-up and read returns 0. If a copy were still open,
    // poll would time out with 0 and the read, which would block, is skipped.
    const bool isClosedEverywhere = poll(&hungUp, 1, 5000) == 1 && read(ends[0], &byte, 1) == 0;
    close(ends[0]);
    EXPECT_TRUE(isClosedEverywhere);
    NativeSwitcherGuard::restoreNative();
}

TEST_F(NativeSwitcherGuardTest, TheWatchdogRestoresAfterTheApplicationIsKilled) {
    int output = -1;
    const pid_t application = startSelf({disableAndWait}, &output);
    // The line arrives only after disabling has returned. Killing the application earlier could
    // leave nothing to restore.
    ASSERT_EQ(firstLine(output), "disabled");
    ASSERT_EQ(readAll(log), "1 off\n2 off\n6 off\n");

    // SIGKILL cannot be handled, so the "on" lines that follow cannot come from the application's
    // own cleanup.
    kill(application, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(application, &status, 0), application);
    // The watchdog was started by the application and is not a child of this process, so it cannot
    // be waited for. Its work is seen through the log instead.
    EXPECT_EQ(waitForContents(log, "1 off\n2 off\n6 off\n1 on\n2 on\n6 on\n"),
        "1 off\n2 off\n6 off\n1 on\n2 on\n6 on\n");
}

TEST_F(NativeSwitcherGuardTest, ARestoreThatFailsKeepsTheFlagAndTheWatchdog) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    installGuardPlatform(defaults, loggingSwitch());
    const auto previousTermHandler = std::signal(SIGTERM, SIG_IGN);
    NativeSwitcherGuard::disableNative();

    // Creates an empty file and closes it at once. Its existence alone makes switching on fail.
    std::ofstream(refusalFile(log));
    EXPECT_FALSE(NativeSwitcherGuard::restoreNative());
    // The flag and the watchdog outlast the failure, so the hot keys can still be restored by a
    // later call or after the application ends.
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(true));
    EXPECT_EQ(watchdogChildren().size(), 1u);

    std::filesystem::remove(refusalFile(log));
    EXPECT_TRUE(NativeSwitcherGuard::restoreNative());
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(false));
    EXPECT_TRUE(watchdogChildren().empty());
    std::signal(SIGTERM, previousTermHandler);
}

TEST_F(NativeSwitcherGuardTest, TheWatchdogTriesAgainWhenRestoringFails) {
    int output = -1;
    const pid_t application = startSelf({disableAndWait}, &output);
    ASSERT_EQ(firstLine(output), "disabled");
    // The refusal has to be in place before the kill, or the watchdog could restore successfully
    // on its first try.
    std::ofstream(refusalFile(log));
    kill(application, SIGKILL);
    waitpid(application, nullptr, 0);

    const std::string refused = "1 off\n2 off\n6 off\n1 on refused\n2 on refused\n6 on refused\n";
    ASSERT_EQ(waitForContents(log, refused), refused);
    std::filesystem::remove(refusalFile(log));
    // After one or more refused tries, depending on when the refusal ended.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The number of refused rounds varies, so only the end is compared: a refused round followed
    // directly by a complete successful one.
    while (!readAll(log).ends_with("6 on refused\n1 on\n2 on\n6 on\n")
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(readAll(log).ends_with("6 on refused\n1 on\n2 on\n6 on\n")) << readAll(log);
}

TEST_F(NativeSwitcherGuardTest, RepairAtStartFollowsWhatIsStillSwitchedOffWhateverTheFlagSays) {
    // A desktop whose own record tells which hot keys are off.
    auto switchedOff = std::make_shared<std::map<std::int32_t, bool>>();
    Platform platform;
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    platform.defaults = defaults;
    // The map records what is off, the reverse of `enabled`. A hot key it has not seen yet reads
    // as false and so counts as switched on.
    platform.privateFunctions.setSymbolicHotKey = [switchedOff](std::int32_t hotKey, bool enabled) {
        (*switchedOff)[hotKey] = !enabled;
        return 0;
    };
    platform.privateFunctions.isSymbolicHotKeyEnabled
        = [switchedOff](std::int32_t hotKey) { return !(*switchedOff)[hotKey]; };
    Platform::install(std::move(platform));

    // Left off by a run that cleared the flag without restoring.
    (*switchedOff)[2] = true;
    defaults->setValue(NativeSwitcherGuard::disabledFlagKey, false);
    // The flag says nothing is off while hot key 2 is, so the repair has to go by the desktop's
    // answer.
    NativeSwitcherGuard::repairAtStart();
    EXPECT_FALSE((*switchedOff)[2]);

    // A flag left set with nothing off: cleared.
    defaults->setValue(NativeSwitcherGuard::disabledFlagKey, true);
    NativeSwitcherGuard::repairAtStart();
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(false));
}

TEST_F(NativeSwitcherGuardTest, ADesktopThatSwitchesNothingOffKeepsNoFlagOrWatchdog) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    // Each call fails, so disabling reports false. The flag is then stored as false, unlike on a
    // desktop without the switch, where no value is stored at all.
    installGuardPlatform(defaults, [](std::int32_t, bool) { return -1; });
    EXPECT_FALSE(NativeSwitcherGuard::disableNative());
    EXPECT_EQ(defaults->value(NativeSwitcherGuard::disabledFlagKey), DefaultsValue(false));
    EXPECT_TRUE(watchdogChildren().empty());
}

TEST_F(NativeSwitcherGuardTest, WithoutTheSwitchNothingIsStoredOrStarted) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    installGuardPlatform(defaults, {});
    NativeSwitcherGuard::disableNative();
    // Checks for an empty store instead of a false flag: neither disabling nor restoring may write
    // anything here.
    EXPECT_TRUE(defaults->values().empty());
    EXPECT_TRUE(watchdogChildren().empty());
    NativeSwitcherGuard::restoreNative();
    EXPECT_TRUE(defaults->values().empty());
}

TEST(WaitForExit, ReturnsOnceTheProcessHasExitedEvenBeforeItIsCollected) {
    const std::pair<const char*, std::function<void(pid_t)>> waits[] = {
        {"process descriptor", [](pid_t pid) { NativeSwitcherGuard::waitForExit(pid); }},
        {"polling", [](pid_t pid) { NativeSwitcherGuard::waitForExitByPolling(pid, 10ms); }},
    };
    for (const auto& [name, wait] : waits) {
        // The pipe holds the child until the test lets it go: its read blocks as long as a write
        // end is open.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The child inherits the write end too. If it kept that copy, its read would not see
            // the end of the pipe and it would not exit.
            close(gate[1]);
            char byte;
            _exit(read(gate[0], &byte, 1) == 0 ? 0 : 1);
        }
        close(gate[0]);
        auto waiting = std::async(std::launch::async, wait, child);
        // The timeout is the expected outcome: the wait must not return while the child is still
        // blocked.
        EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << name;
        // Closing the last write end makes the child's read return 0, and the child exits.
        close(gate[1]);
        EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready) << name;
        // The child is collected only now, so the wait above had to notice the exit while the
        // process still had its entry.
        waitpid(child, nullptr, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes first, so that a process started as a watchdog does its work and exits without running
    // the tests. The switch is passed as a function, not as the result of a call.
    if (NativeSwitcherGuard::runIfRequested(argc, argv, loggingSwitch))
        return 0;
    if (argc == 2 && std::string_view(argv[1]) == disableAndWait) {
        installGuardPlatform(std::make_shared<MemoryDefaultsStore>(), loggingSwitch());
        NativeSwitcherGuard::disableNative();
        std::fputs("disabled\n", stdout);
        // Output to a pipe is held in a buffer, and this process does not end by itself, so
        // without the flush the test would not receive the line.
        std::fflush(stdout);
        // pause returns after a handled signal, so the loop keeps the process alive until it is
        // killed.
        for (;;)
            pause();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
