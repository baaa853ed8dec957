// The scripting and inspection interface of the simulated desktop.
#include "platform/sim/SimDesktop.h"

#include "platform/sim/SimFacilities.h"

#include <algorithm>
#include <chrono>

namespace velmora::sim {

using Lock = std::lock_guard<std::recursive_mutex>;

// Starts with one display and one screen, so that a script can add windows at once: a window
// without spaces of its own goes to the first display's current space. The screen's second
// rectangle starts 25 lower and is 25 shorter than the first, so both end at 900.
SimDesktop::SimDesktop()
    : m_model(std::make_shared<Model>()) {
    m_model->displays = {DisplaySetup {{SpaceSetup {1, 0, false}}, 1}};
    m_model->screens = {Screen {Rect {0, 0, 1440, 900}, Rect {0, 25, 1440, 875}, 2}};
    m_model->mainScreen = 0;
}

// Reports leftovers even when the script never calls checkShutdown() itself. An earlier call has
// emptied the lists, so the same leftover is not reported twice, but one registered since then is.
SimDesktop::~SimDesktop() {
    checkShutdown();
}

Platform SimDesktop::platform() const {
    return makePlatform(m_model);
}

void SimDesktop::setMisuseHandler(std::function<void(const std::string&)> handler) {
    Lock lock(m_model->mutex);
    m_model->misuseHandler = std::move(handler);
}

// Builds the messages and empties the lists under one lock, then reports after releasing it.
// Observers get a message apiece, while workspace registrations and click monitors are summed up
// in one message with their count.
void SimDesktop::checkShutdown() {
    std::vector<std::string> leaks;
    {
        Lock lock(m_model->mutex);
        for (const auto& observer : m_model->scheduledObservers)
            leaks.push_back(
                "observer of process " + std::to_string(observer->pid) + " still scheduled at shutdown");
        if (!m_model->workspaceRegistrations.empty())
            leaks.push_back(std::to_string(m_model->workspaceRegistrations.size())
                + " workspace registrations not removed at shutdown");
        if (!m_model->clickMonitors.empty())
            leaks.push_back(
                std::to_string(m_model->clickMonitors.size()) + " click monitors not removed at shutdown");
        // Reported once; dropping them also ends the observers' references to the model.
        m_model->scheduledObservers.clear();
        m_model->workspaceRegistrations.clear();
        m_model->clickMonitors.clear();
    }
    for (const auto& leak : leaks)
        m_model->misuse(leak);
}

double SimDesktop::now() const {
    Lock lock(m_model->mutex);
    return m_model->now();
}

// Moves the model's own time, which is kept apart from a clock installed by setClock() or
// attach(); that clock is not shifted. The step is added as given, so a negative one goes back.
void SimDesktop::advanceClock(double seconds) {
    Lock lock(m_model->mutex);
    m_model->ownTime += seconds;
}

void SimDesktop::setClock(std::function<double()> clock) {
    Lock lock(m_model->mutex);
    m_model->externalClock = std::move(clock);
}

// Ties the simulation to a dispatcher in two ways: time is read from its clock, and posted work
// runs on its main queue. A later setClock() or setNotificationPoster() replaces the matching
// half.
void SimDesktop::attach(Dispatch& dispatch) {
    using Seconds = std::chrono::duration<double>;
    Lock lock(m_model->mutex);
    // The dispatcher is captured by reference and read whenever the clock is asked, so it must
    // outlive the use of this clock. The value is in seconds, fractions included, since the epoch
    // of the dispatcher's clock.
    m_model->externalClock = [&dispatch] {
        return std::chrono::duration_cast<Seconds>(dispatch.now().time_since_epoch()).count();
    };
    m_model->poster
        = [main = dispatch.mainQueue()](std::function<void()> work) { main->async(std::move(work)); };
}

// Serves first launches and relaunches alike. A relaunch replaces the process's state, marks its
// old elements dead, and moves it to the end of the launch order before observers hear of it.
void SimDesktop::launch(const AppSetup& app) {
    Lock lock(m_model->mutex);
    // Tested before the state is touched, because the reset below would wipe the state of a
    // process that still runs.
    if (m_model->liveApp(app.pid)) {
        m_model->misuse("process " + std::to_string(app.pid) + " launched while it runs");
        return;
    }
    auto& state = m_model->apps[app.pid];
    // Element ids of an earlier run of the process stay dead: a relaunch goes on counting.
    const auto nextElementID = state.nextElementID;
    // The reset also clears the switches set by setBusy(), setBatchReadsFail(), setIgnoresRaise()
    // and setNotificationsUnsupported(), so a script must set them again after a relaunch.
    state = AppState {};
    state.setup = app;
    state.nextElementID = nextElementID;
    // The old entries are marked instead of erased, so a ref from the earlier run still finds its
    // element and sees it dead. If that run had used ids up to 7, the new one continues with 8.
    for (auto& [ref, element] : m_model->elements) {
        if (ref.pid == app.pid)
            element.isAlive = false;
    }
    // Removing the earlier entry first keeps the pid in the list once, at its latest launch.
    std::erase(m_model->launchOrder, app.pid);
    m_model->launchOrder.push_back(app.pid);
    // Id 0 is the application element in each run, so it is the one id that gets reused. This must
    // follow the loop above, which marks the previous {pid, 0} dead as well; insert_or_assign then
    // puts a live element in its place.
    m_model->elements.insert_or_assign(
        ElementRef {app.pid, 0}, ElementState {ElementKind::application, 0, true, {}, {}, {}});
    // Comes last, so that the state, the launch order and the application element are in place
    // when the launch is announced.
    m_model->notifyWorkspace(WorkspaceNotification::didLaunchApplication, app.pid);
}

void SimDesktop::terminate(std::int32_t pid) {
    Lock lock(m_model->mutex);
    m_model->terminateApp(pid);
}

void SimDesktop::activate(std::int32_t pid) {
    Lock lock(m_model->mutex);
    m_model->activateApp(pid, std::nullopt);
}

void SimDesktop::setHidden(std::int32_t pid, bool isHidden) {
    Lock lock(m_model->mutex);
    m_model->hideApp(pid, isHidden);
}

void SimDesktop::setOwnProcess(std::int32_t pid) {
    Lock lock(m_model->mutex);
    m_model->ownPid = pid;
}

void SimDesktop::setBusy(std::int32_t pid, bool isBusy) {
    Lock lock(m_model->mutex);
    m_model->app(pid).isBusy = isBusy;
}

void SimDesktop::setBatchReadsFail(std::int32_t pid, bool fails) {
    Lock lock(m_model->mutex);
    m_model->app(pid).batchReadsFail = fails;
}

void SimDesktop::setIgnoresRaise(std::int32_t pid, bool ignores) {
    Lock lock(m_model->mutex);
    m_model->app(pid).ignoresRaise = ignores;
}

// Stores one origin and one count for the whole desktop, not per process; a second call replaces
// both.
void SimDesktop::setFocusBouncesBack(std::int32_t origin, int times) {
    Lock lock(m_model->mutex);
    m_model->bounceOrigin = origin;
    m_model->bouncesLeft = times;
}

void SimDesktop::setNotificationsUnsupported(std::int32_t pid, bool unsupported) {
    Lock lock(m_model->mutex);
    m_model->app(pid).notificationsUnsupported = unsupported;
}

std::optional<std::int32_t> SimDesktop::frontmostPid() const {
    Lock lock(m_model->mutex);
    return m_model->frontmost;
}

bool SimDesktop::isHidden(std::int32_t pid) const {
    Lock lock(m_model->mutex);
    return m_model->app(pid).isHidden;
}

// Returns the new window's number, or 0 after reporting misuse when the process does not run. The
// window is recorded and stacked first, then gets its elements, and last becomes the focused
// window if its application has none.
std::uint32_t SimDesktop::addWindow(const WindowSetup& setup) {
    Lock lock(m_model->mutex);
    if (!m_model->liveApp(setup.pid)) {
        m_model->misuse("window added to process " + std::to_string(setup.pid) + ", which does not run");
        return 0;
    }
    const auto number = m_model->nextWindowNumber++;
    WindowState window;
    window.number = number;
    window.setup = setup;
    // A list given by the script is taken as it is, even when empty. Otherwise the window goes to
    // the first display's current space, and with no displays it is given no space.
    if (setup.spaces)
        window.spaces = *setup.spaces;
    else if (!m_model->displays.empty())
        window.spaces = {m_model->displays.front().currentSpace};
    // The map holds a copy from here on, so the element ids below are written through the map;
    // setting them on the local window would be lost.
    m_model->windows[number] = window;
    m_model->stacking.insert(m_model->stacking.begin(), number);
    // A window without an element keeps its number and its place in the stacking, but
    // windowElementRef() finds nothing for it and setMinimized() sends no notification.
    if (setup.hasElement) {
        const auto element = m_model->newElement(setup.pid, ElementKind::window, number);
        m_model->windows[number].elementID = element.id;
        if (setup.hasCloseButton)
            m_model->windows[number].closeButtonID
                = m_model->newElement(setup.pid, ElementKind::closeButton, number).id;
        // Sent after both ids are stored, so the window is complete when its creation is
        // announced.
        m_model->notify(element, "AXWindowCreated");
    }
    auto& owner = m_model->app(setup.pid);
    // The first window takes the focus within its application; later ones leave it where it is.
    // Use setFocusedWindow() to move it.
    if (!owner.focusedWindow)
        owner.focusedWindow = number;
    return number;
}

void SimDesktop::closeWindow(std::uint32_t window) {
    Lock lock(m_model->mutex);
    m_model->removeWindow(window);
}

void SimDesktop::setMinimized(std::uint32_t window, bool isMinimized) {
    Lock lock(m_model->mutex);
    auto& state = m_model->window(window);
    // Setting the state it already has returns early, so repeated calls do not send a second
    // notification.
    if (state.setup.isMinimized == isMinimized)
        return;
    state.setup.isMinimized = isMinimized;
    if (state.elementID != 0)
        m_model->notify({state.setup.pid, state.elementID},
            isMinimized ? "AXWindowMiniaturized" : "AXWindowDeminiaturized");
}

// Changes the title silently. Where a script needs observers to hear of it, it must follow up with
// postNotification().
void SimDesktop::setTitle(std::uint32_t window, const std::string& title) {
    Lock lock(m_model->mutex);
    m_model->window(window).setup.title = title;
}

void SimDesktop::setImage(std::uint32_t window, std::optional<Image> image) {
    Lock lock(m_model->mutex);
    m_model->window(window).setup.image = std::move(image);
}

void SimDesktop::setFocusedWindow(std::int32_t pid, std::uint32_t window) {
    Lock lock(m_model->mutex);
    m_model->focusWindow(pid, window);
}

std::optional<std::uint32_t> SimDesktop::focusedWindow(std::int32_t pid) const {
    Lock lock(m_model->mutex);
    return m_model->app(pid).focusedWindow;
}

bool SimDesktop::isMinimized(std::uint32_t window) const {
    Lock lock(m_model->mutex);
    return m_model->window(window).setup.isMinimized;
}

bool SimDesktop::isFullscreen(std::uint32_t window) const {
    Lock lock(m_model->mutex);
    return m_model->window(window).setup.isFullscreen;
}

std::vector<std::uint32_t> SimDesktop::stacking() const {
    Lock lock(m_model->mutex);
    return m_model->stacking;
}

// Needs no lock because the ref is made from the pid alone; it is returned for a process that does
// not run, too.
ElementRef SimDesktop::applicationElementRef(std::int32_t pid) const {
    return {pid, 0};
}

std::optional<ElementRef> SimDesktop::windowElementRef(std::uint32_t window) const {
    Lock lock(m_model->mutex);
    const auto& state = m_model->window(window);
    if (state.elementID == 0)
        return std::nullopt;
    return ElementRef {state.setup.pid, state.elementID};
}

// Adds an element that belongs to no window, hence the window number 0. The returned ref is what
// the setters below take to change its attributes or make it fail.
ElementRef SimDesktop::addElement(std::int32_t pid, std::map<std::string, AXValue> attributes) {
    Lock lock(m_model->mutex);
    const auto ref = m_model->newElement(pid, ElementKind::custom, 0);
    m_model->elements.at(ref).attributes = std::move(attributes);
    return ref;
}

// The element must exist: at() throws std::out_of_range for an unknown ref. A dead element keeps
// its entry and can still be changed.
void SimDesktop::setAttribute(ElementRef element, const std::string& attribute, AXValue value) {
    Lock lock(m_model->mutex);
    m_model->elements.at(element).attributes[attribute] = std::move(value);
}

// Errors are stored beside the values, so a later setAttribute() on the same name does not remove
// the error.
void SimDesktop::setAttributeError(ElementRef element, const std::string& attribute, AXError error) {
    Lock lock(m_model->mutex);
    m_model->elements.at(element).errors[attribute] = error;
}

void SimDesktop::setActionError(ElementRef element, const std::string& action, AXError error) {
    Lock lock(m_model->mutex);
    m_model->elements.at(element).actionErrors[action] = error;
}

// Gives the window a new element under the same window number, as if the application had rebuilt
// it. The old element is marked dead before its id is overwritten, since the id is the way to find
// it. Attributes and errors set on the old element stay with it, and no creation notification is
// sent.
ElementRef SimDesktop::renewWindowElement(std::uint32_t window) {
    Lock lock(m_model->mutex);
    auto& state = m_model->window(window);
    if (state.elementID != 0)
        m_model->elements.at({state.setup.pid, state.elementID}).isAlive = false;
    const auto element = m_model->newElement(state.setup.pid, ElementKind::window, window);
    state.elementID = element.id;
    return element;
}

AXElement SimDesktop::element(ElementRef ref) const {
    Lock lock(m_model->mutex);
    return m_model->handle(ref);
}

// The reverse of element(): turns a handle back into its ref, or nothing when the model cannot
// resolve it.
std::optional<ElementRef> SimDesktop::refOf(const AXElement& element) const {
    Lock lock(m_model->mutex);
    const auto* handle = m_model->resolve(element, "inspection");
    return handle ? std::optional(handle->ref) : std::nullopt;
}

// Empty in two cases: the handle does not resolve, or it resolves but has no timeout set.
std::optional<double> SimDesktop::messagingTimeout(const AXElement& element) const {
    Lock lock(m_model->mutex);
    const auto* handle = m_model->resolve(element, "inspection");
    return handle ? handle->timeout : std::nullopt;
}

// Returns a copy made under the lock, so the caller can go through it while further requests are
// recorded.
std::vector<AXRequest> SimDesktop::requests() const {
    Lock lock(m_model->mutex);
    return m_model->requests;
}

void SimDesktop::clearRequests() {
    Lock lock(m_model->mutex);
    m_model->requests.clear();
}

// Runs pending work in rounds until a round finds none. If callback A queues B, the first round
// runs A, the second B, and the third returns. Work that queues itself again each time would keep
// this from returning.
void SimDesktop::deliverNotifications() {
    // Callbacks may cause further notifications; they are delivered in the same call.
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            Lock lock(m_model->mutex);
            // Swapping takes the whole batch and leaves an empty list for new work, so the vector
            // being run does not change underneath the loop. The lock ends with this block;
            // otherwise other threads would wait on the model for as long as the callbacks ran.
            work.swap(m_model->pending);
        }
        if (work.empty())
            return;
        for (auto& item : work)
            item();
    }
}

