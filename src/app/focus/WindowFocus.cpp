// Focus requests: the steps that bring a window forward, the timed checks and their repairs.
#include "app/focus/WindowFocus.h"

#include "app/log/Log.h"
#include "app/windows/AXHelpers.h"
#include "app/windows/PrivateAPI.h"
#include "app/windows/WindowStore.h"
#include "core/ApplicationIdentity.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace velmora {

namespace {

// Jobs mostly wait for other applications; an older job may still be checking when a newer starts.
constexpr int queueWidth = 4;

constexpr double requestTimeout = 1.0;
// Used twice by liveElement, as the limit for reading the window list and again as the time budget
// of the search that follows, so a lookup can use up both.
constexpr double lookupTimeout = 0.5;
// Shorter than the other limits because this question may be asked again at each check.
constexpr double focusedWindowTimeout = 0.25;
constexpr std::uint64_t remoteElementLimit = 20000;
constexpr double refreshDelayAfterFocus = 0.1;

Duration seconds(double value) {
    return std::chrono::round<Duration>(std::chrono::duration<double>(value));
}

std::string describe(AXError error) {
    return std::to_string(static_cast<std::int32_t>(error));
}

// A missing value is logged as "?", which keeps it apart from a real 0.
template<typename Number> std::string describe(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : std::string("?");
}

} // namespace

std::shared_ptr<WindowFocus> WindowFocus::shared(Dispatch& dispatch, std::shared_ptr<WindowStore> store) {
    // Only the first call's dispatch and store are used; later calls return the same instance
    // whatever they pass.
    static const std::shared_ptr<WindowFocus> focus
        = create(dispatch, std::move(store), applicationBundleIdentifier);
    return focus;
}

std::shared_ptr<WindowFocus> WindowFocus::create(
    Dispatch& dispatch, std::shared_ptr<WindowStore> store, const std::string& bundleIdentifier) {
    return std::shared_ptr<WindowFocus>(new WindowFocus(dispatch, std::move(store), bundleIdentifier));
}

WindowFocus::WindowFocus(
    Dispatch& dispatch, std::shared_ptr<WindowStore> store, const std::string& bundleIdentifier)
    : m_dispatch(dispatch)
    , m_store(std::move(store))
    , m_queue(dispatch.makeConcurrentQueue(
          bundleIdentifier + ".focus", queueWidth, QueuePriority::userInteractive)) {
}

// Taking a number makes all earlier requests stale at once. If the latest is 4, this returns 5,
// and from then on isCurrent is false for request 4.
std::uint64_t WindowFocus::nextGeneration() {
    std::lock_guard lock(m_lock);
    return ++m_latest;
}

// A true answer can be outdated as soon as the lock is released, so the steps ask again after
// calls that may have taken long.
bool WindowFocus::isCurrent(const Request& request) {
    std::lock_guard lock(m_lock);
    return request.generation == m_latest;
}

void WindowFocus::cancelPending() {
    // No request carries this number, so pending ones stop at their next isCurrent test. A call
    // already under way is not interrupted.
    nextGeneration();
}

void WindowFocus::focus(
    const WindowEntry& entry, const std::shared_ptr<RunningApplication>& origin, bool isActivated) {
    // Returns before a generation is taken, so an earlier request stays current.
    if (!entry.app)
        return;
    if (entry.snapshot.isWindowless) {
        focusWindowless(entry);
        return;
    }
    // The process that had the front before the switch, kept so that the checks can tell when
    // focus has bounced back to it. A given origin wins over the application in front right now.
    std::optional<std::int32_t> originPID;
    if (origin) {
        originPID = origin->processIdentifier();
    } else if (const auto& workspace = Platform::current().workspace) {
        if (auto front = workspace->frontmostApplication())
            originPID = front->processIdentifier();
    }
    // The first step and all later checks share this one object, since raise may replace its
    // element and a repeated switch is recorded in it. The generation is taken here, in call
    // order, because jobs on the concurrent queue may start in another order.
    auto request = std::make_shared<Request>(Request {
        .generation = nextGeneration(),
        .id = entry.snapshot.id,
        .pid = entry.app->processIdentifier(),
        .app = entry.app,
        .originPID = originPID,
        .label = entry.snapshot.appName + "#" + std::to_string(entry.snapshot.id),
        .element = entry.element,
        .isActivated = isActivated,
    });
    // The weak pointer lets the object be destroyed while jobs wait; such a job then does nothing.
    m_queue->async([weak = weak_from_this(), request] {
        if (auto self = weak.lock())
            self->start(request);
    });
}

