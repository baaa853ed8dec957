// The accessibility interface on Wayland, from the foreign-toplevel list.
#include "platform/wayland/WaylandAccessibility.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <signal.h>

namespace velmora::wayland {

namespace {

// Answers accessibility queries, actions and notifications by translating them to and from the
// toplevel list. An element is only a kind, a pid and a window number, so each read looks the
// window up in a fresh list and reports invalidUIElement once it is gone. Single and batch reads
// both end in readAll, which picks the application or window reader, while writes and actions go
// to WaylandToplevels as requests. Observers take window changes from the same WaylandToplevels,
// move them to the main queue and pass on those that were registered for.
AXResult found(AXValue value) {
    return {AXError::success, std::move(value)};
}
AXResult failed(AXError error) {
    return {error, {}};
}

AXElement element(WaylandElement::Kind kind, std::int32_t pid, std::uint32_t window) {
    return AXElement(std::make_shared<WaylandElement>(kind, pid, window));
}

// Signal 0 sends nothing and only checks the target; EPERM means that the process exists but
// belongs to someone else. The test for a positive pid comes first because kill treats 0 and
// negative numbers as process groups or as every process.
bool processExists(std::int32_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// The pointer leads into the caller's vector and is valid only as long as that vector is left
// alone. Null when no window has the number.
const WaylandWindow* findWindow(const std::vector<WaylandWindow>& windows, std::uint32_t number) {
    const auto it = std::find_if(
        windows.begin(), windows.end(), [&](const WaylandWindow& window) { return window.number == number; });
    return it == windows.end() ? nullptr : &*it;
}

// The application's windows, most recent first, and its main window: the active one when it is
// the application's, else its most recent.
std::vector<const WaylandWindow*> windowsOf(const std::vector<WaylandWindow>& windows, std::int32_t pid) {
    // Keeps the order of the list passed in, which is what makes front() the most recent window
    // for applicationAttribute.
    std::vector<const WaylandWindow*> mine;
    for (const WaylandWindow& window : windows)
        if (window.pid == pid)
            mine.push_back(&window);
    return mine;
}

AXResult applicationAttribute(
    const std::vector<WaylandWindow>& windows, std::int32_t pid, std::string_view attribute) {
    const std::vector<const WaylandWindow*> mine = windowsOf(windows, pid);
    if (WaylandToplevels::isStandInPid(pid) ? mine.empty() : !processExists(pid))
        return failed(AXError::invalidUIElement);
    if (attribute == "AXRole")
        return found(std::string("AXApplication"));
    if (attribute == "AXWindows") {
        std::vector<AXElement> elements;
        for (const WaylandWindow* window : mine)
            elements.push_back(element(WaylandElement::Kind::window, pid, window->number));
        return found(std::move(elements));
    }
    if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
        // A running application without windows is still a valid element, so the answer is noValue
        // and not invalidUIElement.
        if (mine.empty())
            return failed(AXError::noValue);
        const auto active = std::find_if(mine.begin(), mine.end(), [](auto* w) { return w->isActivated; });
        // With windows 12 and 15, both this application's and in that order, the answer is 15 if
        // 15 is activated, and 12 if neither is.
        return found(element(
            WaylandElement::Kind::window, pid, (active != mine.end() ? *active : mine.front())->number));
    }
    if (attribute == "AXFrontmost")
        return found(std::any_of(mine.begin(), mine.end(), [](auto* w) { return w->isActivated; }));
    return failed(AXError::attributeUnsupported);
}

// Serves both windows and their close buttons: a button carries its window's number, so it becomes
// invalid together with the window. The caller passes null for a window that is no longer listed.
AXResult windowAttribute(const WaylandElement& e, const WaylandWindow* window, std::string_view attribute) {
    if (!window)
        return failed(AXError::invalidUIElement);
    if (e.kind == WaylandElement::Kind::closeButton) {
        if (attribute == "AXRole")
            return found(std::string("AXButton"));
        if (attribute == "AXSubrole")
            return found(std::string("AXCloseButton"));
        return failed(AXError::attributeUnsupported);
    }
    if (attribute == "AXRole")
        return found(std::string("AXWindow"));
    // Foreign-toplevel lists application windows only; dialogs are not told apart.
    if (attribute == "AXSubrole")
        return found(std::string("AXStandardWindow"));
    if (attribute == "AXTitle")
        return found(window->title);
    if (attribute == "AXMinimized")
        return found(window->isMinimized);
    if (attribute == "AXFullScreen")
        return found(window->isFullScreen);
    // The bounds may be unknown for a window. Position, size and frame then give noValue, which
    // tells the caller that the attribute exists but cannot be read now, unlike
    // attributeUnsupported.
    if (attribute == "AXPosition")
        return window->bounds ? found(window->bounds->origin) : failed(AXError::noValue);
    if (attribute == "AXSize")
        return window->bounds ? found(window->bounds->size) : failed(AXError::noValue);
    if (attribute == "AXFrame")
        return window->bounds ? found(*window->bounds) : failed(AXError::noValue);
    if (attribute == "AXMain" || attribute == "AXFocused")
        return found(window->isActivated);
    // The button is made on demand from the same pid and window number; nothing is stored for it.
    if (attribute == "AXCloseButton")
        return found(element(WaylandElement::Kind::closeButton, e.pid, e.window));
    if (attribute == "AXParent")
        return e.pid > 0 ? found(element(WaylandElement::Kind::application, e.pid, 0))
                         : failed(AXError::noValue);
    return failed(AXError::attributeUnsupported);
}

// Gives one value per attribute, in the order asked. A failure takes its slot as an AXError
// instead of ending the read: {"AXTitle", "AXPosition"} on a window without bounds gives the
// title, then noValue.
std::vector<AXValue> readAll(const WaylandElement& e, const std::vector<WaylandWindow>& windows,
    const std::vector<std::string>& attributes) {
    std::vector<AXValue> values;
    for (const std::string& attribute : attributes) {
        AXResult result = e.kind == WaylandElement::Kind::application
            ? applicationAttribute(windows, e.pid, attribute)
            : windowAttribute(e, findWindow(windows, e.window), attribute);
        values.push_back(result.isSuccess() ? std::move(result.value) : AXValue(result.error));
    }
    return values;
}

// Turns the window changes of one application into accessibility notifications. Nothing is
// delivered until schedule() is called, and after unschedule() jobs that are still queued find no
// token and do nothing.
class WaylandObserver final : public AXObserver {
public:
    WaylandObserver(std::shared_ptr<WaylandToplevels> toplevels, std::int32_t pid,
        AXNotificationCallback callback, Dispatch& dispatch)
        : m_toplevels(std::move(toplevels))
        , m_pid(pid)
        , m_callback(std::move(callback))
        , m_dispatch(dispatch)
        , m_alive(std::make_shared<bool>(true)) { }
    // The registered lambda captures this, so it has to be taken off the toplevels before the
    // members go.
    ~WaylandObserver() override { unschedule(); }