void SimDesktop::setNotificationPoster(std::function<void(std::function<void()>)> poster) {
    Lock lock(m_model->mutex);
    m_model->poster = std::move(poster);
}

void SimDesktop::postNotification(ElementRef element, const std::string& notification) {
    Lock lock(m_model->mutex);
    m_model->notify(element, notification);
}

// Gathers the names over the observers of one process, sorted so that the result does not depend
// on registration order. Duplicates stay: two observers with the same notification list it twice.
std::vector<std::string> SimDesktop::registeredNotifications(std::int32_t pid) const {
    Lock lock(m_model->mutex);
    std::vector<std::string> names;
    for (const auto& weak : m_model->observers) {
        // The model holds observers weakly here, so one that has been destroyed is skipped.
        auto observer = weak.lock();
        if (!observer || observer->pid != pid)
            continue;
        for (const auto& registration : observer->registrations)
            names.push_back(registration.second);
    }
    std::ranges::sort(names);
    return names;
}

std::size_t SimDesktop::scheduledObserverCount() const {
    Lock lock(m_model->mutex);
    return m_model->scheduledObservers.size();
}

std::size_t SimDesktop::workspaceRegistrationCount() const {
    Lock lock(m_model->mutex);
    return m_model->workspaceRegistrations.size();
}

