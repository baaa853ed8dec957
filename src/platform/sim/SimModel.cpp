// The rules of the simulated desktop: what reads give, what writes and actions change, which
// notifications follow, and how activation, hiding and termination move the front.
#include "platform/sim/SimModel.h"

#include "platform/sim/SimFacilities.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace velmora::sim {

namespace {

// What a request to a busy application costs when it carries no timeout of its own.
constexpr double defaultMessagingTimeout = 6.0;

// Null when the value holds another type, which lets write() tell a value of the wrong type from a
// plain false.
template<typename T> const T* valueAs(const AXValue& value) {
    return std::get_if<T>(&value);
}

} // namespace

// With a handler set this returns, so callers still need a result to give: app() and window() fall
// back to a static placeholder and resolve() to null. With no handler the process ends here.
void Model::misuse(const std::string& message) const {
    if (misuseHandler) {
        misuseHandler(message);
        return;
    }
    std::fprintf(stderr, "simulated desktop misused: %s\n", message.c_str());
    std::abort();
}

double Model::now() const {
    return externalClock ? externalClock() : ownTime;
}

// Null for an unknown process and for a terminated one alike. Terminated applications stay in
// `apps`, so app() still finds them where this does not.
AppState* Model::liveApp(std::int32_t pid) {
    auto found = apps.find(pid);
    return found == apps.end() || found->second.isTerminated ? nullptr : &found->second;
}

const AppState* Model::liveApp(std::int32_t pid) const {
    auto found = apps.find(pid);
    return found == apps.end() || found->second.isTerminated ? nullptr : &found->second;
}

AppState& Model::app(std::int32_t pid) {
    auto found = apps.find(pid);
    if (found == apps.end()) {
        misuse("no application with process id " + std::to_string(pid));
        // Static because a reference is returned and has to outlive the call when the misuse
        // handler returns.
        static AppState nowhere;
        return nowhere;
    }
    return found->second;
}

WindowState& Model::window(std::uint32_t number) {
    auto found = windows.find(number);
    if (found == windows.end()) {
        misuse("no window " + std::to_string(number));
        static WindowState nowhere;
        return nowhere;
    }
    return found->second;
}

// Shares the lookup and its misuse report with the non-const overload, which changes no member of
// the model.
const WindowState& Model::window(std::uint32_t number) const {
    return const_cast<Model*>(this)->window(number);
}

// IDs count up separately in each application, so an element is only identified by process and ID
// together: the first two elements of process 7 are {7, 1} and {7, 2}, and process 8 has its own
// {8, 1}. The caller has to store the ID in the window's state itself.
ElementRef Model::newElement(std::int32_t pid, ElementKind kind, std::uint32_t windowNumber) {
    const ElementRef ref {pid, app(pid).nextElementID++};
    elements[ref] = ElementState {kind, windowNumber, true, {}, {}, {}};
    return ref;
}

// Each call makes a new handle, so a timeout set on one handle does not show on another for the
// same element. The model must be owned by a shared_ptr, or weak_from_this() is empty and
// resolve() rejects the handle.
AXElement Model::handle(ElementRef ref) {
    return AXElement(std::make_shared<SimElementHandle>(weak_from_this(), ref));
}

SimElementHandle* Model::resolve(const AXElement& element, const char* operation) const {
    if (!element) {
        misuse(std::string("accessibility ") + operation + " with a null element");
        return nullptr;
    }
    auto* handle = dynamic_cast<SimElementHandle*>(element.handle());
    // A handle whose model has been destroyed locks to null, which never equals `this`, so it is
    // reported just like one from another model.
    if (!handle || handle->model.lock().get() != this) {
        misuse(std::string("accessibility ") + operation + " with an element of another platform");
        return nullptr;
    }
    return handle;
}

// Logs the timeout the handle carries at the time of the request, empty if none was set.
void Model::record(const SimElementHandle& handle, const char* operation, std::string_view name) {
    requests.push_back({handle.ref, operation, std::string(name), handle.timeout});
}

