// One instance per user: a later launch reaches the running one, a killed one's socket is taken
// over, and the directory is the user's alone.
#include "app/shell/SingleInstance.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

// Exercises the claim, listen and message path of SingleInstance over real Unix sockets in a
// temporary runtime directory. The running instance lives on the test's thread and answers only
// while that thread processes events, so each client that waits for it runs on a second thread.
// The order is the same throughout: get the private directory, claim the primary role, listen, set
// the callbacks, then let a client connect. The fixture redirects XDG_RUNTIME_DIR for each test
// and restores it afterwards, which keeps a real instance of the user out of reach.
class SingleInstanceTest : public testing::Test {
protected:
    SingleInstanceTest() {
        // A writable array, because mkdtemp replaces the X's in place with the name it created.
        char pattern[] = "/tmp/velmora-instance-test.XXXXXX";
        runtime = mkdtemp(pattern);
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        savedRuntime = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    ~SingleInstanceTest() override {
        // An unset variable is unset again instead of being left empty.
        if (savedRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime);
    }

    // A later launch, on a thread of its own while this one runs the event loop as the running
    // instance does.
    SingleInstance::Role launchAgain(const std::filesystem::path& directory) {
        std::atomic<bool> isDone = false;
        SingleInstance::Role role = SingleInstance::Role::primary;
        std::thread later([&] {
            SingleInstance second(directory);
            role = second.claim();
            isDone = true;
        });
        // Without these events the running instance could not answer the later launch.
        while (!isDone)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The thread refers to locals of this function, so it has to end before they do; the join
        // also makes its write to role visible here.
        later.join();
        return role;
    }

    std::filesystem::path runtime;
    std::optional<std::string> savedRuntime;
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheRunningInstanceToReopen) {
    const auto directory = SingleInstance::privateDirectory();
    ASSERT_TRUE(directory);
    EXPECT_EQ(*directory, runtime / "velmora");
    struct stat status { };
    ASSERT_EQ(stat(directory->c_str(), &status), 0);
    // The mask drops the file type and leaves the permission bits: the owner has full access, the
    // others none.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    SingleInstance first(*directory);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listen());
    int reopens = 0;
    // Set after listen() but before any events are processed, so no request can arrive unheard.
    first.onReopen = [&] { ++reopens; };

    EXPECT_EQ(launchAgain(*directory), SingleInstance::Role::secondary);
    // The callback ran on this thread inside processEvents, so the counter needs no
    // synchronisation.
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(launchAgain(*directory), SingleInstance::Role::secondary);
    EXPECT_EQ(reopens, 2);
}

TEST_F(SingleInstanceTest, ATriggerReachesTheRunningInstanceAndNothingElseIsTakenForOne) {
    const auto directory = SingleInstance::privateDirectory();
    ASSERT_TRUE(directory);
    // With nobody listening the trigger gives up at once rather than hang a key binding.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(SingleInstance::sendTrigger(*directory, SwitchTrigger::next));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    SingleInstance first(*directory);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(first.listen());
    std::vector<SwitchTrigger> triggers;
    int reopens = 0;
    first.onTrigger = [&](SwitchTrigger trigger) { triggers.push_back(trigger); };
    first.onReopen = [&] { ++reopens; };

    // Works as launchAgain does: the sender waits on its own thread while this one handles events
    // for the running instance.
    const auto send = [&](SwitchTrigger trigger) {
        std::atomic<bool> isDone = false;
        bool answered = false;
        std::thread binding([&] {
            answered = SingleInstance::sendTrigger(*directory, trigger);
            isDone = true;
        });
        while (!isDone)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        binding.join();
        return answered;
    };
    EXPECT_TRUE(send(SwitchTrigger::previous));
    EXPECT_TRUE(send(SwitchTrigger::sameApp));
    EXPECT_EQ(triggers, (std::vector {SwitchTrigger::previous, SwitchTrigger::sameApp}));
    // A trigger must not also count as a request to reopen.
    EXPECT_EQ(reopens, 0);

    // A line that only looks like a trigger is turned away without an answer.
    const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = first.socketPath().string();
    // The structure was zeroed, so the copied path stays terminated.
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::string_view bogus = "trigger sideways\n";
    ASSERT_EQ(write(peer, bogus.data(), bogus.size()), static_cast<ssize_t>(bogus.size()));
    char reply[8];
    ssize_t count = -1;
    // The read blocks until the instance closes the connection, which it does only when this
    // thread processes events.
    std::thread reader([&] { count = read(peer, reply, sizeof(reply)); });
    while (count < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    reader.join();
    close(peer);
    // A read of 0 bytes means the other end closed the stream; an answer would have given a
    // positive count.
    EXPECT_EQ(count, 0) << "closed without an answer";
    EXPECT_EQ(triggers.size(), 2u);
}

TEST_F(SingleInstanceTest, TheSocketOfAKilledInstanceIsTakenOver) {
    const auto directory = SingleInstance::privateDirectory();
    ASSERT_TRUE(directory);
    // A socket file that nobody listens on any more, as a killed instance leaves it.
    SingleInstance probe(*directory);
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = probe.socketPath().string();
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        // Closing a bound Unix socket does not remove its file, and a new bind to that path fails
        // as long as the file is there.
        close(stale);
    }
    ASSERT_TRUE(std::filesystem::exists(probe.socketPath()));

    SingleInstance next(*directory);
    ASSERT_EQ(next.claim(), SingleInstance::Role::primary);
    ASSERT_TRUE(next.listen());
    int reopens = 0;
    next.onReopen = [&] { ++reopens; };
    // Shows that the new socket really is reachable, not just that listen() succeeded.
    EXPECT_EQ(launchAgain(*directory), SingleInstance::Role::secondary);
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, ADirectoryOthersCanEnterOrOwnIsNotUsed) {
    const std::filesystem::path directory = runtime / "velmora";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    EXPECT_FALSE(SingleInstance::privateDirectory());
    // Only the mode changes between the two checks, so the first refusal was due to the
    // permissions.
    ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
    EXPECT_TRUE(SingleInstance::privateDirectory());
    // Only root may give a directory to another user, so the ownership check is left out in an
    // ordinary run. The mode is still 0700 here, which leaves the owner as the sole reason for the
    // refusal.
    if (getuid() == 0) {
        ASSERT_EQ(chown(directory.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SingleInstance::privateDirectory());
    }
}

} // namespace
