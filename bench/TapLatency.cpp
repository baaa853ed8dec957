// Time from an XTEST key injection to the switcher command on the main thread, through the X11
// keyboard tap and the Qt main loop: median and 99th percentile over 1000 commands. Needs an X
// session; scripts/bench runs it inside tests/x11/xsession.
#include "app/input/HotkeyTap.h"
#include "platform/QtDispatch.h"
#include "platform/x11/X11KeyEventSource.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace velmora;
using Clock = std::chrono::steady_clock;
using Kind = SwitcherCommand::Kind;

namespace {

// Measures how long an injected key takes to become a switcher command, using two threads. The
// main thread runs the Qt loop, where the tap's callback stamps each command and appends it to the
// shared Arrivals. A second thread injects keys over its own X connection and waits for each
// command before it sends the next key. When it has finished or failed it posts a quit to the main
// queue, and main joins it before it reads the samples and prints them.
constexpr std::uint8_t xTab = 23;
constexpr std::uint8_t xAlt = 64;
constexpr int switches = 100;
// Each switch yields one begin, eight next and one commit, so 100 switches give 1000 samples.
constexpr int tabsPerSwitch = 8;

struct Arrival {
    Kind kind;
    Clock::time_point time;
};

// The list only grows, so the size read before a key is sent is the index at which its command
// will appear. The mutex guards the list.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> list;
};

struct Sample {
    Kind kind;
    double milliseconds;
};

// Injects keys through XTEST and times each command-producing one until its command arrives.
class Injector {
public:
    explicit Injector(Arrivals& arrivals)
        : m_arrivals(arrivals)
        , m_connection(xcb_connect(nullptr, nullptr))
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root) { }
    ~Injector() { xcb_disconnect(m_connection); }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    void send(std::uint8_t type, std::uint8_t key) {
        xcb_test_fake_input(m_connection, type, key, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        // xcb buffers requests, so without the flush the key could stay in the client while
        // measure waits for its command.
        xcb_flush(m_connection);
    }

    // False when the expected command did not come within a second.
    bool measure(std::uint8_t type, std::uint8_t key, Kind expected) {
        // The lock is held while sending and released by the wait, so the callback cannot append
        // before the wait begins. It does not distort the result, because the callback takes its
        // time before it asks for the lock.
        std::unique_lock lock(m_arrivals.mutex);
        const std::size_t before = m_arrivals.list.size();
        const Clock::time_point sent = Clock::now();
        send(type, key);
        if (!m_arrivals.changed.wait_for(
                lock, std::chrono::seconds(1), [&] { return m_arrivals.list.size() > before; }))
            return false;
        const Arrival& arrival = m_arrivals.list[before];
        // A command of the wrong kind is recorded as well, so the count in the error message
        // includes it.
        samples.push_back(
            {arrival.kind, std::chrono::duration<double, std::milli>(arrival.time - sent).count()});
        return arrival.kind == expected;
    }

    std::vector<Sample> samples;

private:
    Arrivals& m_arrivals;
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

bool run(Injector& injector) {
    for (int i = 0; i < switches; ++i) {
        // Pressing Alt and releasing Tab are sent without a wait, because only the Tab presses and
        // the release of Alt are expected to produce a command.
        injector.send(XCB_KEY_PRESS, xAlt);
        if (!injector.measure(XCB_KEY_PRESS, xTab, Kind::begin))
            return false;
        injector.send(XCB_KEY_RELEASE, xTab);
        for (int tab = 0; tab < tabsPerSwitch; ++tab) {
            if (!injector.measure(XCB_KEY_PRESS, xTab, Kind::next))
                return false;
            injector.send(XCB_KEY_RELEASE, xTab);
        }
        if (!injector.measure(XCB_KEY_RELEASE, xAlt, Kind::commit))
            return false;
    }
    return true;
}

// Takes a copy because it sorts the values. An empty list prints nothing.
void report(const char* label, std::vector<double> milliseconds) {
    if (milliseconds.empty())
        return;
    std::sort(milliseconds.begin(), milliseconds.end());
    const std::size_t n = milliseconds.size();
    // Nearest rank, rounded up and turned into an index: 1000 values give 99099 / 100 = 990, so
    // index 989, and a single value gives index 0. The median is the upper middle value when the
    // count is even.
    const std::size_t p99 = (n * 99 + 99) / 100 - 1;
    std::printf("%-8s %5zu commands   median %.3f ms   p99 %.3f ms   max %.3f ms\n", label, n,
        milliseconds[n / 2], milliseconds[p99], milliseconds.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QtDispatch dispatch;
    HotkeyTap tap(ShortcutConfig(HoldModifier::option, KeyCode::tab),
        std::make_shared<x11::X11KeyEventSource>(), dispatch);
    Arrivals arrivals;
    tap.onCommand = [&](const SwitcherCommand& command) {
        const Clock::time_point now = Clock::now();
        const std::lock_guard lock(arrivals.mutex);
        arrivals.list.push_back({command.kind, now});
        arrivals.changed.notify_one();
    };
    if (!tap.start()) {
        std::fprintf(stderr, "tap latency: %s\n", tap.failure()->reason.c_str());
        return 1;
    }

    // Both variables are written by the injecting thread and read here only after the join, so
    // they need no lock.
    bool isComplete = false;
    std::vector<Sample> samples;
    std::thread injecting([&] {
        Injector injector(arrivals);
        isComplete = run(injector);
        samples = std::move(injector.samples);
        // Posted to the main queue so that the quit runs inside the main thread's event loop.
        dispatch.mainQueue()->async([] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    injecting.join();
    tap.stop();
    if (!isComplete) {
        std::fprintf(stderr, "tap latency: a command was missing or wrong after %zu\n", samples.size());
        return 1;
    }

    std::printf("XTEST key injection to command on the main thread (X11 tap, Qt main loop):\n");
    std::map<Kind, std::vector<double>> byKind;
    std::vector<double> all;
    for (const Sample& sample : samples) {
        byKind[sample.kind].push_back(sample.milliseconds);
        all.push_back(sample.milliseconds);
    }
    report("all", all);
    report("begin", byKind[Kind::begin]);
    report("next", byKind[Kind::next]);
    report("commit", byKind[Kind::commit]);
    return 0;
}