// Replaces the displays without a notification, and windows keep the spaces they had;
// setWindowSpaces() moves them.
void SimDesktop::setDisplays(std::vector<DisplaySetup> displays) {
    Lock lock(m_model->mutex);
    m_model->displays = std::move(displays);
}

// Takes the display's index, not an id. The index is checked, but the space is stored without
// being looked up among the display's spaces, and the change is announced even when that space was
// already current.
void SimDesktop::switchSpace(std::size_t display, std::uint64_t space) {
    Lock lock(m_model->mutex);
    if (display >= m_model->displays.size()) {
        m_model->misuse("no display " + std::to_string(display));
        return;
    }
    m_model->displays[display].currentSpace = space;
    m_model->notifyWorkspace(WorkspaceNotification::activeSpaceDidChange, std::nullopt);
}

void SimDesktop::setWindowSpaces(std::uint32_t window, std::vector<std::uint64_t> spaces) {
    Lock lock(m_model->mutex);
    m_model->window(window).spaces = std::move(spaces);
}

void SimDesktop::overrideManagedDisplaySpaces(std::optional<PropertyList> answer) {
    Lock lock(m_model->mutex);
    m_model->managedDisplaySpacesOverride = std::move(answer);
}

// The model records which symbols are absent, so an empty set means that they are all present, and
// repeating a call changes nothing.
void SimDesktop::setSymbolPresent(PrivateSymbol symbol, bool isPresent) {
    Lock lock(m_model->mutex);
    if (isPresent)
        m_model->absentSymbols.erase(symbol);
    else
        m_model->absentSymbols.insert(symbol);
}

