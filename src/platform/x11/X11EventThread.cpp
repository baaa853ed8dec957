// The X event thread: reads root and client-window events on its own connection and hands them to
// subscribers on the main queue.
#include "platform/x11/X11EventThread.h"

#include "platform/SwitchTrace.h"
#include "platform/x11/X11EventCoalescing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace velmora::x11 {

struct X11EventThread::Subscription::Entry {
    X11EventHandler handler;
    std::atomic<bool> isActive {true};
    std::weak_ptr<X11EventThread::Shared> owner;
};

// What the thread, the posted deliveries and the subscriptions share; outlives the thread object
// while deliveries are queued.
struct X11EventThread::Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<Subscription::Entry>> entries;
    std::atomic<bool> isStopping {false};
    // Read but not yet delivered; one delivery on the main queue takes them all.
    std::vector<X11EventPointer> pending;

    void remove(const Subscription::Entry* entry) {
        const std::lock_guard lock(mutex);
        std::erase_if(entries, [entry](const auto& candidate) { return candidate.get() == entry; });
    }
};

namespace {

constexpr std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
constexpr std::uint32_t clientEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// The server time an event carries, XCB_CURRENT_TIME for events without one.
xcb_timestamp_t eventTime(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY:
        return reinterpret_cast<const xcb_property_notify_event_t&>(event).time;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        return reinterpret_cast<const xcb_key_press_event_t&>(event).time;
    default:
        return XCB_CURRENT_TIME;
    }
}

} // namespace

void X11EventThread::Subscription::reset() {
    if (!m_entry)
        return;
    m_entry->isActive = false;
    if (const auto owner = m_entry->owner.lock())
        owner->remove(m_entry.get());
    m_entry.reset();
}

std::unique_ptr<X11EventThread> X11EventThread::start(
    std::shared_ptr<X11Connection> shared, Dispatch& dispatch) {
    if (!shared)
        return nullptr;
    auto own = X11Connection::open(shared->displayName());
    if (!own)
        return nullptr;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return nullptr;
    std::unique_ptr<X11EventThread> thread(
        new X11EventThread(std::move(shared), std::move(own), dispatch, wakeFd));
    // Selected before the thread starts, so that nothing after start() returns is missed.
    const X11Connection& c = *thread->m_connection;
    c.ignoreErrors(xcb_change_window_attributes_checked(c.get(), c.root(), XCB_CW_EVENT_MASK, &rootEvents));
    thread->selectClients();
    c.sync();
    thread->m_thread = std::thread([raw = thread.get()] { raw->run(); });
    return thread;
}

X11EventThread::X11EventThread(
    std::shared_ptr<X11Connection> shared, std::shared_ptr<X11Connection> own, Dispatch& dispatch, int wakeFd)
    : m_sharedConnection(std::move(shared))
    , m_connection(std::move(own))
    , m_mainQueue(dispatch.mainQueue())
    , m_shared(std::make_shared<Shared>())
    , m_wakeFd(wakeFd) {
}

X11EventThread::~X11EventThread() {
    m_shared->isStopping = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    close(m_wakeFd);
}

void X11EventThread::wake() const {
    const std::uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
}

X11EventThread::Subscription X11EventThread::subscribe(X11EventHandler handler) {
    auto entry = std::make_shared<Subscription::Entry>();
    entry->handler = std::move(handler);
    entry->owner = m_shared;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->entries.push_back(entry);
    }
    return Subscription(std::move(entry));
}

void X11EventThread::run() {
    pthread_setname_np(pthread_self(), "Velmora X event");
    xcb_connection_t* c = m_connection->get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_shared->isStopping) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c))
            handle(XcbPointer<xcb_generic_event_t>(event));
        if (m_connection->hasError())
            return;
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        std::uint64_t wakes = 0;
        while (read(m_wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) { }
    }
}

void X11EventThread::handle(XcbPointer<xcb_generic_event_t> event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0)
        return; // an error of a request of this thread (a client that vanished), not news
    m_sharedConnection->noteServerTime(eventTime(*event));

    const Atoms& atoms = m_connection->atoms();
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
        if (property.window == m_connection->root() && property.atom == atoms.netClientList)
            selectClients();
        else if (property.window == m_connection->root() && property.atom == atoms.netActiveWindow)
            SwitchTrace::shared().activeWindowChanged();
    } else if (type == XCB_DESTROY_NOTIFY) {
        m_selectedClients.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(*event).window);
    }

    X11EventPointer shared(event.release(),
        [](const xcb_generic_event_t* e) { std::free(const_cast<xcb_generic_event_t*>(e)); });
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->pending.push_back(std::move(shared));
        // A delivery is on its way already and will take this one too.
        if (m_shared->pending.size() > 1)
            return;
    }
    m_mainQueue->async([state = m_shared] {
        std::vector<X11EventPointer> events;
        {
            const std::lock_guard lock(state->mutex);
            events = std::exchange(state->pending, {});
        }
        for (const X11EventPointer& delivered : coalescedEvents(std::move(events))) {
            std::vector<std::shared_ptr<Subscription::Entry>> entries;
            {
                const std::lock_guard lock(state->mutex);
                entries = state->entries;
            }
            for (const auto& entry : entries) {
                if (entry->isActive && !state->isStopping)
                    entry->handler(*delivered);
            }
        }
    });
}

void X11EventThread::selectClients() {
    const X11Connection& c = *m_connection;
    const std::vector<xcb_window_t> clients = c.windows(c.root(), c.atoms().netClientList);
    for (const xcb_window_t window : clients) {
        if (m_selectedClients.insert(window).second)
            c.ignoreErrors(
                xcb_change_window_attributes_checked(c.get(), window, XCB_CW_EVENT_MASK, &clientEvents));
    }
    // Windows that left the list without a DestroyNotify (withdrawn): select them again if they
    // return. The list changes with every window opened, so this stays clear of n² work.
    const std::set<xcb_window_t> listed(clients.begin(), clients.end());
    std::erase_if(m_selectedClients, [&](xcb_window_t window) { return !listed.contains(window); });
    c.flush();
}

} // namespace velmora::x11
