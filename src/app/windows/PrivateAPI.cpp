// The window server's optional functions as the application uses them.
#include "app/windows/PrivateAPI.h"

#include "platform/Platform.h"
#include "platform/WireFormats.h"

#include <array>

namespace velmora::PrivateAPI {

namespace {

constexpr std::uint32_t allSpacesMask = 7;
constexpr std::uint32_t captureOptions = 0x800;
constexpr std::uint32_t fullResolutionOption = 0x100;
constexpr std::uint32_t nominalResolutionOption = 0x200;
constexpr std::uint32_t frontProcessOptions = 0x200;
// A larger number saves clock reads but lets the walk run further past its deadline.
constexpr std::uint64_t idsPerClockRead = 16;
// In seconds. It is short because the walk asks the role of every element it manages to create.
constexpr double remoteRoleTimeout = 0.1;

// Absent for negative numbers and numbers beyond 64 bits, which name no Space; converting them
// would wrap, or for floating-point values be undefined.
std::optional<std::uint64_t> unsignedNumber(const PropertyList& value) {
    // Tested before the signed case, because a signed 64-bit number cannot hold values from 2^63
    // up.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0)
            return static_cast<std::uint64_t>(number);
    } else if (value.is_number_float()) {
        const auto number = value.get<double>();
        // 2^64 is the first value that no longer fits. A fraction is cut off, so 3.7 gives 3, and
        // NaN fails both comparisons and gives nothing.
        if (number >= 0 && number < 0x1p64)
            return static_cast<std::uint64_t>(number);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> spaceID(const PropertyList& space) {
    // The second key is tried when the first is missing and also when its value is no usable
    // number.
    for (const char* key : {"id64", "ManagedSpaceID"}) {
        if (auto found = space.find(key); found != space.end())
            if (auto id = unsignedNumber(*found))
                return id;
    }
    return std::nullopt;
}

// One item of another kind rejects the whole array, while an empty array passes. Callers can then
// call find() on each item without checking it.
bool isArrayOfDictionaries(const PropertyList& value) {
    if (!value.is_array())
        return false;
    for (const auto& item : value) {
        if (!item.is_object())
            return false;
    }
    return true;
}

bool isOrdinaryDesktop(const PropertyList& space) {
    const auto type = space.find("type");
    // Compared as a double so that 0 and 0.0 both match; a Space without a numeric type is not
    // counted as a desktop.
    return type != space.end() && type->is_number() && type->get<double>() == 0;
}

} // namespace

const PrivateFunctions& functions() {
    return Platform::current().privateFunctions;
}

std::optional<std::uint32_t> connection() {
    const auto& mainConnection = functions().mainConnection;
    if (!mainConnection)
        return std::nullopt;
    return mainConnection();
}

SpaceLayout spaceLayout() {
    const auto& copy = functions().copyManagedDisplaySpaces;
    const auto connectionNumber = connection();
    // The default layout has isAvailable false, which tells callers to judge by other signs
    // instead of taking the empty sets as an answer.
    if (!connectionNumber || !copy)
        return {};
    const auto displays = copy(*connectionNumber);
    if (!displays || !isArrayOfDictionaries(*displays))
        return {};

    SpaceLayout layout;
    layout.isAvailable = true;
    int desktopCounter = 0;
    for (const auto& display : *displays) {
        // Recorded whatever type the Space has, and before the display's list is checked, so a
        // display with an unusable list still adds its current Space.
        if (auto current = display.find("Current Space"); current != display.end() && current->is_object()) {
            if (auto id = spaceID(*current))
                layout.currentSpaces.insert(*id);
        }
        const auto spaces = display.find("Spaces");
        if (spaces == display.end() || !isArrayOfDictionaries(*spaces))
            continue;
        for (const auto& space : *spaces) {
            const auto id = spaceID(space);
            if (id && isOrdinaryDesktop(space))
                layout.desktopNumbers[*id] = ++desktopCounter;
        }
    }
    return layout;
}

std::vector<std::uint64_t> spaces(std::uint32_t window) {
    const auto& copy = functions().copySpacesForWindows;
    const auto connectionNumber = connection();
    if (!connectionNumber || !copy)
        return {};
    const std::array windows {window};
    // A failed call and a window on no Space both come back as an empty list; callers cannot tell
    // them apart.
    return copy(*connectionNumber, allSpacesMask, windows).value_or(std::vector<std::uint64_t> {});
}

bool canCaptureWindows() {
    return connection() && functions().captureWindowList;
}

std::optional<Image> captureWindow(std::uint32_t window, bool fullResolution) {
    const auto& capture = functions().captureWindowList;
    const auto connectionNumber = connection();
    if (!connectionNumber || !capture)
        return std::nullopt;
    const std::array windows {window};
    // Exactly one of the two resolution bits is added: 0x800 | 0x100 gives 0x900 for full
    // resolution, 0x800 | 0x200 gives 0xA00 for nominal.
    const auto options = captureOptions | (fullResolution ? fullResolutionOption : nominalResolutionOption);
    auto images = capture(*connectionNumber, windows, options);
    if (!images || images->empty())
        return std::nullopt;
    // Only one window was asked for, so the first image is the one wanted; it is moved out to
    // spare a copy of the pixels.
    auto& image = images->front();
    if (image.width < 2 || image.height < 2)
        return std::nullopt;
    return std::move(image);
}

std::optional<Image> captureWindow(std::uint32_t window, int maxPixelSize) {
    const auto& capture = functions().captureScaledWindow;
    const auto connectionNumber = connection();
    // The fallback ignores maxPixelSize, so callers must be ready for a larger image. The bool
    // argument selects the other overload; an int there would call this function again.
    if (!connectionNumber || !capture)
        return captureWindow(window, false);
    // The function itself refuses images below 2 × 2: after scaling a thin window may be 1 high.
    auto image = capture(*connectionNumber, window, captureOptions | nominalResolutionOption, maxPixelSize);
    if (!image || image->isEmpty())
        return std::nullopt;
    return image;
}

bool focusWindow(std::int32_t pid, std::uint32_t window) {
    const auto& fns = functions();
    if (!fns.setFrontProcess || !fns.getProcessForPID)
        return false;
    ProcessSerialNumber process;
    // Both calls report success as 0. Each step needs the one before it, so a failure returns
    // before any event record is posted.
    if (fns.getProcessForPID(pid, process) != 0)
        return false;
    if (fns.setFrontProcess(process, window, frontProcessOptions) != 0)
        return false;
    // Both records make the window key where the window server takes them; elsewhere (X11) the
    // activation has already done so. Their results tell nothing the checks afterwards do not.
    if (fns.postEventRecord) {
        fns.postEventRecord(process, WireFormats::eventRecord(window, WireFormats::EventRecordKind::first));
        fns.postEventRecord(process, WireFormats::eventRecord(window, WireFormats::EventRecordKind::second));
    }
    return true;
}

bool canWalkRemoteElements() {
    // The explicit cast is needed because a callable wrapper does not convert to bool by itself in
    // a return statement.
    return static_cast<bool>(functions().createWithRemoteToken);
}

std::uint64_t remoteWindowElements(std::int32_t pid, std::uint64_t limit, double deadline,
    const std::function<bool(const AXElement&)>& visit) {
    const auto& platform = Platform::current();
    const auto& create = platform.privateFunctions.createWithRemoteToken;
    if (!create || !platform.accessibility)
        return 0;
    std::uint64_t visited = 0;
    for (std::uint64_t id = 0; id < limit; ++id) {
        // This also holds for id 0, so a deadline already past ends the walk before any request.
        // Later reads come at 16, 32 and so on, and the walk may pass the deadline by the ids in
        // between.
        if (id % idsPerClockRead == 0 && platform.absoluteTime() > deadline)
            break;
        const auto element = create(WireFormats::remoteToken(pid, id));
        // An id that gives no element is merely a gap; the walk goes on to the next one.
        if (!element)
            continue;
        platform.accessibility->setMessagingTimeout(element, remoteRoleTimeout);
        const auto role = platform.accessibility->copyAttributeValue(element, "AXRole");
        const auto* roleText = std::get_if<std::string>(&role.value);
        if (!role.isSuccess() || !roleText || *roleText != "AXWindow")
            continue;
        // Counted before the visit, so the element at which `visit` ends the walk is part of the
        // result.
        ++visited;
        if (visit(element))
            break;
    }
    return visited;
}

std::optional<std::uint32_t> windowNumber(const AXElement& element) {
    const auto& getWindow = functions().getWindow;
    if (!getWindow || !element)
        return std::nullopt;
    std::uint32_t window = 0;
    // 0 is refused even when the call succeeds, which lets callers use 0 to mean no window.
    if (getWindow(element, window) != AXError::success || window == 0)
        return std::nullopt;
    return window;
}

} // namespace velmora::PrivateAPI