void WindowFocus::focusWindowless(const WindowEntry& entry) {
    // Outdates any window request still being checked, which could otherwise pull its own window
    // in front of this application.
    nextGeneration();
    const auto& app = entry.app;
    if (app->isHidden())
        app->unhide();
    if (auto location = app->bundleLocation())
        reopen(app, *location);
    else
        app->activate();
}

void WindowFocus::reopen(const std::shared_ptr<RunningApplication>& app, const std::string& bundleLocation) {
    const auto& workspace = Platform::current().workspace;
    if (!workspace) {
        app->activate();
        return;
    }
    // The callback holds the application itself, as it may run after this function has returned.
    // Activation is the fallback when nothing was opened.
    workspace->openApplication(bundleLocation, [app](std::shared_ptr<RunningApplication> opened) {
        if (!opened)
            app->activate();
    });
}

void WindowFocus::start(const RequestPtr& request) {
    if (!isCurrent(*request))
        return;
    const auto& accessibility = Platform::current().accessibility;
    if (accessibility)
        accessibility->setMessagingTimeout(request->element, requestTimeout);
    // The window manager raises what it activates; more requests now would only keep it busy
    // while it switches. The checks raise it again if it is still covered.
    if (request->isActivated) {
        scheduleCheck(request, 0, m_dispatch.now());
        return;
    }
    if (request->app->isHidden())
        request->app->unhide();
    // An unreadable state does not compare equal to true, so only a window reported as minimised
    // is written to.
    if (accessibility && AX::attribute<bool>(request->element, "AXMinimized") == true)
        accessibility->setAttributeValue(request->element, "AXMinimized", false);
    // The requests above may have waited for a busy application, and the user may have chosen
    // another window meanwhile.
    if (!isCurrent(*request))
        return;
    bringForward(*request);
    if (!isCurrent(*request))
        return;
    raise(*request);
    scheduleCheck(request, 0, m_dispatch.now());
}

// Tries three routes in turn: the private window-server call, then "AXFrontmost" on the
// application element, then plain activation if there is no such element or the write fails.
void WindowFocus::bringForward(Request& request) {
    if (PrivateAPI::focusWindow(request.pid, request.id))
        return;
    Log::debug(
        [&] { return "focus " + request.label + ": window-server route unavailable, using the public one"; });
    const auto& accessibility = Platform::current().accessibility;
    const auto application = accessibility ? accessibility->applicationElement(request.pid) : AXElement {};
    if (!application) {
        request.app->activate();
        return;
    }
    accessibility->setMessagingTimeout(application, requestTimeout);
    if (accessibility->setAttributeValue(application, "AXFrontmost", true) != AXError::success)
        request.app->activate();
}

// Raises the window and makes it main. If the raise fails, the element may no longer serve, so the
// window is looked up again by its number and the raise is tried once more with what was found.
void WindowFocus::raise(Request& request) {
    const auto& accessibility = Platform::current().accessibility;
    if (!accessibility)
        return;
    const auto raised = accessibility->performAction(request.element, "AXRaise");
    if (raised == AXError::success) {
        accessibility->setAttributeValue(request.element, "AXMain", true);
        return;
    }
    // A newer request owns the front now; making this window main could take it from that one.
    if (!isCurrent(request))
        return;
    Log::debug([&] {
        return "focus " + request.label + ": raise failed (" + describe(raised)
            + "), looking the window up again";
    });
    if (auto found = liveElement(request.pid, request.id)) {
        accessibility->setMessagingTimeout(found, requestTimeout);
        // Later checks of this request raise through the new element, and the store is told of it
        // too, so neither goes on with the one that failed.
        request.element = found;
        if (m_store)
            m_store->adopt(found, request.id);
        const auto again = accessibility->performAction(found, "AXRaise");
        accessibility->setAttributeValue(found, "AXMain", true);
        if (again != AXError::success)
            Log::debug(
                [&] { return "focus " + request.label + ": raise still failing (" + describe(again) + ")"; });
        return;
    }
    // No other element was found, so making the window main is still tried through the old one.
    accessibility->setAttributeValue(request.element, "AXMain", true);
    Log::debug([&] { return "focus " + request.label + ": raise still failing (" + describe(raised) + ")"; });
}

