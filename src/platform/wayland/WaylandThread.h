// The Wayland thread: the one thread that uses Velmora's Wayland connection, and the way other
// threads hand it work and wait for results with a deadline.
#pragma once

#include "platform/wayland/WaylandConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::wayland {

// A thread named "Velmora Wayland" that owns the connection: it waits on the display's socket,
// on an eventfd for posted work and on the sockets it was asked to watch, dispatches the
// compositor's events, runs the posted work in order and flushes after each round, so that
// everything one piece of work sends leaves in one flush.
//
// When the compositor goes away (or a protocol error ends the connection) the thread ends
// quietly: post() then returns false, call() absent, and the disconnect handlers have run. Work
// posted before the end still runs.
class WaylandThread {
public:
    // Connects to `displayName` (empty: $WAYLAND_DISPLAY) and starts the thread; null when no
    // compositor answers.
    static std::shared_ptr<WaylandThread> start(const std::string& displayName = {});
    // Stops the thread and waits for it; work posted before still runs.
    ~WaylandThread();
    WaylandThread(const WaylandThread&) = delete;
    WaylandThread& operator=(const WaylandThread&) = delete;

    // The connection, for code running on this thread only (checked: see ThreadCheck).
    WaylandConnection& connection() const;
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }
    bool isConnected() const { return m_running.load(); }

    // Runs `work` on the thread (after work posted before it); false when the thread has ended.
    bool post(std::function<void()> work);

    // Runs `work` on the thread and returns its result, waiting at most `deadline`; absent (false
    // for work without a result) when the deadline passed before the work began or the thread
    // ended. Work that has begun is waited for, so it may refer to the caller's locals. On the
    // thread itself it runs inline.
    template<std::invocable F> auto call(F&& work, std::chrono::milliseconds deadline) {
        return callWithin(std::forward<F>(work), deadline);
    }
    // Runs `work` on the thread in its turn, however long the work before it takes; false when
    // the thread had ended, and then only once the thread's last work has run. For what must
    // happen on the thread and must be over before the caller goes on (letting go of what the
    // thread's objects call back into).
    template<std::invocable F> bool callInTurn(F&& work) {
        return callWithin(std::forward<F>(work), std::nullopt);
    }

    // Calls `onReadable` on the thread whenever `fd` is readable or hung up, until unwatch(); the
    // caller keeps `fd` open until then. Any thread may call both; unwatch() waits for the thread.
    std::uint64_t watch(int fd, std::function<void()> onReadable);
    void unwatch(std::uint64_t token);

    // Runs `handler` on the thread when the connection is lost (at once on the caller's thread
    // when it already is).
    void onDisconnect(std::function<void()> handler);

private:
    struct Watch {
        std::uint64_t token = 0;
        int fd = -1;
        std::function<void()> onReadable;
    };

    WaylandThread(std::unique_ptr<WaylandConnection> connection, int wakeFd);
    template<std::invocable F> auto callWithin(F&& work, std::optional<std::chrono::milliseconds> deadline) {
        using Result = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<Result>) {
            return callErased([&] { std::invoke(work); }, deadline);
        } else {
            std::optional<Result> result;
            callErased([&] { result.emplace(std::invoke(work)); }, deadline);
            return result;
        }
    }
    // Without a deadline, waits until the work has run or, when it could not be posted, the
    // thread has finished.
    bool callErased(const std::function<void()>& work, std::optional<std::chrono::milliseconds> deadline);
    void run();
    void runPosted();
    void wake() const;
    void finish();

    std::unique_ptr<WaylandConnection> m_connection;
    int m_wakeFd = -1;
    std::atomic<bool> m_running {true};
    std::atomic<bool> m_stopping {false};
    bool m_finished = false; // guarded by m_mutex: the last posted work and handlers have run
    std::atomic<std::uint64_t> m_nextToken {1};

    std::mutex m_mutex; // guards m_posted, m_disconnectHandlers, and call() bookkeeping
    std::condition_variable m_calls;
    std::deque<std::function<void()>> m_posted;
    std::vector<std::function<void()>> m_disconnectHandlers;

    std::vector<Watch> m_watches; // the thread's own
    std::thread m_thread;
};

} // namespace velmora::wayland