    AXError addNotification(const AXElement& element, std::string_view notification) override {
        const WaylandElement* e = waylandElement(element);
        // Only the observed application and its windows can be registered; an element with another
        // pid is refused, since deliver drops changes of other owners anyway.
        if (!e || e->kind == WaylandElement::Kind::closeButton || e->pid != m_pid)
            return AXError::illegalArgument;
        static const std::set<std::string_view> known {"AXWindowCreated", "AXUIElementDestroyed",
            "AXFocusedWindowChanged", "AXMainWindowChanged", "AXWindowMiniaturized", "AXWindowDeminiaturized",
            "AXTitleChanged"};
        if (!known.contains(notification))
            return AXError::notificationUnsupported;
        const std::lock_guard lock(m_mutex);
        // The application element is stored under 0, which deliver checks for every window.
        // Registering it for "AXTitleChanged" therefore covers all the application's windows,
        // while a window element covers just its own number.
        const std::uint32_t window = e->kind == WaylandElement::Kind::window ? e->window : 0;
        if (!m_registrations.emplace(window, std::string(notification)).second)
            return AXError::notificationAlreadyRegistered;
        return AXError::success;
    }

    AXError removeNotification(const AXElement& element, std::string_view notification) override {
        const WaylandElement* e = waylandElement(element);
        if (!e)
            return AXError::illegalArgument;
        const std::uint32_t window = e->kind == WaylandElement::Kind::window ? e->window : 0;
        const std::lock_guard lock(m_mutex);
        // erase returns how many entries went, 1 or 0, so removing the same registration twice
        // reports notificationNotRegistered the second time.
        return m_registrations.erase({window, std::string(notification)})
            ? AXError::success
            : AXError::notificationNotRegistered;
    }