// The checks run in a fixed order: missing trust hides a dead element, and a dead element hides a
// busy application. read(), write(), isSettable() and perform() look the element up with at(),
// which throws for an unknown one, so this check belongs before them.
std::optional<AXError> Model::requestError(const SimElementHandle& handle) {
    if (!accessibilityTrusted)
        return AXError::apiDisabled;
    auto element = elements.find(handle.ref);
    if (element == elements.end() || !element->second.isAlive || !liveApp(handle.ref.pid))
        return AXError::invalidUIElement;
    if (app(handle.ref.pid).isBusy) {
        // The caller is charged the whole wait. From 1000, a handle with a timeout of 0.5 moves
        // the clock to 1000.5, and one without a timeout moves it to 1006. An external clock
        // replaces `ownTime` in now(), so there is nothing to advance then.
        if (!externalClock)
            ownTime += handle.timeout.value_or(defaultMessagingTimeout);
        return AXError::cannotComplete;
    }
    return std::nullopt;
}

// Looks in three places in turn: a scripted error, a fixed value, then the state of the
// application or window. A fixed "AXTitle" therefore hides the window's real title, and an error
// for it hides both.
AXResult Model::read(ElementRef ref, const std::string& attribute) {
    const auto& element = elements.at(ref);
    if (auto error = element.errors.find(attribute); error != element.errors.end())
        return {error->second, {}};
    if (auto fixed = element.attributes.find(attribute); fixed != element.attributes.end())
        return {AXError::success, fixed->second};
    const auto& owner = app(ref.pid);
    const auto windowElement = [&](std::uint32_t number) -> AXResult {
        auto found = windows.find(number);
        // The window may be gone or may have been set up without an element; both read as an
        // attribute with no value, not as a failure of the request.
        if (found == windows.end() || found->second.elementID == 0)
            return {AXError::noValue, {}};
        return {AXError::success, handle({ref.pid, found->second.elementID})};
    };
    switch (element.kind) {
    case ElementKind::application:
        if (attribute == "AXRole")
            return {AXError::success, std::string("AXApplication")};
        if (attribute == "AXTitle")
            return {AXError::success, owner.setup.name};
        if (attribute == "AXWindows") {
            std::vector<AXElement> list;
            // windowsOf() follows the stacking, so the list runs front to back. Unlisted windows
            // and windows without an element are left out.
            for (auto number : windowsOf(ref.pid)) {
                const auto& listed = windows.at(number);
                if (listed.setup.isListed && listed.elementID != 0)
                    list.push_back(handle({ref.pid, listed.elementID}));
            }
            return {AXError::success, std::move(list)};
        }
        // Both names answer from `focusedWindow`, since the model keeps no separate main window.
        // That is also why focusWindow() posts a notification for each of the two.
        if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
            if (!owner.focusedWindow)
                return {AXError::noValue, {}};
            return windowElement(*owner.focusedWindow);
        }
        if (attribute == "AXFrontmost")
            return {AXError::success, frontmost == ref.pid};
        if (attribute == "AXHidden")
            return {AXError::success, owner.isHidden};
        break;
    case ElementKind::window: {
        // Cannot throw for a live element: removeWindow() marks the window's elements dead, and
        // requestError() stops requests to those.
        const auto& shown = windows.at(element.window);
        if (attribute == "AXRole")
            return {AXError::success, shown.setup.role};
        if (attribute == "AXSubrole")
            return {AXError::success, shown.setup.subrole};
        if (attribute == "AXTitle")
            return {AXError::success, shown.setup.title};
        if (attribute == "AXMinimized")
            return {AXError::success, shown.setup.isMinimized};
        if (attribute == "AXFullScreen")
            return {AXError::success, shown.setup.isFullscreen};
        if (attribute == "AXSize")
            return {AXError::success, shown.setup.frame.size};
        if (attribute == "AXPosition")
            return {AXError::success, shown.setup.frame.origin};
        // Relative to the owning application, so it is true for the focused window of a background
        // application too.
        if (attribute == "AXMain" || attribute == "AXFocused")
            return {AXError::success, owner.focusedWindow == element.window};
        if (attribute == "AXCloseButton") {
            if (shown.closeButtonID == 0)
                return {AXError::noValue, {}};
            return {AXError::success, handle({ref.pid, shown.closeButtonID})};
        }
        break;
    }
    case ElementKind::closeButton:
        if (attribute == "AXRole")
            return {AXError::success, std::string("AXButton")};
        if (attribute == "AXSubrole")
            return {AXError::success, std::string("AXCloseButton")};
        break;
    // Custom elements have only the values and errors put in their maps; other names end as
    // unsupported.
    case ElementKind::custom:
        break;
    }
    return {AXError::attributeUnsupported, {}};
}

