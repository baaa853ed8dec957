// The Wayland thread: the one thread that uses Velmora's Wayland connection.
#include "platform/wayland/WaylandThread.h"

#include "platform/ThreadCheck.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

namespace velmora::wayland {

std::shared_ptr<WaylandThread> WaylandThread::start(const std::string& displayName) {
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open(displayName);
    if (!connection)
        return nullptr;
    // Non-blocking, so that draining it in run() can never stall the thread.
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return nullptr;
    return std::shared_ptr<WaylandThread>(new WaylandThread(std::move(connection), wakeFd));
}

WaylandThread::WaylandThread(std::unique_ptr<WaylandConnection> connection, int wakeFd)
    : m_connection(std::move(connection))
    , m_wakeFd(wakeFd) {
    m_thread = std::thread([this] { run(); });
}

WaylandThread::~WaylandThread() {
    // The order matters: the flag is set before the wake so the loop sees it when poll() returns,
    // and the connection and the eventfd go only after the join, as the loop polls both. The
    // thread cannot join itself, so the last reference must be dropped elsewhere.
    m_stopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    m_connection.reset();
    close(m_wakeFd);
}

WaylandConnection& WaylandThread::connection() const {
    ThreadCheck::expectOwningThread(isCurrent());
    return *m_connection;
}

bool WaylandThread::post(std::function<void()> work) {
    {
        // finish() clears m_running and takes the queue under this same lock, so work accepted
        // here is run either by a normal round or by the last one, never stranded.
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
        m_posted.push_back(std::move(work));
    }
    wake();
    return true;
}

bool WaylandThread::callErased(
    const std::function<void()>& work, std::optional<std::chrono::milliseconds> deadline) {
    // Waiting here for the thread's own queue would never end, so the work runs inline.
    if (isCurrent()) {
        if (!m_running)
            return false;
        work();
        return true;
    }
    struct State {
        bool started = false;
        bool done = false;
        bool abandoned = false;
    };
    // Shared with the posted closure, which may run after the caller has given up and left this
    // frame.
    const auto state = std::make_shared<State>();
    // Work that has begun is waited for below, so the pointer to the caller's `work` stays valid.
    const bool posted = post([this, state, work = &work] {
        {
            // `started` and `abandoned` are decided under one lock, so either the work begins and
            // the caller waits, or the caller leaves and `work` is never touched.
            std::lock_guard lock(m_mutex);
            if (state->abandoned)
                return;
            state->started = true;
        }
        (*work)();
        {
            std::lock_guard lock(m_mutex);
            state->done = true;
        }
        m_calls.notify_all();
    });
    std::unique_lock lock(m_mutex);
    if (!posted) {
        if (!deadline)
            m_calls.wait(lock, [&] { return m_finished; });
        return false;
    }
    // Posted work runs even when the thread ends meanwhile (its last round runs it).
    if (!deadline) {
        m_calls.wait(lock, [&] { return state->done; });
        return true;
    }
    // With a deadline of 1000 ms, work still queued at that point is abandoned and false returned;
    // work that began at 900 ms and needs 500 ms is waited for until 1400 ms and counts as done.
    const bool finished = m_calls.wait_for(lock, *deadline, [&] { return state->done || !m_running; });
    if (finished && state->done)
        return true;
    if (!state->started) {
        state->abandoned = true;
        return false;
    }
    m_calls.wait(lock, [&] { return state->done; });
    return true;
}

std::uint64_t WaylandThread::watch(int fd, std::function<void()> onReadable) {
    // The token is handed out before the watch is added. An unwatch() straight after still works,
    // as its removal is queued behind the addition.
    const std::uint64_t token = m_nextToken++;
    auto add = [this, token, fd, onReadable = std::move(onReadable)]() mutable {
        m_watches.push_back({token, fd, std::move(onReadable)});
    };
    if (isCurrent())
        add();
    else
        post(std::move(add));
    return token;
}

void WaylandThread::unwatch(std::uint64_t token) {
    auto remove = [this, token] {
        std::erase_if(m_watches, [token](const Watch& watch) { return watch.token == token; });
    };
    if (isCurrent())
        remove();
    else
        // The caller closes the fd once this returns, so the thread must no longer poll it (nor,
        // once the number is reused, take another descriptor for it): however busy the thread is.
        callInTurn(remove);
}

void WaylandThread::onDisconnect(std::function<void()> handler) {
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            m_disconnectHandlers.push_back(std::move(handler));
            return;
        }
    }
    // Called without the lock, so the handler may use post() or onDisconnect() itself.
    handler();
}

void WaylandThread::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void WaylandThread::runPosted() {
    // Taken out in one swap so that the work runs without the lock and may post more; what it adds
    // waits for the next round, which its wake() starts at once.
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(m_mutex);
        work.swap(m_posted);
    }
    for (auto& item : work)
        item();
}

void WaylandThread::run() {
    pthread_setname_np(pthread_self(), "Velmora Wayland");
    wl_display* display = m_connection->display();
    const int displayFd = wl_display_get_fd(display);
    while (!m_stopping) {
        runPosted();
        // Preparing to read fails while events are still queued, so they are dispatched first.
        // After it succeeds, each path below has to read or cancel.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return finish();
        }
        // A full socket buffer (EAGAIN) flushes once the socket is writable again.
        bool mustWrite = false;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return finish();
            }
            mustWrite = true;
        }
        std::vector<pollfd> fds {
            {displayFd, static_cast<short>(POLLIN | (mustWrite ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
        std::vector<std::uint64_t> watched;
        // Watches begin at index 2, after the display and the eventfd; watched[i - 2] names the
        // one behind fds[i].
        for (const Watch& watch : m_watches) {
            fds.push_back({watch.fd, POLLIN, 0});
            watched.push_back(watch.token);
        }
        // An interrupted poll leaves revents at 0, so the round goes on with nothing ready.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return finish();
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(display) < 0)
                return finish();
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0)
            return finish();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = read(m_wakeFd, &count, sizeof count);
        }
        // Handlers may unwatch: find each again by token.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const std::uint64_t token = watched[i - 2];
            const auto found = std::find_if(
                m_watches.begin(), m_watches.end(), [&](const Watch& watch) { return watch.token == token; });
            // A descriptor closed while watched would wake the thread at once forever: drop it.
            if ((fds[i].revents & POLLNVAL) && found != m_watches.end()) {
                m_watches.erase(found);
                continue;
            }
            if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            if (found != m_watches.end()) {
                // Copied, since the handler may unwatch itself and so destroy the stored function
                // while it runs.
                const std::function<void()> handler = found->onReadable;
                handler();
            }
        }
    }
    finish();
}

void WaylandThread::finish() {
    std::deque<std::function<void()>> remaining;
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        // From here post() refuses work, so the queue taken below is the last.
        m_running = false;
        remaining.swap(m_posted);
        handlers.swap(m_disconnectHandlers);
    }
    m_calls.notify_all();
    // Work posted before the end still runs (it may free what only this thread may touch); its
    // requests go nowhere once the connection is broken.
    for (auto& item : remaining)
        item();
    m_connection->flush();
    // A deliberate stop is no lost connection, so the handlers are told only otherwise.
    if (!m_stopping)
        for (auto& handler : handlers)
            handler();
    {
        std::lock_guard lock(m_mutex);
        // Set last: callInTurn() callers whose work was refused wait for this, and may then free
        // what the last work and handlers used.
        m_finished = true;
    }
    m_calls.notify_all();
}

} // namespace velmora::wayland
