// The platform interfaces as the simulated desktop implements them: each call locks the model,
// checks its caller, records what a test may ask about and applies the model's rules.
#include "platform/sim/SimFacilities.h"

#include "platform/sim/SimDesktop.h"

#include <algorithm>

namespace velmora::sim {

namespace {

// The process manager's "no such process".
constexpr std::int32_t processNotFound = -600;
// The process manager's "bad parameter".
constexpr std::int32_t parameterError = -50;
// No function in this table reads a connection argument: the parameters in front of the window
// arguments are unnamed, so a caller passing another number gets the same answers.
constexpr std::uint32_t connectionNumber = 0x5A5A;

using Lock = std::lock_guard<std::recursive_mutex>;

// Requests go through fixed steps: resolve the handle, record the request, ask requestError(), and
// only then read or change the model. An element that does not resolve yields illegalArgument (or
// an absent result) and leaves no record, while a request refused by requestError() is still
// recorded.
class SimAccessibility : public Accessibility {
public:
    explicit SimAccessibility(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    AXElement applicationElement(std::int32_t pid) override {
        Lock lock(m_model->mutex);
        // Id 0 stands for the process's application element. This method does not itself check
        // that the process is running; createObserver() does.
        return m_model->handle({pid, 0});
    }

    std::optional<std::int32_t> pid(const AXElement& element) override {
        Lock lock(m_model->mutex);
        // The lookup is neither recorded nor passed to requestError(), so a busy application does
        // not make it fail; only an element that does not resolve gives an absent result.
        const auto* handle = m_model->resolve(element, "process lookup");
        return handle ? std::optional(handle->ref.pid) : std::nullopt;
    }

    void setMessagingTimeout(const AXElement& element, double seconds) override {
        Lock lock(m_model->mutex);
        // The timeout is kept on the handle, and record() is given that handle, which is how a
        // logged request can show the timeout it carried. Set it before the request it should
        // apply to.
        if (auto* handle = m_model->resolve(element, "messaging timeout"))
            handle->timeout = seconds;
    }

    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) override {
        Lock lock(m_model->mutex);
        auto* handle = m_model->resolve(element, "read");
        if (!handle)
            return {AXError::illegalArgument, {}};
        // Recorded before the error check, so that a test also sees the requests that failed.
        m_model->record(*handle, "read", attribute);
        if (auto error = m_model->requestError(*handle))
            return {*error, {}};
        return m_model->read(handle->ref, std::string(attribute));
    }

    // Reads several attributes as one request, so the log gets a single "batch" entry. The result
    // is absent when the batch fails as a whole; the failure of one attribute does not spoil the
    // others.
    std::optional<std::vector<AXValue>> copyMultipleAttributeValues(
        const AXElement& element, const std::vector<std::string>& attributes) override {
        Lock lock(m_model->mutex);
        auto* handle = m_model->resolve(element, "batch read");
        if (!handle)
            return std::nullopt;
        // Joined with commas and no spaces: "AXTitle" and "AXRole" are logged as "AXTitle,AXRole".
        // The empty check keeps a comma from leading the list.
        std::string names;
        for (const auto& attribute : attributes)
            names += (names.empty() ? "" : ",") + attribute;
        m_model->record(*handle, "batch", names);
        // batchReadsFail is tested here alone and not in copyAttributeValue(), so a caller can
        // fall back to single reads.
        if (m_model->requestError(*handle) || m_model->app(handle->ref.pid).batchReadsFail)
            return std::nullopt;
        std::vector<AXValue> values;
        for (const auto& attribute : attributes) {
            auto result = m_model->read(handle->ref, attribute);
            // A failed read puts its error in the attribute's place, so values keep the order and
            // length of the request. With three attributes of which the second fails, the result
            // is value, error, value.
            values.push_back(result.isSuccess() ? std::move(result.value) : AXValue(result.error));
        }
        return values;
    }

    AXResult isAttributeSettable(const AXElement& element, std::string_view attribute) override {
        Lock lock(m_model->mutex);
        auto* handle = m_model->resolve(element, "settable");
        if (!handle)
            return {AXError::illegalArgument, {}};
        m_model->record(*handle, "settable", attribute);
        if (auto error = m_model->requestError(*handle))
            return {*error, {}};
        // The answer travels as the value of a successful result, so a caller must look at the
        // value and not only at the error to learn that an attribute cannot be set.
        return {AXError::success, m_model->isSettable(handle->ref, std::string(attribute))};
    }

