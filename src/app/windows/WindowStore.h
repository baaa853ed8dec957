// The application's window inventory: every switchable window in most-recent-use order, kept fresh
// by rescanning whenever the workspace or an application's windows change.
#pragma once

#include "app/windows/WindowEntry.h"
#include "app/windows/WindowScan.h"
#include "platform/Dispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

// Scans run on the store's serial work queue and their results reach the main thread as new lists,
// so the main thread never waits for a scan. Every operation but adopt() is called on the main thread.
class WindowStore : public std::enable_shared_from_this<WindowStore> {
public:
    // The application's one store, made by the first call with that call's dispatch (which must
    // outlive it); later calls return it.
    static std::shared_ptr<WindowStore> shared(Dispatch& dispatch);
    // A store whose queues are labelled with the bundle identifier and ".windows" or ".deepscan".
    static std::shared_ptr<WindowStore> create(Dispatch& dispatch, const std::string& bundleIdentifier);
    // Main thread: the observers it still holds are removed there.
    ~WindowStore();

    // Observes the workspace and the running applications, and starts the first refresh.
    void start();
    // Undoes start()'s registrations; the entries, the bookkeeping and a scheduled refresh stay.
    void stop();
    // Starts a scan now, or makes sure another follows the one in flight.
    void refresh();
    // Refreshes `seconds` after the last of a burst of calls.
    void scheduleRefresh(double seconds);
    // The user switched to this window: it moves to the front of `entries` at once, and its use is
    // recorded for the next scan.
    void noteFocused(std::uint32_t windowID);
    // Remembers an element someone else found for the window, and refreshes soon. Any thread.
    void adopt(const AXElement& element, std::uint32_t windowID);

    // Most recent first; empty until the first refresh completes.
    const WindowEntries& entries() const { return m_main.entries; }
    bool hasLoaded() const { return m_main.hasLoaded; }
    // A scan is in flight.
    bool isRefreshing() const { return m_main.isRefreshing; }
    // Called after every completed refresh.
    void setOnChange(std::function<void()> onChange) { m_main.onChange = std::move(onChange); }

private:
    WindowStore(Dispatch& dispatch, const std::string& bundleIdentifier);

    void workspaceChanged(WorkspaceNotification notification, const std::shared_ptr<RunningApplication>& app);
    void observe(const std::shared_ptr<RunningApplication>& app);
    void accessibilityNotification(const std::string& name, const AXElement& element);
    void bump(std::uint32_t windowID);
    void moveToFront(std::uint32_t windowID);
    void startDeepScan(std::int32_t pid, const std::set<std::uint32_t>& wanted);
    // The store behind a weak reference taken on a work queue. That reference may turn out to be
    // the last one: the store is then let go on the main thread, never on the queue.
    static std::shared_ptr<WindowStore> lockOffMain(const std::weak_ptr<WindowStore>& weak);

    // Touched only on the main thread.
    struct MainState {
        WindowEntries entries;
        bool hasLoaded = false;
        std::function<void()> onChange;
        bool isRefreshing = false;
        // A refresh was asked for while a scan was in flight.
        bool needsAnotherPass = false;
        WorkItem pendingRefresh;
        // Uses noted while the scan in flight ran: its result does not know them yet.
        std::vector<std::uint32_t> usesDuringScan;
        // The second attempt to observe a launched application, by process.
        std::map<std::int32_t, WorkItem> observeRetries;
        std::map<std::int32_t, std::shared_ptr<AXObserver>> observers;
        std::vector<std::uint64_t> workspaceTokens;
    };

    Dispatch& m_dispatch;
    const std::shared_ptr<Queue> m_queue;
    const std::shared_ptr<Queue> m_deepScanQueue;
    MainState m_main;
    // Touched only on m_queue.
    WindowScan::Bookkeeping m_bookkeeping;
};

} // namespace velmora