// Fixed values are writable on every kind of element, so they are checked before the kind is
// looked at.
bool Model::isSettable(ElementRef ref, const std::string& attribute) const {
    const auto& element = elements.at(ref);
    if (element.attributes.contains(attribute))
        return true;
    if (element.kind == ElementKind::application)
        return attribute == "AXFrontmost" || attribute == "AXHidden";
    if (element.kind != ElementKind::window)
        return false;
    if (attribute == "AXMinimized")
        return windows.at(element.window).setup.canMinimize;
    return attribute == "AXFullScreen" || attribute == "AXMain";
}

// Uses the same order as read(): scripted error, then fixed value, then the real state. A written
// fixed value is therefore what the next read gives.
AXError Model::write(ElementRef ref, const std::string& attribute, const AXValue& value) {
    auto& element = elements.at(ref);
    if (auto error = element.errors.find(attribute); error != element.errors.end())
        return error->second;
    if (auto fixed = element.attributes.find(attribute); fixed != element.attributes.end()) {
        // Compares which type each variant holds, not the values. A fixed bool takes another bool,
        // while a string gives illegalArgument and leaves the old value in place.
        if (fixed->second.index() != value.index())
            return AXError::illegalArgument;
        fixed->second = value;
        return AXError::success;
    }
    const auto* flag = valueAs<bool>(value);
    if (element.kind == ElementKind::application && (attribute == "AXFrontmost" || attribute == "AXHidden")) {
        if (!flag)
            return AXError::illegalArgument;
        // Writing the hidden state an application already has succeeds without a notification.
        // Writing false to "AXFrontmost" also succeeds but changes nothing, as the front is only
        // given up through other applications, hiding or termination.
        if (attribute == "AXHidden")
            hideApp(ref.pid, *flag);
        else if (*flag && !activateApp(ref.pid, std::nullopt))
            return AXError::cannotComplete;
        return AXError::success;
    }
    if (element.kind == ElementKind::window
        && (attribute == "AXMinimized" || attribute == "AXFullScreen" || attribute == "AXMain")) {
        if (!flag)
            return AXError::illegalArgument;
        auto& changed = windows.at(element.window);
        if (attribute == "AXMinimized") {
            // Posts only on a real change, so writing true twice gives one notification. Stacking
            // and focus stay as they are.
            if (changed.setup.isMinimized != *flag) {
                changed.setup.isMinimized = *flag;
                notify(ref, *flag ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
            }
        } else if (attribute == "AXFullScreen") {
            changed.setup.isFullscreen = *flag;
        } else if (*flag) {
            // Moves the focus but not the stacking, unlike "AXRaise". Writing false reaches the
            // success below without any effect.
            focusWindow(ref.pid, element.window);
        }
        return AXError::success;
    }
    return AXError::attributeUnsupported;
}

AXError Model::perform(ElementRef ref, const std::string& action) {
    const auto& element = elements.at(ref);
    if (auto error = element.actionErrors.find(action); error != element.actionErrors.end())
        return error->second;
    if (element.kind == ElementKind::window && action == "AXRaise") {
        // An application that ignores raises still reports success, so a caller can learn of it
        // only by reading the state afterwards.
        if (!app(ref.pid).ignoresRaise) {
            // Neither step touches `frontmost`: raising a window of a background application does
            // not activate it.
            raiseWithinApp(element.window);
            focusWindow(ref.pid, element.window);
        }
        return AXError::success;
    }
    if (element.kind == ElementKind::closeButton && action == "AXPress") {
        // `element` stays a valid reference through this call, because elements are marked dead
        // and kept in the map.
        removeWindow(element.window);
        return AXError::success;
    }
    return AXError::actionUnsupported;
}

bool Model::isOnScreen(const WindowState& shown) const {
    const auto* owner = liveApp(shown.setup.pid);
    if (!owner || owner->isHidden || shown.setup.isMinimized)
        return false;
    // No listed spaces means the window shows on whichever space is current. Otherwise one match
    // on any display is enough: a window on space 3 is on screen while the displays show 1 and 3,
    // but not while they show 1 and 2.
    if (shown.spaces.empty())
        return true;
    return std::ranges::any_of(displays, [&](const DisplaySetup& display) {
        return std::ranges::find(shown.spaces, display.currentSpace) != shown.spaces.end();
    });
}

// Front to back, so front() is the application's frontmost window. The result is a copy, which
// lets callers remove windows while going through it.
std::vector<std::uint32_t> Model::windowsOf(std::int32_t pid) const {
    std::vector<std::uint32_t> owned;
    for (auto number : stacking) {
        if (windows.at(number).setup.pid == pid)
            owned.push_back(number);
    }
    return owned;
}

// Also adds a number that is not in the stacking yet, since erasing a missing one does nothing.
void Model::bringToFront(std::uint32_t number) {
    std::erase(stacking, number);
    stacking.insert(stacking.begin(), number);
}

// The window must be in `stacking`, or the search may find nothing to dereference. With 10 of one
// application in front of 20, 21 and 22 of another, raising 22 gives 10, 22, 20, 21: the other
// application keeps its place.
void Model::raiseWithinApp(std::uint32_t number) {
    const auto pid = window(number).setup.pid;
    // In front of the application's frontmost window, which may be this one: then nothing moves.
    const auto firstOfApp
        = *std::ranges::find_if(stacking, [&](auto other) { return windows.at(other).setup.pid == pid; });
    if (firstOfApp == number)
        return;
    std::erase(stacking, number);
    // `firstOfApp` is a window number and is searched for again, as the erase has invalidated
    // iterators into the vector.
    stacking.insert(std::ranges::find(stacking, firstOfApp), number);
}

bool Model::activateApp(std::int32_t pid, std::optional<std::uint32_t> requested) {
    auto* activated = liveApp(pid);
    if (!activated)
        return false;
    if (activated->isHidden)
        hideApp(pid, false);
    // Has to be set before focusWindow(), which works out the active window from the frontmost
    // application.
    frontmost = pid;
    const auto owned = windowsOf(pid);
    std::optional<std::uint32_t> chosen;
    // A requested window counts only if the application owns it. Otherwise the focused window is
    // taken, then the frontmost one; an application without windows still comes to the front.
    if (requested && std::ranges::find(owned, *requested) != owned.end())
        chosen = requested;
    else if (activated->focusedWindow)
        chosen = activated->focusedWindow;
    else if (!owned.empty())
        chosen = owned.front();
    if (chosen) {
        bringToFront(*chosen);
        focusWindow(pid, *chosen);
    }
    notifyWorkspace(WorkspaceNotification::didActivateApplication, pid);
    // The origin takes the front back. With origin 5 and 2 bounces left, activating 8 posts an
    // activation for 8 and then for 5, leaving 5 in front and 1 bounce. The nested call goes no
    // deeper because its process is the origin. The outer call still returns true.
    if (bounceOrigin && *bounceOrigin != pid && bouncesLeft > 0) {
        --bouncesLeft;
        activateApp(*bounceOrigin, std::nullopt);
    }
    return true;
}

void Model::hideApp(std::int32_t pid, bool hide) {
    auto* changed = liveApp(pid);
    if (!changed || changed->isHidden == hide)
        return;
    changed->isHidden = hide;
    // No other application moves up, so `frontmost` stays empty until the next activation.
    // Unhiding alone does not restore it.
    if (hide && frontmost == pid)
        frontmost.reset();
    notifyWorkspace(
        hide ? WorkspaceNotification::didHideApplication : WorkspaceNotification::didUnhideApplication, pid);
}

void Model::terminateApp(std::int32_t pid) {
    auto* ended = liveApp(pid);
    if (!ended)
        return;
    // Runs while the application is still live, and over a copy of the list, as each removal
    // shrinks `stacking`.
    for (auto number : windowsOf(pid))
        removeWindow(number);
    ended->isTerminated = true;
    ended->focusedWindow.reset();
    // Window elements are dead by now; this covers the application's own element and custom ones.
    // Requests to them then get invalidUIElement.
    for (auto& [ref, element] : elements) {
        if (ref.pid == pid)
            element.isAlive = false;
    }
    if (frontmost == pid)
        frontmost.reset();
    notifyWorkspace(WorkspaceNotification::didTerminateApplication, pid);
}

void Model::removeWindow(std::uint32_t number) {
    // A copy, because its fields are still needed after the entry is erased from `windows`.
    const auto closed = window(number);
    if (closed.elementID != 0) {
        const ElementRef ref {closed.setup.pid, closed.elementID};
        notify(ref, "AXUIElementDestroyed");
        elements.at(ref).isAlive = false;
    }
    if (closed.closeButtonID != 0)
        elements.at({closed.setup.pid, closed.closeButtonID}).isAlive = false;
    windows.erase(number);
    std::erase(stacking, number);
    auto& owner = app(closed.setup.pid);
    if (owner.focusedWindow == number) {
        // Both erasures must come first: windowsOf() looks up every stacked number with at() and
        // would throw for one missing from `windows`. Focus passes to the application's next
        // window from the front, set directly, so no focus notification is posted.
        const auto remaining = windowsOf(closed.setup.pid);
        owner.focusedWindow = remaining.empty() ? std::nullopt : std::optional(remaining.front());
    }
}

void Model::focusWindow(std::int32_t pid, std::uint32_t number) {
    app(pid).focusedWindow = number;
    if (const auto elementID = window(number).elementID; elementID != 0) {
        notify({pid, elementID}, "AXFocusedWindowChanged");
        notify({pid, elementID}, "AXMainWindowChanged");
    }
    // Taken from the frontmost application, not from `pid`. If 5 is in front with window 10,
    // focusing window 20 of application 8 leaves the active window at 10 and posts no workspace
    // notification.
    const std::optional<std::uint32_t> active = frontmost ? app(*frontmost).focusedWindow : std::nullopt;
    if (active && active != activeWindow) {
        activeWindow = active;
        notifyWorkspace(WorkspaceNotification::activeWindowDidChange, frontmost);
    }
}

PropertyList Model::managedDisplaySpaces() const {
    const auto describe = [](const SpaceSetup& space) {
        PropertyList dictionary = PropertyList::object();
        // A space carries its ID under one key or the other, never both, so readers have to accept
        // either.
        dictionary[space.hasManagedIDOnly ? "ManagedSpaceID" : "id64"] = space.id;
        dictionary["type"] = space.type;
        return dictionary;
    };
    PropertyList list = PropertyList::array();
    for (const auto& display : displays) {
        PropertyList entry = PropertyList::object();
        // A current space missing from the display's list is still reported: with spaces 1 and 2
        // and current space 7, the entry is id64 7 with type 0.
        auto current = std::ranges::find(display.spaces, display.currentSpace, &SpaceSetup::id);
        entry["Current Space"] = describe(
            current != display.spaces.end() ? *current : SpaceSetup {display.currentSpace, 0, false});
        entry["Spaces"] = PropertyList::array();
        for (const auto& space : display.spaces)
            entry["Spaces"].push_back(describe(space));
        list.push_back(std::move(entry));
    }
    return list;
}

// The work is never run from here, only handed to the poster or kept in `pending`.
void Model::enqueue(std::function<void()> work) {
    if (poster)
        poster(std::move(work));
    else
        pending.push_back(std::move(work));
}

// Observers are matched when the work runs, not when it is posted, so one scheduled in between is
// called and one unscheduled in between is not. The weak pointer lets leftover work outlive the
// model and do nothing.
void Model::notify(ElementRef subject, const std::string& notification) {
    enqueue([weak = weak_from_this(), subject, notification] {
        auto model = weak.lock();
        if (!model)
            return;
        std::vector<std::pair<AXNotificationCallback, AXElement>> calls;
        {
            std::lock_guard lock(model->mutex);
            for (const auto& observer : model->scheduledObservers) {
                if (observer->pid == subject.pid && observer->isRegistered(subject.id, notification))
                    calls.emplace_back(observer->callback, model->handle(subject));
            }
        }
        // Called after this function's lock is released and from a copied list, so a callback may
        // change registrations without disturbing the loop.
        for (const auto& [callback, element] : calls)
            callback(element, notification);
    });
}

void Model::notifyWorkspace(WorkspaceNotification notification, std::optional<std::int32_t> pid) {
    enqueue([weak = weak_from_this(), notification, pid] {
        auto model = weak.lock();
        if (!model)
            return;
        std::vector<WorkspaceCallback> calls;
        std::shared_ptr<RunningApplication> subject;
        {
            std::lock_guard lock(model->mutex);
            // The map is ordered by token, so callbacks run in ascending order of their tokens.
            for (const auto& [token, registration] : model->workspaceRegistrations) {
                if (registration.notification == notification)
                    calls.push_back(registration.callback);
            }
            if (pid)
                subject = model->appObject(*pid);
        }
        for (const auto& callback : calls)
            callback(notification, subject);
    });
}

// The object is made once and cached, so repeated calls for a process give the same one, even
// after termination. It holds the model weakly; a strong pointer would form a cycle through
// `apps`.
std::shared_ptr<RunningApplication> Model::appObject(std::int32_t pid) {
    auto found = apps.find(pid);
    if (found == apps.end())
        return nullptr;
    if (!found->second.object)
        found->second.object = std::make_shared<SimRunningApplication>(weak_from_this(), pid);
    return found->second.object;
}

} // namespace velmora::sim