void SimDesktop::removeAllSymbols() {
    Lock lock(m_model->mutex);
    // The names are listed by hand: a symbol added to PrivateSymbol stays present after this call
    // until it is added here as well. setSymbolPresent() can bring single ones back afterwards.
    m_model->absentSymbols = {PrivateSymbol::mainConnection, PrivateSymbol::copySpacesForWindows,
        PrivateSymbol::copyManagedDisplaySpaces, PrivateSymbol::captureWindowList,
        PrivateSymbol::setSymbolicHotKey, PrivateSymbol::setFrontProcess, PrivateSymbol::postEventRecord,
        PrivateSymbol::getProcessForPID, PrivateSymbol::getWindow, PrivateSymbol::createWithRemoteToken};
}

// Empty when the model has no entry for the hot key, which is different from an entry that says
// disabled.
std::optional<bool> SimDesktop::symbolicHotKeyEnabled(std::int32_t hotKey) const {
    Lock lock(m_model->mutex);
    auto found = m_model->symbolicHotKeys.find(hotKey);
    return found == m_model->symbolicHotKeys.end() ? std::nullopt : std::optional(found->second);
}

std::vector<PostedEventRecord> SimDesktop::postedEventRecords() const {
    Lock lock(m_model->mutex);
    return m_model->postedRecords;
}