    AXError setAttributeValue(
        const AXElement& element, std::string_view attribute, const AXValue& value) override {
        Lock lock(m_model->mutex);
        auto* handle = m_model->resolve(element, "write");
        if (!handle)
            return AXError::illegalArgument;
        m_model->record(*handle, "write", attribute);
        if (auto error = m_model->requestError(*handle))
            return *error;
        return m_model->write(handle->ref, std::string(attribute), value);
    }

    AXError performAction(const AXElement& element, std::string_view action) override {
        Lock lock(m_model->mutex);
        auto* handle = m_model->resolve(element, "action");
        if (!handle)
            return AXError::illegalArgument;
        m_model->record(*handle, "action", action);
        if (auto error = m_model->requestError(*handle))
            return *error;
        return m_model->perform(handle->ref, std::string(action));
    }

    // Gives null for a process that is not alive. The new observer has no registrations and is not
    // scheduled; the caller does both through addNotification() and schedule(). The model also
    // gets the observer in its own list.
    std::shared_ptr<AXObserver> createObserver(std::int32_t pid, AXNotificationCallback callback) override {
        Lock lock(m_model->mutex);
        if (!m_model->liveApp(pid))
            return nullptr;
        auto observer = std::make_shared<SimObserver>(m_model, pid, std::move(callback));
        m_model->observers.push_back(observer);
        return observer;
    }

private:
    std::shared_ptr<Model> m_model;
};

class SimWindowServer : public WindowServer {
public:
    explicit SimWindowServer(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    // Moves a window directly behind another in the front-to-back order. With the order 1, 2, 3,
    // stacking 1 below 3 gives 2, 3, 1. A false result means that the order is unchanged.
    bool stackBelow(std::uint32_t window, std::uint32_t sibling) override {
        Lock lock(m_model->mutex);
        auto& stacking = m_model->stacking;
        // Both windows are checked before anything is erased. Equal numbers must be refused here:
        // erasing the window would also remove the sibling, and the search for the insertion point
        // would then find nothing.
        if (window == sibling || std::ranges::find(stacking, sibling) == stacking.end())
            return false;
        const auto moved = std::ranges::find(stacking, window);
        if (moved == stacking.end())
            return false;
        stacking.erase(moved);
        // The sibling is searched again because the erase invalidates iterators behind the removed
        // entry and shifts their positions. Inserting one past it puts the window right behind.
        stacking.insert(std::ranges::find(stacking, sibling) + 1, window);
        return true;
    }

    // Lists windows in stacking order, front to back. Whether a window is on screen is worked out
    // at the time of the call, and it is reported for each entry even when off-screen windows are
    // included.
    std::vector<WindowInfo> windowList(WindowListOption option) override {
        Lock lock(m_model->mutex);
        std::vector<WindowInfo> list;
        for (auto number : m_model->stacking) {
            // at() throws for an unknown number, so each number in the stacking order must have an
            // entry in the window table; code that removes a window has to update both.
            const auto& window = m_model->windows.at(number);
            const bool isOnScreen = m_model->isOnScreen(window);
            if (option == WindowListOption::onScreenOnly && !isOnScreen)
                continue;
            list.push_back({number, window.setup.pid, window.setup.layer, window.setup.frame,
                window.setup.alpha, window.setup.serverName, isOnScreen});
        }
        return list;
    }

private:
    std::shared_ptr<Model> m_model;
};

class SimWorkspace : public Workspace {
public:
    explicit SimWorkspace(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    std::vector<std::shared_ptr<RunningApplication>> runningApplications() override {
        Lock lock(m_model->mutex);
        std::vector<std::shared_ptr<RunningApplication>> running;
        for (auto pid : m_model->launchOrder) {
            // The launch order may still hold processes that have ended, so each is checked before
            // it is handed out.
            if (m_model->liveApp(pid))
                running.push_back(m_model->appObject(pid));
        }
        return running;
    }

    std::shared_ptr<RunningApplication> frontmostApplication() override {
        Lock lock(m_model->mutex);
        return m_model->frontmost ? m_model->appObject(*m_model->frontmost) : nullptr;
    }

    std::int32_t currentProcessIdentifier() override {
        Lock lock(m_model->mutex);
        return m_model->ownPid;
    }

    void activateCurrentApplication() override {
        Lock lock(m_model->mutex);
        // No window is named, and the result is dropped: a caller learns of success only by asking
        // for the frontmost application.
        m_model->activateApp(m_model->ownPid, std::nullopt);
    }

    bool keyboardNeedsActiveApplication() override {
        Lock lock(m_model->mutex);
        return m_model->keyboardNeedsActiveApplication;
    }

    // Activates the first live application, in launch order, whose bundle location equals the
    // given one. It never launches a process: without a match the completion receives null. An
    // application without a location never matches, as an absent optional differs from any string.
    void openApplication(const std::string& bundleLocation,
        std::function<void(std::shared_ptr<RunningApplication>)> completion) override {
        // Declared outside the inner block so that the completion runs after this call has
        // released the lock. It still runs before openApplication() returns, on the calling
        // thread.
        std::shared_ptr<RunningApplication> opened;
        {
            Lock lock(m_model->mutex);
            // Logged before the search, so that a request for an application that is not running
            // is recorded too.
            m_model->openedApps.push_back(bundleLocation);
            for (auto pid : m_model->launchOrder) {
                const auto* app = m_model->liveApp(pid);
                if (app && app->setup.bundleLocation == bundleLocation) {
                    m_model->activateApp(pid, std::nullopt);
                    opened = m_model->appObject(pid);
                    break;
                }
            }
        }
        if (completion)
            completion(opened);
    }

    bool openURL(const std::string& url) override {
        Lock lock(m_model->mutex);
        m_model->urls.push_back(url);
        return true;
    }

    std::uint64_t addObserver(WorkspaceNotification notification, WorkspaceCallback callback) override {
        Lock lock(m_model->mutex);
        // Workspace registrations and click monitors draw from the same counter, so a token of one
        // kind does not match an entry of the other. Removing an unknown token therefore does
        // nothing.
        const auto token = m_model->nextToken++;
        m_model->workspaceRegistrations[token] = {notification, std::move(callback)};
        return token;
    }

    void removeObserver(std::uint64_t token) override {
        Lock lock(m_model->mutex);
        m_model->workspaceRegistrations.erase(token);
    }

private:
    std::shared_ptr<Model> m_model;
};

class SimScreens : public Screens {
public:
    explicit SimScreens(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    std::vector<Screen> screens() override {
        Lock lock(m_model->mutex);
        ++m_model->screenScans;
        return m_model->screens;
    }

    std::optional<std::size_t> mainScreenIndex() override {
        Lock lock(m_model->mutex);
        // Reads the screens, as a window server does.
        ++m_model->screenScans;
        return mainIndex(m_model->screens.size());
    }

    // Works from the caller's list and does not count as a scan, unlike the overload without
    // arguments. Only the length of the list matters here.
    std::optional<std::size_t> mainScreenIndex(const std::vector<Screen>& screens) override {
        Lock lock(m_model->mutex);
        return mainIndex(screens.size());
    }

    bool hasCompositingManager() override {
        Lock lock(m_model->mutex);
        return m_model->hasCompositingManager;
    }

private:
    // Gives the model's main index only if it fits a list of this length: main index 1 with two
    // screens gives 1, with one screen it gives nothing. Callers can index their list with the
    // result without a further check.
    std::optional<std::size_t> mainIndex(std::size_t count) const {
        if (!m_model->mainScreen || *m_model->mainScreen >= count)
            return std::nullopt;
        return m_model->mainScreen;
    }

    std::shared_ptr<Model> m_model;
};

class SimInput : public Input {
public:
    explicit SimInput(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    ModifierState currentModifiers() override {
        Lock lock(m_model->mutex);
        return m_model->modifiers;
    }

    std::optional<Point> pointerLocation() override {
        Lock lock(m_model->mutex);
        return m_model->pointer;
    }

    void warpPointer(Point location) override {
        Lock lock(m_model->mutex);
        m_model->warps.push_back(location);
        // The pointer follows the warp, so that pointerLocation() reads back the new place; the
        // log keeps earlier warps as well.
        m_model->pointer = location;
    }

    std::uint64_t addGlobalMouseDownMonitor(std::function<void()> callback) override {
        Lock lock(m_model->mutex);
        const auto token = m_model->nextToken++;
        m_model->clickMonitors[token] = std::move(callback);
        return token;
    }

    void removeMonitor(std::uint64_t token) override {
        Lock lock(m_model->mutex);
        m_model->clickMonitors.erase(token);
    }

private:
    std::shared_ptr<Model> m_model;
};

class SimDefaults : public DefaultsStore {
public:
    explicit SimDefaults(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    std::optional<DefaultsValue> value(std::string_view key) override {
        Lock lock(m_model->mutex);
        auto found = m_model->defaults.find(key);
        return found == m_model->defaults.end() ? std::nullopt : std::optional(found->second);
    }

    void setValue(std::string_view key, const DefaultsValue& value) override {
        Lock lock(m_model->mutex);
        m_model->defaults.insert_or_assign(std::string(key), value);
    }

    void removeValue(std::string_view key) override {
        Lock lock(m_model->mutex);
        // Erased through the iterator found, since erasing by a key of another type, here a string
        // view, needs C++23 in the standard associative containers. An unknown key is ignored.
        if (auto found = m_model->defaults.find(key); found != m_model->defaults.end())
            m_model->defaults.erase(found);
    }

private:
    std::shared_ptr<Model> m_model;
};

// Requesting a permission gives the same answer as checking it and changes nothing, so a test that
// wants a grant to follow a request must change the model itself.
class SimPermissions : public PermissionChecks {
public:
    explicit SimPermissions(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    bool isAccessibilityTrusted() override { return accessibility(); }
    bool requestAccessibility() override { return accessibility(); }
    bool preflightScreenCapture() override { return screenCapture(); }
    bool requestScreenCapture() override { return screenCapture(); }
    // The system of the model grants both in its settings panes.
    std::optional<std::string> settingsPane(Permission permission) override {
        return std::string(permission == Permission::accessibility ? SettingsPanes::accessibility
                                                                   : SettingsPanes::screenRecording);
    }
    std::optional<PermissionRequirement> missingRequirement(Permission) override { return std::nullopt; }

private:
    bool accessibility() {
        Lock lock(m_model->mutex);
        return m_model->accessibilityTrusted;
    }
    bool screenCapture() {
        Lock lock(m_model->mutex);
        return m_model->screenRecordingAllowed;
    }

    std::shared_ptr<Model> m_model;
};

class SimKeyboardLayout : public KeyboardLayout {
public:
    explicit SimKeyboardLayout(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    std::optional<std::string> characters(std::uint16_t keyCode) override {
        Lock lock(m_model->mutex);
        const auto it = m_model->keyCharacters.find(keyCode);
        return it == m_model->keyCharacters.end() ? std::nullopt : std::optional(it->second);
    }

    // The inverse of SimDesktop::nativeKeyCode(). It needs no lock, as it uses only a constant.
    std::optional<std::uint16_t> virtualKeyCode(std::uint32_t nativeKeyCode) override {
        const std::uint32_t base = SimDesktop::nativeKeyCodeBase;
        // The lower bound is tested first because the subtraction is unsigned and would wrap.
        // 0x1030 becomes 0x30; 0x30 is below the base and gives nothing; 0x11000 leaves 0x10000,
        // which does not fit 16 bits, and gives nothing as well.
        if (nativeKeyCode < base || nativeKeyCode - base > 0xFFFF)
            return std::nullopt;
        return static_cast<std::uint16_t>(nativeKeyCode - base);
    }

private:
    std::shared_ptr<Model> m_model;
};

// Nearest-neighbour scaling: enough to tell sizes apart in tests.
Image scaled(const Image& image, int width, int height) {
    // Each side is at least 1, which also keeps the divisions below from dividing by zero. The
    // source image must have pixels; both callers check its size first.
    Image result {std::max(width, 1), std::max(height, 1), {}};
    result.pixels.resize(static_cast<std::size_t>(result.width) * static_cast<std::size_t>(result.height));
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            // Rounds down, and since x stays below the result's width the source column stays
            // inside the image. Going from 4 columns to 2 picks columns 0 and 2; going from 2 to 4
            // picks 0, 0, 1, 1.
            const auto sourceX = static_cast<std::size_t>(x * image.width / result.width);
            const auto sourceY = static_cast<std::size_t>(y * image.height / result.height);
            result.pixels[static_cast<std::size_t>(y * result.width + x)]
                = image.pixels[sourceY * static_cast<std::size_t>(image.width) + sourceX];
        }
    }
    return result;
}

class SimScreenCapture : public ScreenCapture {
public:
    explicit SimScreenCapture(std::shared_ptr<Model> model)
        : m_model(std::move(model)) { }

