// The windows of the desktop through wlr-foreign-toplevel-management: a model kept on the Wayland
// thread and read by other threads as copies, with process, geometry and workspace from sway's
// IPC where sway runs.
#pragma once

#include "core/Geometry.h"
#include "platform/WindowServer.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::wayland {

struct SwayWindow;

// One toplevel as last published (at the compositor's "done").
struct WaylandWindow {
    // Given by Velmora in the order the windows appear, from 1; never reused in a session.
    std::uint32_t number = 0;
    std::string title;
    std::string appId;
    bool isMinimized = false;
    bool isMaximized = false;
    bool isFullScreen = false;
    bool isActivated = false;

    // From sway's tree; absent where no sway runs or no container matched. Where no sway runs,
    // bounds and output are those of the first output the window is on.
    std::optional<std::int64_t> conId;
    // Sway's process; where no sway runs, a stand-in shared by the windows of one app id (see
    // WaylandToplevels::isStandInPid).
    std::optional<std::int32_t> pid;
    std::optional<Rect> bounds;
    std::optional<std::string> workspace;
    std::optional<std::string> output;
    // Shown now (sway: on a visible workspace and not hidden behind a tab); without sway, not
    // minimised.
    bool isVisible = true;

    friend bool operator==(const WaylandWindow&, const WaylandWindow&) = default;
};

enum class WaylandWindowChange { created, changed, activated, closed };

class WaylandToplevels {
public:
    // Binds the foreign-toplevel manager on `thread` and waits (at most `deadline`) for the
    // first listing. `sway` may be null; with it, the recency starts from sway's focus order
    // and windows() adds sway's process, geometry and workspace. Null when the compositor does
    // not offer the manager or does not answer in time.
    static std::shared_ptr<WaylandToplevels> start(std::shared_ptr<WaylandThread> thread,
        std::shared_ptr<SwayIpc> sway, std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));
    ~WaylandToplevels();
    WaylandToplevels(const WaylandToplevels&) = delete;
    WaylandToplevels& operator=(const WaylandToplevels&) = delete;

    // Every window, most recently activated first; with sway, matched to its containers (one
    // get_tree read, bounded by SwayIpc's deadline). Any thread.
    std::vector<WaylandWindow> windows() const;
    // While the result lives, windows() matches against one read of sway's tree, taken at its
    // first call, instead of reading the tree each time (a window scan reads the list many
    // times). The protocol's own list stays current.
    std::unique_ptr<SharedWindowReads> shareReads();
    // The protocol's view only, without asking sway. Any thread.
    std::vector<WaylandWindow> protocolWindows() const;
    std::optional<WaylandWindow> window(std::uint32_t number) const;
    // The process sway last gave the window in windows(), or its stand-in, closed windows
    // included; absent when none was known.
    std::optional<std::int32_t> knownPid(std::uint32_t number) const;

    // Requests on the window, sent on the Wayland thread; false when the window is unknown or
    // the connection is gone. Called on the Wayland thread they are queued at once, so they leave
    // in the same flush as the rest of the work under way.
    bool activate(std::uint32_t number);
    bool close(std::uint32_t number);
    bool setMinimized(std::uint32_t number, bool minimized);
    bool setFullScreen(std::uint32_t number, bool fullScreen);

    // Called on the Wayland thread after each published change. Returns the token to remove it.
    // Removed from another thread, an observer may still be called once, for a change that was
    // being told meanwhile: what it reaches must outlive it (a queue, a weak pointer).
    std::uint64_t addObserver(
        std::function<void(WaylandWindowChange change, const WaylandWindow& window)> observer);
    void removeObserver(std::uint64_t token);

    // Without sway no compositor protocol tells a window's process, so each app id (each window
    // without one) is given a number of its own, above any process id Linux hands out
    // (pid_max is at most 2^22), that stands in for it: the rest of Velmora groups windows into
    // applications by process. Such an application has no process to ask or signal; it exists
    // while it has windows.
    static bool isStandInPid(std::int32_t pid) { return pid >= firstStandInPid; }
    static constexpr std::int32_t firstStandInPid = 1 << 30;
    // Velmora's own windows (the settings) carry the app id Qt gives them: without sway they are
    // this process's, not a stand-in's, so that they are left out of the switcher as with sway.
    // Any thread.
    void setOwnAppId(std::string appId);

    // Pairs protocol windows with sway's containers by app id and title. Where several windows
    // share both, they are paired in creation order (Velmora's numbers against sway's con ids),
    // which holds unless a window was re-titled into another's name; such a mix-up swaps pid and
    // geometry between windows of one application, so grouping stays right. Exposed for tests.
    static void matchSwayWindows(std::vector<WaylandWindow>& windows, const std::vector<SwayWindow>& sway);
    // Reorders numbers (most recent first) by sway's focus order, keeping windows sway does not
    // know where they were relative to each other, after the known ones.
    static std::vector<std::uint32_t> seedRecency(
        const std::vector<WaylandWindow>& windows, const std::vector<SwayWindow>& sway);

private:
    struct Protocol;
    struct Shared;

    WaylandToplevels(std::shared_ptr<WaylandThread> thread, std::shared_ptr<SwayIpc> sway);
    bool request(std::uint32_t number, std::function<void(Protocol&, std::uint32_t)> action);

    std::shared_ptr<WaylandThread> m_thread;
    std::shared_ptr<SwayIpc> m_sway;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Protocol> m_protocol; // used on the Wayland thread only
};

} // namespace velmora::wayland