std::vector<std::uint32_t> SimDesktop::captureOptionsUsed() const {
    Lock lock(m_model->mutex);
    return m_model->captureOptions;
}

std::uint64_t SimDesktop::remoteTokensTried() const {
    Lock lock(m_model->mutex);
    return m_model->remoteTokens;
}

void SimDesktop::setRemoteTokenCost(double seconds) {
    Lock lock(m_model->mutex);
    m_model->remoteTokenCost = seconds;
}

void SimDesktop::setAccessibilityTrusted(bool trusted) {
    Lock lock(m_model->mutex);
    m_model->accessibilityTrusted = trusted;
}

void SimDesktop::setScreenRecordingAllowed(bool allowed) {
    Lock lock(m_model->mutex);
    m_model->screenRecordingAllowed = allowed;
}

void SimDesktop::setPublicCaptureAvailable(bool available) {
    Lock lock(m_model->mutex);
    m_model->publicCaptureAvailable = available;
}

// The list and the main index change under one lock, so a reader holding it does not pair the new
// screens with the old index.
void SimDesktop::setScreens(std::vector<Screen> screens, std::optional<std::size_t> mainIndex) {
    Lock lock(m_model->mutex);
    m_model->screens = std::move(screens);
    m_model->mainScreen = mainIndex;
}

void SimDesktop::setKeyboardNeedsActiveApplication(bool needs) {
    Lock lock(m_model->mutex);
    m_model->keyboardNeedsActiveApplication = needs;
}

int SimDesktop::screenScans() const {
    Lock lock(m_model->mutex);
    return m_model->screenScans;
}

void SimDesktop::setCompositingManager(bool running) {
    Lock lock(m_model->mutex);
    m_model->hasCompositingManager = running;
}

void SimDesktop::setModifiers(ModifierState modifiers) {
    Lock lock(m_model->mutex);
    m_model->modifiers = modifiers;
}

void SimDesktop::setPointer(std::optional<Point> location) {
    Lock lock(m_model->mutex);
    m_model->pointer = location;
}

std::vector<Point> SimDesktop::pointerWarps() const {
    Lock lock(m_model->mutex);
    return m_model->warps;
}

// Queues the callbacks instead of calling them under the lock. The monitors stay registered, so a
// second click queues them again.
void SimDesktop::clickElsewhere() {
    Lock lock(m_model->mutex);
    for (const auto& [token, callback] : m_model->clickMonitors)
        m_model->enqueue(callback);
}

std::vector<std::string> SimDesktop::openedURLs() const {
    Lock lock(m_model->mutex);
    return m_model->urls;
}

std::vector<std::string> SimDesktop::openedApplications() const {
    Lock lock(m_model->mutex);
    return m_model->openedApps;
}

// Replaces the whole map: a key missing from the new one loses the characters it had.
void SimDesktop::setKeyCharacters(std::map<std::uint16_t, std::string> characters) {
    Lock lock(m_model->mutex);
    m_model->keyCharacters = std::move(characters);
}

} // namespace velmora::sim