    // Without the screen recording permission the list is absent rather than empty. With it, each
    // window in the stacking order is listed, whether on screen or not.
    std::optional<std::vector<ShareableWindow>> shareableWindows() override {
        Lock lock(m_model->mutex);
        if (!m_model->screenRecordingAllowed)
            return std::nullopt;
        std::vector<ShareableWindow> list;
        for (auto number : m_model->stacking)
            list.push_back({number, m_model->windows.at(number).setup.frame});
        return list;
    }

    std::optional<Image> capture(std::uint32_t window, int pixelWidth, int pixelHeight) override {
        Lock lock(m_model->mutex);
        auto found = m_model->windows.find(window);
        // The check for an empty image has to come before scaling, which raises the target to at
        // least one pixel and would then read a source pixel that is not there.
        if (!m_model->screenRecordingAllowed || found == m_model->windows.end() || !found->second.setup.image
            || found->second.setup.image->isEmpty())
            return std::nullopt;
        return scaled(*found->second.setup.image, pixelWidth, pixelHeight);
    }

private:
    std::shared_ptr<Model> m_model;
};

// Builds the table of private functions from the symbols present at this moment. An absent symbol
// leaves its entry unset, and a later change of the model's symbols does not alter a table already
// built. Each function that needs the model holds it by shared pointer, so the table keeps the
// model alive. The caller must hold the model's mutex, since the symbols are read here without
// locking.
PrivateFunctions makePrivateFunctions(const std::shared_ptr<Model>& model) {
    PrivateFunctions functions;
    const auto present = [&](PrivateSymbol symbol) { return !model->absentSymbols.contains(symbol); };
    if (present(PrivateSymbol::mainConnection))
        functions.mainConnection = [] { return connectionNumber; };
    if (present(PrivateSymbol::copySpacesForWindows)) {
        // Concatenates the Spaces of the windows in the order asked for, without removing
        // duplicates: windows on {1} and {1, 2} give 1, 1, 2. Unknown windows add nothing, so the
        // result cannot be matched to the windows by position.
        functions.copySpacesForWindows = [model](std::uint32_t, std::uint32_t,
                                             std::span<const std::uint32_t> windows) {
            Lock lock(model->mutex);
            std::vector<std::uint64_t> spaces;
            for (auto number : windows) {
                if (auto found = model->windows.find(number); found != model->windows.end())
                    spaces.insert(spaces.end(), found->second.spaces.begin(), found->second.spaces.end());
            }
            return std::optional(spaces);
        };
    }
    if (present(PrivateSymbol::copyManagedDisplaySpaces)) {
        functions.copyManagedDisplaySpaces = [model](std::uint32_t) -> std::optional<PropertyList> {
            Lock lock(model->mutex);
            // Two levels of absence: the outer one tells whether a test has set an answer at all,
            // the inner one is an answer that says the call fails. Testing only the outer level
            // lets that failure reach the caller.
            if (model->managedDisplaySpacesOverride)
                return *model->managedDisplaySpacesOverride;
            return model->managedDisplaySpaces();
        };
    }
    if (present(PrivateSymbol::captureWindowList)) {
        functions.captureWindowList = [model](std::uint32_t, std::span<const std::uint32_t> windows,
                                          std::uint32_t options) -> std::optional<std::vector<Image>> {
            Lock lock(model->mutex);
            // The options are logged before the permission is checked, so a refused capture shows
            // up too.
            model->captureOptions.push_back(options);
            if (!model->screenRecordingAllowed)
                return std::nullopt;
            std::vector<Image> images;
            // Windows that are unknown or have no image are skipped, so the result can be shorter
            // than the request. A caller that asks for several windows must not pair them with
            // images by position.
            for (auto number : windows) {
                if (auto found = model->windows.find(number);
                    found != model->windows.end() && found->second.setup.image)
                    images.push_back(*found->second.setup.image);
            }
            return images;
        };
    }
    // The model's window server scales as well, whenever it captures.
    if (present(PrivateSymbol::captureWindowList)) {
        functions.captureScaledWindow = [model](std::uint32_t, std::uint32_t window, std::uint32_t options,
                                            int maxPixelSize) -> std::optional<Image> {
            Lock lock(model->mutex);
            model->captureOptions.push_back(options);
            const auto found = model->windows.find(window);
            if (!model->screenRecordingAllowed || found == model->windows.end() || !found->second.setup.image)
                return std::nullopt;
            const Image& image = *found->second.setup.image;
            // An image with a side below 2 pixels counts as no capture here, whereas
            // captureWindowList hands it out as it is.
            if (image.width < 2 || image.height < 2)
                return std::nullopt;
            // The longer side is brought down to the limit and the other follows in proportion:
            // 800 × 600 with a limit of 400 gives 400 × 300. An image already within the limit is
            // returned unchanged, never enlarged.
            const int longest = std::max(image.width, image.height);
            if (longest <= maxPixelSize)
                return image;
            // Integer division can take the short side to zero: 1000 × 2 with a limit of 100 gives
            // 100 × 0, which is raised to 100 × 1.
            return scaled(image, std::max(1, maxPixelSize * image.width / longest),
                std::max(1, maxPixelSize * image.height / longest));
        };
    }
    if (present(PrivateSymbol::setSymbolicHotKey)) {
        functions.setSymbolicHotKey = [model](std::int32_t hotKey, bool enabled) {
            Lock lock(model->mutex);
            model->symbolicHotKeys[hotKey] = enabled;
            return 0;
        };
        // Present or absent together with the setter, as both hang on the same symbol. A hot key
        // that has no entry counts as enabled.
        functions.isSymbolicHotKeyEnabled = [model](std::int32_t hotKey) {
            Lock lock(model->mutex);
            const auto found = model->symbolicHotKeys.find(hotKey);
            return found == model->symbolicHotKeys.end() || found->second;
        };
    }
    if (present(PrivateSymbol::setFrontProcess)) {
        functions.setFrontProcess
            = [model](const ProcessSerialNumber& process, std::uint32_t window, std::uint32_t) {
                  Lock lock(model->mutex);
                  // The low half of the serial number is the process id and the high half is zero,
                  // just as getProcessForPID fills it in. The two must stay in step.
                  const auto pid = static_cast<std::int32_t>(process.low);
                  // A non-zero high half is refused before the activation is tried, so such a call
                  // has no effect on the front process.
                  if (process.high != 0 || !model->activateApp(pid, window))
                      return processNotFound;
                  return 0;
              };
    }
    // Decodes and logs a posted record and lets it move the focus. Malformed bytes are reported as
    // misuse and are not logged.
    if (present(PrivateSymbol::postEventRecord)) {
        functions.postEventRecord
            = [model](const ProcessSerialNumber& process, std::span<const std::uint8_t> bytes) {
                  Lock lock(model->mutex);
                  const auto record = WireFormats::decodeEventRecord(bytes);
                  if (!record) {
                      model->misuse("malformed event record posted");
                      return parameterError;
                  }
                  // Logged before the target is looked at, so records for processes or windows
                  // that do not exist can be inspected as well; the call succeeds for them too.
                  model->postedRecords.push_back({process, *record});
                  const auto pid = static_cast<std::int32_t>(process.low);
                  auto window = model->windows.find(record->window);
                  // Only a record of the second kind moves the focus, and only to a window owned
                  // by the live process it was posted to. Other records are logged without further
                  // effect.
                  if (record->kind == WireFormats::EventRecordKind::second && model->liveApp(pid)
                      && window != model->windows.end() && window->second.setup.pid == pid)
                      model->focusWindow(pid, record->window);
                  return 0;
              };
    }
    if (present(PrivateSymbol::getProcessForPID)) {
        functions.getProcessForPID = [model](std::int32_t pid, ProcessSerialNumber& process) {
            Lock lock(model->mutex);
            if (!model->liveApp(pid))
                return processNotFound;
            process = {0, static_cast<std::uint32_t>(pid)};
            return 0;
        };
    }
    if (present(PrivateSymbol::getWindow)) {
        // Writes the output number only on success; on an error the caller's variable keeps its
        // old value.
        functions.getWindow = [model](const AXElement& element, std::uint32_t& window) {
            Lock lock(model->mutex);
            const auto* handle = model->resolve(element, "window-number lookup");
            if (!handle)
                return AXError::illegalArgument;
            auto found = model->elements.find(handle->ref);
            // A handle can outlive its element: one that is gone or no longer alive, as after
            // renewWindowElement(), is told apart from a live element that has no number.
            if (found == model->elements.end() || !found->second.isAlive)
                return AXError::invalidUIElement;
            // The kind is tested first, because only a window element has a window to look up, and
            // at() would throw for a number that is not in the table.
            if (found->second.kind != ElementKind::window
                || !model->windows.at(found->second.window).setup.hasWindowNumber)
                return AXError::failure;
            window = found->second.window;
            return AXError::success;
        };
    }
    if (present(PrivateSymbol::createWithRemoteToken)) {
        functions.createWithRemoteToken = [model](std::span<const std::uint8_t> bytes) {
            Lock lock(model->mutex);
            // The attempt is counted and its time charged before the token is decoded, so
            // fruitless tries cost as much as successful ones. With a cost of 0.01 seconds, 100
            // tries move the desktop's own clock by about one second; an external clock is left
            // alone.
            ++model->remoteTokens;
            if (!model->externalClock)
                model->ownTime += model->remoteTokenCost;
            const auto token = WireFormats::decodeRemoteToken(bytes);
            if (!token) {
                model->misuse("malformed remote token");
                return AXElement {};
            }
            const ElementRef ref {token->pid, token->elementID};
            auto found = model->elements.find(ref);
            // An empty element means that the token leads nowhere: the process is not alive, the
            // id is unknown, or its element is no longer alive. A caller going through ids must
            // expect this and go on.
            if (!model->liveApp(ref.pid) || found == model->elements.end() || !found->second.isAlive)
                return AXElement {};
            return model->handle(ref);
        };
    }
    return functions;
}

} // namespace

SimObserver::SimObserver(
    std::shared_ptr<Model> model, std::int32_t observed, AXNotificationCallback notificationCallback)
    : pid(observed)
    , callback(std::move(notificationCallback))
    , m_model(std::move(model)) {
}

// Registers one notification on one element. The order of the checks decides which error is seen:
// wrong process, missing permission, terminated process, request error, unsupported, and last a
// duplicate. The request is recorded before all of these.
AXError SimObserver::addNotification(const AXElement& element, std::string_view notification) {
    Lock lock(m_model->mutex);
    auto* handle = m_model->resolve(element, "notification registration");
    if (!handle)
        return AXError::illegalArgument;
    m_model->record(*handle, "observe", notification);
    if (handle->ref.pid != pid)
        return AXError::illegalArgument;
    if (!m_model->accessibilityTrusted)
        return AXError::apiDisabled;
    // Checked before requestError(), so that registering on a terminated process is reported as
    // misuse and not merely answered with an ordinary error.
    if (!m_model->liveApp(pid)) {
        m_model->misuse("notification registered on an element of terminated process " + std::to_string(pid));
        return AXError::invalidUIElement;
    }
    if (auto error = m_model->requestError(*handle))
        return *error;
    if (m_model->app(pid).notificationsUnsupported)
        return AXError::notificationUnsupported;
    // A registration is the pair of element id and name, so the same name can be registered on
    // several elements. The insertion itself detects a repeated pair and leaves the first one in
    // place.
    if (!registrations.emplace(handle->ref.id, std::string(notification)).second)
        return AXError::notificationAlreadyRegistered;
    return AXError::success;
}

// Neither recorded nor passed to requestError(), and it does not check that the process is alive,
// so an observer can clean up after a busy or ended application.
AXError SimObserver::removeNotification(const AXElement& element, std::string_view notification) {
    Lock lock(m_model->mutex);
    auto* handle = m_model->resolve(element, "notification removal");
    if (!handle)
        return AXError::illegalArgument;
    if (registrations.erase({handle->ref.id, std::string(notification)}) == 0)
        return AXError::notificationNotRegistered;
    return AXError::success;
}

// Scheduling is separate from registration: neither this nor unschedule() touches the
// registrations. Both use shared_from_this(), so the observer must be owned by a shared pointer,
// as createObserver() makes it.
void SimObserver::schedule() {
    Lock lock(m_model->mutex);
    m_model->scheduledObservers.insert(shared_from_this());
}

void SimObserver::unschedule() {
    Lock lock(m_model->mutex);
    m_model->scheduledObservers.erase(shared_from_this());
}

// A registration on id 0, the application element, covers the whole process: with {0,
// "AXWindowMoved"} registered, the answer for element 7 is true as well. It takes no lock, so the
// caller must hold the model's mutex.
bool SimObserver::isRegistered(std::uint64_t elementID, const std::string& notification) const {
    return registrations.contains({elementID, notification}) || registrations.contains({0, notification});
}

// Holds the model weakly, so an application object that is kept around does not extend the model's
// life. Once the model is gone, properties give their fallback values and commands return false.
SimRunningApplication::SimRunningApplication(std::weak_ptr<Model> model, std::int32_t pid)
    : m_model(std::move(model))
    , m_pid(pid) {
}

// Runs a read on the application's state under the lock, or returns the fallback when the model or
// the entry is gone. The fallback has the read's own result type, so both paths return the same
// type. It does not ask whether the application is alive: an ended one still answers as long as
// its entry remains.
template<typename Use>
auto SimRunningApplication::withApp(Use use, decltype(use(std::declval<AppState&>())) otherwise) const {
    auto model = m_model.lock();
    if (!model)
        return otherwise;
    Lock lock(model->mutex);
    auto found = model->apps.find(m_pid);
    return found == model->apps.end() ? otherwise : use(found->second);
}

// Runs a command under the lock, but unlike withApp() only for a live application. True means that
// the command was issued; what it achieved is not looked at.
template<typename Command> bool SimRunningApplication::command(Command run) {
    auto model = m_model.lock();
    if (!model)
        return false;
    Lock lock(model->mutex);
    if (!model->liveApp(m_pid))
        return false;
    run(*model);
    return true;
}

std::int32_t SimRunningApplication::processIdentifier() const {
    // Comes from the object itself, so it stays valid after the process has ended or the model is
    // gone.
    return m_pid;
}

std::optional<std::string> SimRunningApplication::localizedName() const {
    // An empty name is reported as absent, so callers have a single case to handle.
    return withApp(
        [](AppState& app) { return app.setup.name.empty() ? std::nullopt : std::optional(app.setup.name); },
        std::nullopt);
}

std::optional<std::string> SimRunningApplication::bundleIdentifier() const {
    return withApp([](AppState& app) { return app.setup.bundleIdentifier; }, std::nullopt);
}

std::optional<std::string> SimRunningApplication::bundleLocation() const {
    return withApp([](AppState& app) { return app.setup.bundleLocation; }, std::nullopt);
}

// Spelled out rather than through withApp(), where GCC 12 falsely warns that the moved
// std::optional<Image> may be uninitialised.
std::optional<Image> SimRunningApplication::icon() const {
    auto model = m_model.lock();
    if (!model)
        return std::nullopt;
    Lock lock(model->mutex);
    auto found = model->apps.find(m_pid);
    if (found == model->apps.end())
        return std::nullopt;
    return found->second.setup.icon;
}

std::optional<std::string> SimRunningApplication::applicationKey() const {
    return withApp([](AppState& app) { return app.setup.applicationKey; }, std::nullopt);
}

ActivationPolicy SimRunningApplication::activationPolicy() const {
    // An unknown process counts as prohibited, so it is not mistaken for a regular application.
    return withApp([](AppState& app) { return app.setup.activationPolicy; }, ActivationPolicy::prohibited);
}

bool SimRunningApplication::isHidden() const {
    return withApp([](AppState& app) { return app.isHidden; }, false);
}

bool SimRunningApplication::isTerminated() const {
    // The fallback is true: a process without an entry, or without a model, counts as ended.
    return withApp([](AppState& app) { return app.isTerminated; }, true);
}

bool SimRunningApplication::activate() {
    return command([this](Model& model) { model.activateApp(m_pid, std::nullopt); });
}

bool SimRunningApplication::hide() {
    return command([this](Model& model) { model.hideApp(m_pid, true); });
}

bool SimRunningApplication::unhide() {
    return command([this](Model& model) { model.hideApp(m_pid, false); });
}

bool SimRunningApplication::terminate() {
    return command([this](Model& model) { model.terminateApp(m_pid); });
}

// Assembles the interfaces around one shared model, so a change made through one of them is seen
// by the others. The lock is held throughout, which makePrivateFunctions() relies on.
Platform makePlatform(const std::shared_ptr<Model>& model) {
    Lock lock(model->mutex);
    Platform platform;
    platform.accessibility = std::make_shared<SimAccessibility>(model);
    platform.windowServer = std::make_shared<SimWindowServer>(model);
    platform.privateFunctions = makePrivateFunctions(model);
    platform.workspace = std::make_shared<SimWorkspace>(model);
    platform.screens = std::make_shared<SimScreens>(model);
    platform.input = std::make_shared<SimInput>(model);
    platform.defaults = std::make_shared<SimDefaults>(model);
    platform.permissions = std::make_shared<SimPermissions>(model);
    platform.keyboardLayout = std::make_shared<SimKeyboardLayout>(model);
    platform.nativeSwitcherShortcut = KeyCombination {KeyModifiers::command, KeyCode::tab};
    // Decided once per platform: when public capture is unavailable the pointer stays null, and
    // callers must test it. Making capture available later affects only platforms built
    // afterwards.
    if (model->publicCaptureAvailable)
        platform.screenCapture = std::make_shared<SimScreenCapture>(model);
    // The clock is read at each call, not when the platform is built. The function shares
    // ownership of the model, so it can be called as long as someone keeps it.
    platform.absoluteTime = [model] {
        Lock timeLock(model->mutex);
        return model->now();
    };
    return platform;
}

} // namespace velmora::sim