void WindowFocus::scheduleCheck(const RequestPtr& request, std::size_t checkpoint, TimePoint since) {
    // The list of checkpoints bounds the repairs: once it is used up, the request ends without
    // another check.
    if (checkpoint >= checkpoints.size()) {
        Log::debug([&] { return "focus " + request->label + ": gave up checking, not confirmed in front"; });
        return;
    }
    // Checkpoints count from the start of the checks, not from the previous one, so slow checks do
    // not push later ones back. For a checkpoint at 0.5 s, 0.3 s already gone leaves a delay of
    // 0.2 s; 0.7 s gone gives zero, not a negative delay.
    const auto delay
        = std::max(Duration::zero(), since + seconds(checkpoints[checkpoint]) - m_dispatch.now());
    m_dispatch.after(delay, m_queue, [weak = weak_from_this(), request, checkpoint, since] {
        if (auto self = weak.lock())
            self->check(request, checkpoint, since);
    });
}

// Collects what is in front, what covers the window and which window has focus, lets FocusRepair
// choose one step, carries it out and books the next checkpoint. The chain ends when the step is
// nothing, the request is outdated or the checkpoints run out.
void WindowFocus::check(const RequestPtr& request, std::size_t checkpoint, TimePoint since) {
    if (!isCurrent(*request))
        return;
    const auto frontPID = frontmostPID();
    const auto& workspace = Platform::current().workspace;
    const auto ownPID = workspace ? std::optional(workspace->currentProcessIdentifier()) : std::nullopt;
    const auto surfaces = onScreenSurfaces();
    // Our own process goes into the ignored set, so that the switcher's surfaces are not taken for
    // a cover.
    std::set<std::int32_t> ignoring;
    if (ownPID)
        ignoring.insert(*ownPID);
    const auto cover = CoverCheck::evaluate(request->id, surfaces, ignoring);
    // Asked only when the right application is in front and the window is on screen. Otherwise it
    // stays empty, which saves a request that could wait for the application.
    std::optional<std::uint32_t> focused;
    if (frontPID == request->pid && cover != CoverCheck::Result::notOnScreen())
        focused = focusedWindow(*frontPID);
    // Focus that went to the switcher itself has bounced back just as if it went to the origin.
    const auto originPID = frontPID && frontPID == ownPID ? ownPID : request->originPID;
    // Only checkpoint 0 counts as early, and a switch may be repeated only while this request has
    // not done so yet.
    const auto step = FocusRepair::decide({
        .target = request->id,
        .targetPID = request->pid,
        .frontPID = frontPID,
        .originPID = originPID,
        .focusedWindow = focused,
        .cover = cover,
        .isEarly = checkpoint == 0,
        .mayRepeatSwitch = !request->hasRepeatedSwitch,
    });
    Log::debug([&] {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_dispatch.now() - since);
        return "focus " + request->label + ": +" + std::to_string(elapsed.count())
            + "ms front=" + describe(frontPID) + " focused=" + describe(focused) + " "
            + CoverCheck::describe(cover) + " -> " + FocusRepair::describe(step);
    });
    // Gathering the facts took time; a repair for an outdated request would take the front from
    // the newer one.
    if (!isCurrent(*request))
        return;
    switch (step) {
    case FocusRepair::Step::nothing:
        // The window is confirmed, so no further check is booked. The refresh is handed to the
        // main queue, and the weak pointer keeps the job from extending the store's life.
        m_dispatch.mainQueue()->async([store = std::weak_ptr(m_store)] {
            if (auto locked = store.lock())
                locked->scheduleRefresh(refreshDelayAfterFocus);
        });
        return;
    case FocusRepair::Step::lookAgain:
        break;
    case FocusRepair::Step::raiseAgain:
        raise(*request);
        break;
    case FocusRepair::Step::switchAgain:
        // Set before the switch, so that every later decision for this request is told that it may
        // not repeat it.
        request->hasRepeatedSwitch = true;
        bringForward(*request);
        // This is the front process read at the start of the check, not the one after
        // bringForward.
        if (frontPID != request->pid)
            request->app->activate();
        if (!isCurrent(*request))
            return;
        raise(*request);
        break;
    }
    scheduleCheck(request, checkpoint + 1, since);
}