    void schedule() override {
        // A second call must not add a second observer: each change would be told twice, and the
        // first token would be lost and could not be removed.
        if (m_token)
            return;
        // Changes arrive on the Wayland thread; the owner and the registrations are looked at on
        // the main thread, where the callback runs. A change told while the observer goes must
        // not reach it: the Wayland thread's part holds only the queue, and the main thread's part
        // looks whether the observer still lives.
        std::weak_ptr<bool> alive = m_alive;
        m_token = m_toplevels->addObserver([this, alive, main = m_dispatch.mainQueue()](
                                               WaylandWindowChange change, const WaylandWindow& window) {
            // The window is captured by value because the job runs later, when the reference
            // passed to this lambda may no longer be valid.
            main->async([this, alive, change, window] {
                if (alive.lock() && m_token)
                    deliver(change, window);
            });
        });
        // On Wayland an application appears with its first window, which the compositor focused
        // before anyone could observe the application: a focus it holds now is told once, so that
        // the first use of a new application counts.
        for (const WaylandWindow& window : m_toplevels->protocolWindows())
            if (window.isActivated && m_toplevels->knownPid(window.number) == m_pid)
                m_dispatch.mainQueue()->async([this, alive, window] {
                    if (alive.lock() && m_token)
                        deliver(WaylandWindowChange::activated, window);
                });
    }

