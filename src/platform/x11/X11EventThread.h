// The X event thread: reads root and client-window events on its own connection and hands them to
// subscribers on the main queue.
#pragma once

#include "platform/Dispatch.h"
#include "platform/x11/X11Connection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <xcb/xcb.h>

namespace velmora::x11 {

// One X event as read from the server, owned (xcb allocates it), 32 bytes or more for extension
// events.
using X11EventPointer = std::shared_ptr<const xcb_generic_event_t>;

// Called on the main thread, in the order the server sent the events. Of PropertyNotify events
// about one property of one window, and of ConfigureNotify events of one window, that arrive
// together before the main thread takes them, only the last is passed on.
using X11EventHandler = std::function<void(const xcb_generic_event_t& event)>;

// A thread named "Velmora X event" with its own connection to the display of `shared`. It
// selects PropertyChange and SubstructureNotify on the root window and PropertyChange and
// StructureNotify on every client in _NET_CLIENT_LIST (kept up to date as the list changes), and
// passes every event (X errors of its own requests excepted) to the subscribers through the main
// queue. Event times are noted on `shared` (X11Connection::noteServerTime).
//
// When the server goes away the thread ends quietly; the subscribers simply stop hearing.
class X11EventThread {
public:
    // Null when the display cannot be opened.
    static std::unique_ptr<X11EventThread> start(std::shared_ptr<X11Connection> shared, Dispatch& dispatch);
    // Stops the thread and waits for it; events already posted to the main queue are dropped.
    ~X11EventThread();
    X11EventThread(const X11EventThread&) = delete;
    X11EventThread& operator=(const X11EventThread&) = delete;

    // Removes its handler when destroyed, or with reset(); after either the handler is not called
    // again (when done on the main thread; from another thread, a delivery already running finishes).
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            reset();
            m_entry = std::move(other.m_entry);
            return *this;
        }
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class X11EventThread;
        struct Entry;
        explicit Subscription(std::shared_ptr<Entry> entry)
            : m_entry(std::move(entry)) { }
        std::shared_ptr<Entry> m_entry;
    };

    // Any thread may subscribe.
    [[nodiscard]] Subscription subscribe(X11EventHandler handler);

    // The thread's own connection, for selecting more events (extension events, other windows).
    // Reading a reply on it from another thread can pull events into xcb's queue while the thread
    // sleeps on the socket: call wake() after such requests.
    const X11Connection& connection() const { return *m_connection; }
    // Has the thread look at xcb's queue now, not at the next event.
    void wake() const;
    // False once the server has gone away.
    bool isConnected() const { return !m_connection->hasError(); }

private:
    struct Shared;

    X11EventThread(std::shared_ptr<X11Connection> shared, std::shared_ptr<X11Connection> own,
        Dispatch& dispatch, int wakeFd);
    void run();
    void handle(XcbPointer<xcb_generic_event_t> event);
    void selectClients();

    std::shared_ptr<X11Connection> m_sharedConnection;
    std::shared_ptr<X11Connection> m_connection;
    std::shared_ptr<Queue> m_mainQueue;
    std::shared_ptr<Shared> m_shared;
    std::set<xcb_window_t> m_selectedClients;
    int m_wakeFd;
    std::thread m_thread;
};

} // namespace velmora::x11