std::optional<std::int32_t> WindowFocus::frontmostPID() {
    // The worker blocks until the main thread has answered, so the main thread must never wait for
    // a job on this queue.
    return m_dispatch.syncOnMain([]() -> std::optional<std::int32_t> {
        const auto& workspace = Platform::current().workspace;
        if (!workspace)
            return std::nullopt;
        if (auto front = workspace->frontmostApplication())
            return front->processIdentifier();
        return std::nullopt;
    });
}

std::optional<std::uint32_t> WindowFocus::focusedWindow(std::int32_t pid) {
    const auto& accessibility = Platform::current().accessibility;
    if (!accessibility)
        return std::nullopt;
    const auto application = accessibility->applicationElement(pid);
    if (!application)
        return std::nullopt;
    accessibility->setMessagingTimeout(application, focusedWindowTimeout);
    const auto window = AX::element(application, "AXFocusedWindow");
    if (!window)
        return std::nullopt;
    return PrivateAPI::windowNumber(window);
}

// Asks the application for its windows first. If the wanted number is not among them, or the list
// cannot be read, it searches the remote elements, bounded by both a count and a deadline. The
// result is empty when neither finds the window.
AXElement WindowFocus::liveElement(std::int32_t pid, std::uint32_t window) {
    const auto& platform = Platform::current();
    if (!platform.accessibility)
        return {};
    if (const auto application = platform.accessibility->applicationElement(pid)) {
        platform.accessibility->setMessagingTimeout(application, lookupTimeout);
        const auto listed = AX::attribute<std::vector<AXElement>>(application, "AXWindows");
        for (const auto& candidate : listed.value_or(std::vector<AXElement> {})) {
            if (PrivateAPI::windowNumber(candidate) == window)
                return candidate;
        }
    }
    AXElement found;
    PrivateAPI::remoteWindowElements(
        pid, remoteElementLimit, platform.absoluteTime() + lookupTimeout, [&](const AXElement& candidate) {
            // False moves on to the next candidate; true ends the search with the match.
            if (PrivateAPI::windowNumber(candidate) != window)
                return false;
            found = candidate;
            return true;
        });
    return found;
}

// Keeps the order of the server's list. Windows without an owner or bounds are left out, as they
// could be neither attributed nor compared. A missing layer counts as 0 and a missing alpha as
// 1.0, fully opaque. Without a window server the list is empty.
std::vector<ScreenSurface> WindowFocus::onScreenSurfaces() {
    const auto& server = Platform::current().windowServer;
    if (!server)
        return {};
    std::vector<ScreenSurface> surfaces;
    for (const auto& window : server->windowList(WindowListOption::onScreenOnly)) {
        if (!window.ownerPid || !window.bounds)
            continue;
        surfaces.push_back({
            .id = window.number,
            .pid = *window.ownerPid,
            .layer = static_cast<int>(window.layer.value_or(0)),
            .alpha = window.alpha.value_or(1.0),
            .bounds = *window.bounds,
        });
    }
    return surfaces;
}

} // namespace velmora