    void unschedule() override {
        if (!m_token)
            return;
        m_toplevels->removeObserver(*m_token);
        // Clearing the token makes a repeated call harmless, including the one from the
        // destructor, and lets schedule() register again.
        m_token.reset();
    }

private:
    // Runs on the main queue. It settles whether the window belongs to this application, works out
    // the notification names from the change and the last snapshot, then calls back for those
    // registered.
    void deliver(WaylandWindowChange change, const WaylandWindow& window) {
        std::optional<std::int32_t> owner = m_toplevels->knownPid(window.number);
        // The full lookup is made only when the pid is not known yet, and not for a closed window,
        // for which knownPid is the only source. An owner that stays unknown differs from m_pid,
        // so the change is dropped below.
        if (!owner && change != WaylandWindowChange::closed)
            if (const std::optional<WaylandWindow> current = m_toplevels->window(window.number))
                owner = current->pid;
        if (owner != m_pid)
            return;
        std::vector<std::string_view> names;
        switch (change) {
        case WaylandWindowChange::created:
            names = {"AXWindowCreated"};
            break;
        case WaylandWindowChange::closed:
            names = {"AXUIElementDestroyed"};
            break;
        case WaylandWindowChange::activated:
            names = {"AXFocusedWindowChanged", "AXMainWindowChanged"};
            break;
        // A general change does not say what changed, so the window is compared with its last
        // snapshot. Going from title "a" to "b" while being minimised gives AXWindowMiniaturized,
        // then AXTitleChanged. Without a snapshot the title counts as changed, but no minimise
        // notification is sent, as the earlier state is unknown.
        case WaylandWindowChange::changed: {
            const auto before = m_lastSeen.find(window.number);
            if (before != m_lastSeen.end() && before->second.isMinimized != window.isMinimized)
                names.push_back(window.isMinimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
            if (before == m_lastSeen.end() || before->second.title != window.title)
                names.push_back("AXTitleChanged");
            break;
        }
        }
        // The snapshot is updated even if nobody registered for the change, so that a later
        // registration is compared with the latest state and not a stale one.
        if (change == WaylandWindowChange::closed)
            m_lastSeen.erase(window.number);
        else
            m_lastSeen[window.number] = window;
        for (std::string_view name : names) {
            {
                // The lock covers only the lookup and is released before the callback, which may
                // itself add or remove notifications; holding this non-recursive mutex there would
                // deadlock. Because registrations are looked up again for each name, a removal
                // made in one callback already applies to the next name.
                const std::lock_guard lock(m_mutex);
                // Either registration is enough, and having both still gives one call: {0,
                // "AXTitleChanged"} and {7, "AXTitleChanged"} together tell a title change of
                // window 7 once.
                if (!m_registrations.contains({0, std::string(name)})
                    && !m_registrations.contains({window.number, std::string(name)}))
                    continue;
            }
            m_callback(element(WaylandElement::Kind::window, m_pid, window.number), std::string(name));
        }
    }

    std::shared_ptr<WaylandToplevels> m_toplevels;
    const std::int32_t m_pid;
    AXNotificationCallback m_callback;
    // Held by reference, so it must outlive the observer.
    Dispatch& m_dispatch;
    // The observer holds the only lasting reference; queued jobs keep a weak one, which fails to
    // lock once the observer is destroyed.
    std::shared_ptr<bool> m_alive;
    // Guards m_registrations only, not m_token or m_lastSeen.
    std::mutex m_mutex;
    // (window, notification); 0 stands for the application element.
    std::set<std::pair<std::uint32_t, std::string>> m_registrations;
    // Set exactly while the observer is scheduled.
    std::optional<std::uint64_t> m_token;
    // The last state of each of this application's windows that a change was told for; the entry
    // goes when the window closes.
    std::map<std::uint32_t, WaylandWindow> m_lastSeen; // main thread
};

} // namespace

// Null when the element has no handle or its handle is of another kind, which callers report as an
// illegal argument or an absent value. The pointer is borrowed and must not outlive the element's
// handle.
const WaylandElement* waylandElement(const AXElement& element) {
    return dynamic_cast<const WaylandElement*>(element.handle());
}

WaylandAccessibility::WaylandAccessibility(
    std::shared_ptr<WaylandToplevels> toplevels, bool compositorMinimizes, Dispatch& dispatch)
    : m_toplevels(std::move(toplevels))
    , m_compositorMinimizes(compositorMinimizes)
    , m_dispatch(dispatch) {
}

// Makes the element without checking the pid; a pid without a process shows up as invalidUIElement
// on the first read.
AXElement WaylandAccessibility::applicationElement(std::int32_t pid) {
    return element(WaylandElement::Kind::application, pid, 0);
}

std::optional<std::int32_t> WaylandAccessibility::pid(const AXElement& element) {
    const WaylandElement* e = waylandElement(element);
    if (!e || e->pid <= 0)
        return std::nullopt;
    return e->pid;
}

// Goes through the batch read with a single attribute, so front() always exists. An AXError found
// in that slot is turned back into a failed result, so that callers do not take it for a value.
AXResult WaylandAccessibility::copyAttributeValue(const AXElement& element, std::string_view attribute) {
    const auto values = copyMultipleAttributeValues(element, {std::string(attribute)});
    if (!values)
        return failed(AXError::illegalArgument);
    if (const AXError* error = std::get_if<AXError>(&values->front()))
        return failed(*error);
    return found(values->front());
}

std::optional<std::vector<AXValue>> WaylandAccessibility::copyMultipleAttributeValues(
    const AXElement& element, const std::vector<std::string>& attributes) {
    const WaylandElement* e = waylandElement(element);
    if (!e)
        return std::nullopt;
    // The temporary list lives until readAll returns, which keeps the window pointers used inside
    // it valid.
    return readAll(*e, m_toplevels->windows(), attributes);
}

std::vector<std::optional<std::vector<AXValue>>> WaylandAccessibility::copyMultipleAttributeValuesOfElements(
    const std::vector<AXElement>& elements, const std::vector<std::string>& attributes) {
    // One read of the list (and of sway's tree) answers every element.
    const std::vector<WaylandWindow> windows = m_toplevels->windows();
    std::vector<std::optional<std::vector<AXValue>>> values;
    for (const AXElement& element : elements) {
        const WaylandElement* e = waylandElement(element);
        // A foreign element gets an absent entry rather than being skipped, so that results[i]
        // still belongs to elements[i].
        values.push_back(e ? std::optional(readAll(*e, windows, attributes)) : std::nullopt);
    }
    return values;
}

AXResult WaylandAccessibility::isAttributeSettable(const AXElement& element, std::string_view attribute) {
    const WaylandElement* e = waylandElement(element);
    if (!e)
        return {AXError::illegalArgument, {}};
    // Close buttons fall through both cases and have nothing settable.
    const bool isSettable = e->kind == WaylandElement::Kind::application
        ? attribute == "AXFrontmost"
        : e->kind == WaylandElement::Kind::window
            && ((attribute == "AXMinimized" && m_compositorMinimizes) || attribute == "AXFullScreen"
                || attribute == "AXMain");
    return {AXError::success, isSettable};
}

AXError WaylandAccessibility::setAttributeValue(
    const AXElement& element, std::string_view attribute, const AXValue& value) {
    const WaylandElement* e = waylandElement(element);
    // Every attribute that can be set here is a boolean, so any other type of value is refused
    // before the attribute's name is looked at.
    const bool* on = std::get_if<bool>(&value);
    if (!e || !on)
        return AXError::illegalArgument;
    if (e->kind == WaylandElement::Kind::application) {
        if (attribute != "AXFrontmost")
            return AXError::attributeUnsupported;
        // There is no request for taking the front position away, so false is accepted and does
        // nothing.
        if (!*on)
            return AXError::success;
        // Bringing an application to the front means activating its main window, chosen by the
        // same rule as for reading. With no windows the read fails, and its error, such as
        // noValue, is passed on.
        const AXResult main = copyAttributeValue(element, "AXMainWindow");
        const auto* window = std::get_if<AXElement>(&main.value);
        if (!main.isSuccess() || !window)
            return main.isSuccess() ? AXError::failure : main.error;
        return m_toplevels->activate(waylandElement(*window)->window) ? AXError::success
                                                                      : AXError::invalidUIElement;
    }
    if (e->kind != WaylandElement::Kind::window)
        return AXError::attributeUnsupported;
    bool sent = false;
    if (attribute == "AXMinimized") {
        // Restoring a window is activating it; minimising needs a compositor that minimises.
        if (*on && !m_compositorMinimizes)
            return AXError::attributeUnsupported;
        sent = *on ? m_toplevels->setMinimized(e->window, true) : m_toplevels->activate(e->window);
    } else if (attribute == "AXFullScreen") {
        sent = m_toplevels->setFullScreen(e->window, *on);
    } else if (attribute == "AXMain") {
        // Setting false sends nothing and still counts as success, like AXFrontmost above.
        sent = !*on || m_toplevels->activate(e->window);
    } else {
        return AXError::attributeUnsupported;
    }
    // A request that WaylandToplevels turns down is reported as an element that is no longer
    // valid.
    return sent ? AXError::success : AXError::invalidUIElement;
}

AXError WaylandAccessibility::performAction(const AXElement& element, std::string_view action) {
    const WaylandElement* e = waylandElement(element);
    if (!e)
        return AXError::illegalArgument;
    // Each action belongs to one kind of element: AXRaise on a close button or AXPress on a window
    // ends in actionUnsupported.
    if (e->kind == WaylandElement::Kind::window && action == "AXRaise")
        return m_toplevels->activate(e->window) ? AXError::success : AXError::invalidUIElement;
    if (e->kind == WaylandElement::Kind::closeButton && action == "AXPress")
        return m_toplevels->close(e->window) ? AXError::success : AXError::invalidUIElement;
    return AXError::actionUnsupported;
}

// The observer comes back unscheduled, so the caller can register notifications first. It shares
// ownership of the toplevels and may outlive this object, but not the Dispatch.
std::shared_ptr<AXObserver> WaylandAccessibility::createObserver(
    std::int32_t pid, AXNotificationCallback callback) {
    return std::make_shared<WaylandObserver>(m_toplevels, pid, std::move(callback), m_dispatch);
}

} // namespace velmora::wayland
