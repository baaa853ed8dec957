// What the Wayland thread owns, against the private sway of tests/wayland/swaysession: the key
// source's work runs on the Wayland thread only, and never after the source is gone, even while
// that thread is held up for longer than any of its calls' deadlines; a capture cut off by a lost
// connection does not keep its memory.
#include "ThreadedDispatch.h"
#include "platform/ThreadCheck.h"
#include "platform/wayland/WaylandKeyEventSource.h"
#include "platform/wayland/WaylandWindowImages.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace velmora::wayland {
namespace {

using namespace std::chrono_literals;

// Collects wrong-thread reports instead of aborting, for the length of a test.
class ViolationRecorder {
public:
    ViolationRecorder() {
        ThreadCheck::setViolationHandler([this](std::string_view where) {
            const std::lock_guard lock(m_mutex);
            m_violations.emplace_back(where);
        });
    }
    ~ViolationRecorder() { ThreadCheck::setViolationHandler({}); }
    std::vector<std::string> violations() const {
        const std::lock_guard lock(m_mutex);
        return m_violations;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_violations;
};

// Holds the Wayland thread inside one piece of work until released.
class BusyThread {
public:
    explicit BusyThread(WaylandThread& thread) {
        thread.post([this] {
            m_entered.set_value();
            m_release.get_future().wait();
        });
        m_entered.get_future().wait();
    }
    ~BusyThread() { release(); }
    void release() {
        if (!std::exchange(m_isReleased, true))
            m_release.set_value();
    }

private:
    std::promise<void> m_entered;
    std::promise<void> m_release;
    bool m_isReleased = false;
};

TEST(WaylandThreadOwnership, AKeySourceLeftWhileTheThreadIsBusyLetsGoInTheThreadsTurn) {
    const ViolationRecorder recorder;
    test::ThreadedDispatch dispatch;
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    const auto overlay = WaylandOverlaySurface::create(thread, dispatch);
    ASSERT_TRUE(overlay);
    const auto toplevels = WaylandToplevels::start(thread, nullptr);
    ASSERT_TRUE(toplevels);

    // What the client saw, checked once the source is gone.
    struct Seen {
        std::mutex mutex;
        bool isSourceGone = false;
        int keys = 0;
        int keysOffTheThread = 0;
        int keysAfterTheSourceWent = 0;
    };
    const auto seen = std::make_shared<Seen>();
    KeyEventSource::Client client {
        .onKey =
            [seen, thread](const KeyInput&) {
                const std::lock_guard lock(seen->mutex);
                ++seen->keys;
                seen->keysOffTheThread += thread->isCurrent() ? 0 : 1;
                seen->keysAfterTheSourceWent += seen->isSourceGone ? 1 : 0;
                return true;
            },
        .wantsKeyboard = [] { return true; },
    };
    auto source = std::make_unique<WaylandKeyEventSource>(thread, overlay, toplevels, nullptr);
    ASSERT_EQ(source->start({}, client), std::nullopt);
    // A switch begins and settles with the overlay holding the keyboard.
    const KeyCombination altTab {KeyModifiers::option, KeyCode::tab};
    ASSERT_TRUE(source->deliverBinding(altTab));
    ASSERT_TRUE(thread->call([] {}, 5s));

    // Work the source posts while the thread is held up past every deadline, then the source goes.
    BusyThread busy(*thread);
    ASSERT_TRUE(source->deliverBinding(altTab));
    source->updateKeyboardGrab();
    EXPECT_TRUE(source->activateWindow(1));
    auto leaving = std::async(std::launch::async, [&source, seen] {
        source.reset();
        const std::lock_guard lock(seen->mutex);
        seen->isSourceGone = true;
    });
    // The source waits for its turn on the thread rather than letting go from here.
    EXPECT_EQ(leaving.wait_for(1500ms), std::future_status::timeout);
    busy.release();
    ASSERT_EQ(leaving.wait_for(10s), std::future_status::ready);
    // Whatever the source posted has run or been dropped by now: the thread answers after it.
    ASSERT_TRUE(thread->call([] {}, 5s));

    EXPECT_EQ(recorder.violations(), std::vector<std::string>());
    const std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->keys, 2);
    EXPECT_EQ(seen->keysOffTheThread, 0);
    EXPECT_EQ(seen->keysAfterTheSourceWent, 0);
}

// The screen captures' shared memory mapped into this process now.
int screencopyMappings() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("velmora-screencopy") != std::string::npos ? 1 : 0;
    return count;
}

TEST(WaylandThreadOwnership, ACaptureCutOffByALostConnectionLetsGoOfItsMemory) {
    const auto thread = WaylandThread::start();
    ASSERT_TRUE(thread);
    const auto toplevels = WaylandToplevels::start(thread, nullptr);
    ASSERT_TRUE(toplevels);
    WaylandWindowImages images(thread, toplevels);
    // Told after the images, which asked first.
    std::promise<void> lost;
    thread->onDisconnect([&lost] { lost.set_value(); });

    // The connection goes in the round that mapped the capture's buffer, before the copy request
    // leaves: sway can never answer it. An eventfd that stays readable has the thread look after
    // every round.
    const int everyRound = eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(everyRound, 0);
    std::atomic<bool> isCutOff = false;
    thread->watch(everyRound, [&thread, &isCutOff] {
        if (!isCutOff && screencopyMappings() > 0) {
            shutdown(wl_display_get_fd(thread->connection().display()), SHUT_RDWR);
            isCutOff = true;
        }
    });
    images.refresh();
    ASSERT_EQ(lost.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(isCutOff);
    EXPECT_EQ(screencopyMappings(), 0);
    close(everyRound);
}

} // namespace
} // namespace velmora::wayland
