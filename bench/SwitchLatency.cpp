// Switch latency of a running window switcher, seen from outside as a user would: keys typed
// through XTEST, the window manager's _NET_ACTIVE_WINDOW and the switcher's MapNotify and damage,
// all timed with the monotonic clock. bench/switch-latency.sh runs it inside a private X session.
//
// usage: velmora_switch_latency wait-ready
//        velmora_switch_latency MODE [--runs N] [--label TEXT]
//   wait-ready  waits (10 s at most) until some client holds the Alt+Tab grab
//   quick       Alt down, Tab, 20 ms, Alt up: Alt release -> active window changed
//   panel       Alt down, Tab: Tab -> the switcher's first MapNotify, and Tab -> the first drawing
//               inside the mapped window (damage on the root), then released and settled
//   release     Alt down, Tab, panel mapped and painted, Alt up: Alt release -> active changed
//   search      Alt down, Tab, S, Alt up, then letters: each letter -> first damage of the panel
//   direct      no switcher: this program asks for another window by _NET_ACTIVE_WINDOW, as a
//               pager does: request -> active window changed, the window manager's own share
// Prints one line per measure: median, 90th percentile and count in milliseconds.
#include "XDesktop.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <xcb/damage.h>

using namespace velmora::e2e;

namespace {

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const std::string& label, const char* what, std::vector<double> samples, int failures) {
    if (samples.empty()) {
        std::printf("%s %s: no sample (%d failed)\n", label.c_str(), what, failures);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const double median = samples.size() % 2
        ? samples[samples.size() / 2]
        : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    const double p90 = samples[std::min(samples.size() - 1, samples.size() * 9 / 10)];
    std::printf("%s %s: median %.2f ms, p90 %.2f ms, min %.2f ms, %zu runs", label.c_str(), what, median, p90,
        samples.front(), samples.size());
    if (failures)
        std::printf(" (%d failed)", failures);
    std::printf("\n");
    std::fflush(stdout);
}

// Lets the switcher's after-effects (focus checks, refreshes, an unmap) pass between runs.
void settle() {
    std::this_thread::sleep_for(250ms);
}

class Bench {
public:
    explicit Bench(XDesktop& desktop)
        : m_desktop(desktop) {
        m_desktop.watchMaps();
    }

    std::optional<double> quick() {
        const xcb_window_t before = m_desktop.activeWindow();
        m_desktop.keyDown(XK_Alt_L);
        m_desktop.tap(XK_Tab);
        // A fast human tap still holds Alt a little after Tab; well inside an 80 ms show delay.
        std::this_thread::sleep_for(20ms);
        const auto sent = Clock::now();
        m_desktop.keyUp(XK_Alt_L);
        const auto changed = m_desktop.waitForActiveChange(before, 2s);
        settle();
        if (!changed)
            return std::nullopt;
        return milliseconds(*changed - sent);
    }

    struct PanelTimes {
        double mapped = 0;
        std::optional<double> painted;
    };

    // Drawing reaches the screen's pixmap without a compositor, so damage on the root reports
    // every window's paint; the first one inside the mapped window is its first paint.
    std::optional<PanelTimes> panel() {
        const xcb_window_t before = m_desktop.activeWindow();
        m_desktop.takeMaps();
        xcb_connection_t* c = m_desktop.connection();
        m_desktop.keyDown(XK_Alt_L);
        const auto sent = Clock::now();
        m_desktop.tap(XK_Tab);
        // Damage read while waiting for the map is kept: the first paint may come with it. The
        // predicate never ends the wait, so that it sees every event; the wait is cut in 5 ms steps.
        std::vector<std::pair<xcb_rectangle_t, Clock::time_point>> damages;
        bool isMapped = false;
        const auto read = [&](const xcb_generic_event_t* event, Clock::time_point time) {
            const auto type = event->response_type & 0x7f;
            if (type == m_damageEvent)
                damages.push_back({reinterpret_cast<const xcb_damage_notify_event_t*>(event)->area, time});
            isMapped = isMapped
                || (type == XCB_MAP_NOTIFY
                    && reinterpret_cast<const xcb_map_notify_event_t*>(event)->event == m_desktop.root());
            return false;
        };
        for (const auto deadline = Clock::now() + 2s; !isMapped && Clock::now() < deadline;)
            m_desktop.waitForEvent(read, 5ms);
        const auto maps = m_desktop.takeMaps();
        const std::optional<MapEvent> map = maps.empty() ? std::nullopt : std::optional(maps.front());
        std::optional<Clock::time_point> painted;
        if (map) {
            const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, map->window), nullptr), &std::free);
            const auto inside = [&](const xcb_rectangle_t& area) {
                return geometry && area.x < geometry->x + geometry->width && geometry->x < area.x + area.width
                    && area.y < geometry->y + geometry->height && geometry->y < area.y + area.height;
            };
            for (const auto& [area, time] : damages) {
                if (!painted && time >= map->time && inside(area))
                    painted = time;
            }
            for (const auto deadline = Clock::now() + 2s; !painted && Clock::now() < deadline;) {
                damages.clear();
                m_desktop.waitForEvent(read, 5ms);
                for (const auto& [area, time] : damages) {
                    if (!painted && inside(area))
                        painted = time;
                }
            }
        }
        m_desktop.keyUp(XK_Alt_L);
        m_desktop.waitForActiveChange(before, 2s);
        settle();
        if (!map)
            return std::nullopt;
        return PanelTimes {milliseconds(map->time - sent),
            painted ? std::optional(milliseconds(*painted - sent)) : std::nullopt};
    }

    std::optional<double> release() {
        const xcb_window_t before = m_desktop.activeWindow();
        m_desktop.takeMaps();
        m_desktop.keyDown(XK_Alt_L);
        m_desktop.tap(XK_Tab);
        const auto map = m_desktop.waitForMap(2s);
        // Painted and its images delivered: the release is what is measured.
        std::this_thread::sleep_for(150ms);
        const auto sent = Clock::now();
        m_desktop.keyUp(XK_Alt_L);
        const auto changed = m_desktop.waitForActiveChange(before, 2s);
        settle();
        if (!map || !changed)
            return std::nullopt;
        return milliseconds(*changed - sent);
    }

    std::optional<double> direct() {
        const xcb_window_t before = m_desktop.activeWindow();
        const auto clients = m_desktop.clientList();
        const auto other = std::ranges::find_if(clients, [&](xcb_window_t w) { return w != before; });
        if (other == clients.end())
            return std::nullopt;
        const auto sent = Clock::now();
        m_desktop.activate(*other);
        const auto changed = m_desktop.waitForActiveChange(before, 2s);
        settle();
        if (!changed)
            return std::nullopt;
        return milliseconds(*changed - sent);
    }

    // One search per call; each letter typed is one sample.
    std::vector<double> search(const std::string& letters) {
        std::vector<double> samples;
        m_desktop.takeMaps();
        m_desktop.keyDown(XK_Alt_L);
        m_desktop.tap(XK_Tab);
        const auto map = m_desktop.waitForMap(2s);
        if (!map) {
            m_desktop.keyUp(XK_Alt_L);
            settle();
            return samples;
        }
        xcb_connection_t* c = m_desktop.connection();
        const xcb_damage_damage_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, map->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        m_desktop.tap(XK_s);
        std::this_thread::sleep_for(150ms);
        m_desktop.keyUp(XK_Alt_L);
        std::this_thread::sleep_for(100ms);
        for (const char letter : letters) {
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
            m_desktop.waitForEvent([](const xcb_generic_event_t*, Clock::time_point) { return false; }, 1ms);
            const auto sent = Clock::now();
            m_desktop.tap(static_cast<unsigned char>(letter));
            Clock::time_point painted {};
            const bool isPainted = m_desktop.waitForEvent(
                [&](const xcb_generic_event_t* event, Clock::time_point time) {
                    if ((event->response_type & 0x7f) != m_damageEvent)
                        return false;
                    painted = time;
                    return true;
                },
                1s);
            if (isPainted)
                samples.push_back(milliseconds(painted - sent));
            std::this_thread::sleep_for(60ms);
        }
        xcb_damage_destroy(c, damage);
        m_desktop.tap(XK_Escape);
        settle();
        return samples;
    }

    bool initDamage() {
        xcb_connection_t* c = m_desktop.connection();
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
        if (!extension || !extension->present)
            return false;
        free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        m_damageEvent = static_cast<std::uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
        return true;
    }

    bool watchRootDamage() {
        if (!initDamage())
            return false;
        xcb_connection_t* c = m_desktop.connection();
        m_rootDamage = xcb_generate_id(c);
        xcb_damage_create(c, m_rootDamage, m_desktop.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(c);
        return true;
    }

private:
    XDesktop& m_desktop;
    std::uint8_t m_damageEvent = 0;
    xcb_damage_damage_t m_rootDamage = XCB_NONE;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: %s wait-ready|quick|panel|release|search|direct [--runs N] [--label TEXT]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int runs = 30;
    std::string label = "switcher";
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--label") == 0)
            label = argv[i + 1];
    }
    XDesktop desktop;
    if (!desktop.isConnected()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    if (mode == "wait-ready")
        return XDesktop::waitUntil([&] { return desktop.isAltTabGrabbed(); }, 10s) ? 0 : 1;

    Bench bench(desktop);
    std::vector<double> samples;
    int failures = 0;
    const auto collect = [&](std::optional<double> sample) {
        if (sample)
            samples.push_back(*sample);
        else
            ++failures;
    };
    constexpr int warmUp = 3;
    if (mode == "panel") {
        if (!bench.watchRootDamage()) {
            std::fprintf(stderr, "no DAMAGE extension\n");
            return 1;
        }
        std::vector<double> painted;
        int unpainted = 0;
        for (int i = 0; i < runs + warmUp; ++i) {
            const auto sample = bench.panel();
            if (i < warmUp)
                continue;
            collect(sample ? std::optional(sample->mapped) : std::nullopt);
            if (sample && sample->painted)
                painted.push_back(*sample->painted);
            else
                ++unpainted;
        }
        report(label, "Tab -> panel mapped", samples, failures);
        report(label, "Tab -> panel mapped and painted", painted, unpainted);
        return samples.empty() ? 1 : 0;
    }
    if (mode == "quick" || mode == "release" || mode == "direct") {
        for (int i = 0; i < runs + warmUp; ++i) {
            const auto sample = mode == "quick" ? bench.quick()
                : mode == "release"             ? bench.release()
                                                : bench.direct();
            if (i >= warmUp)
                collect(sample);
        }
        const char* what = mode == "quick" ? "quick switch, Alt release -> active window"
            : mode == "release"            ? "held switch, Alt release -> active window"
                                           : "_NET_ACTIVE_WINDOW request -> active window";
        report(label, what, samples, failures);
        return samples.empty() ? 1 : 0;
    }
    if (mode == "search") {
        if (!bench.initDamage()) {
            std::fprintf(stderr, "no DAMAGE extension\n");
            return 1;
        }
        bench.search("term");
        while (static_cast<int>(samples.size()) < runs && failures < runs) {
            const auto letters = bench.search("term");
            samples.insert(samples.end(), letters.begin(), letters.end());
            failures += 4 - static_cast<int>(letters.size());
        }
        report(label, "search keystroke -> panel repainted", samples, failures);
        return samples.empty() ? 1 : 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
