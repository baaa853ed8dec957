// The record of one switchable window, how it is labelled, and the rules that decide which windows are
// listed.
#pragma once

#include "core/Geometry.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora {

// `text` without the white space and line breaks at either end: Unicode general category Z, U+0009 to
// U+000D and U+0085. Bytes that are not valid UTF-8 count as text.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// How a window is labelled in a switcher cell. Stored in the settings by its raw value.
enum class TitleFormat {
    automatic,
    windowTitle,
    appAndTitle,
    appName,
};

inline constexpr std::array allTitleFormats {
    TitleFormat::automatic,
    TitleFormat::windowTitle,
    TitleFormat::appAndTitle,
    TitleFormat::appName,
};

std::string_view rawValue(TitleFormat format);
// Exact match of a raw value; anything else (letter case included) gives no value.
std::optional<TitleFormat> titleFormatFromRawValue(std::string_view raw);

// The application a window belongs to, as the user groups windows (the same-app shortcut, one window per
// application): the platform's application key when it gives one (on Linux many processes are one
// application, and one process may host several), else the process.
struct AppIdentity {
    // Empty when the process is the application.
    std::string key {};
    // 0 when `key` is set.
    std::int32_t pid = 0;

    static AppIdentity of(std::string_view key, std::int32_t pid) {
        return key.empty() ? AppIdentity {{}, pid} : AppIdentity {std::string(key), 0};
    }
    friend auto operator<=>(const AppIdentity&, const AppIdentity&) = default;
};

// One window, or one running application without any listable window, as the window store last saw it.
// Every field has a default so that designated initialisers may name only the fields that matter.
struct WindowSnapshot {
    // Windowless entries use their process id with this bit set, which no real window number carries.
    static constexpr std::uint32_t windowlessIDFlag = 0x8000'0000;
    // The z-index of windows that are not on screen and of windowless entries: behind everything.
    static constexpr std::int64_t offScreenZIndex = std::numeric_limits<std::int64_t>::max();

    static constexpr std::uint32_t windowlessID(std::int32_t pid) {
        return static_cast<std::uint32_t>(pid) | windowlessIDFlag;
    }

    std::uint32_t id = 0;
    std::int32_t pid = 0;
    std::optional<std::string> bundleID {};
    // The platform's key of the application, the same for all of its processes; empty when the process is
    // the application.
    std::string appKey {};
    // Localised application name, else its bundle identifier, else "App".
    std::string appName {};
    // As read; may carry white space at either end. Empty for a windowless entry.
    std::string title {};
    bool isMinimized = false;
    bool isFullscreen = false;
    bool isAppHidden = false;
    bool isOnCurrentSpace = false;
    bool isWindowless = false;
    // 1-based user desktop number, only for windows that are not on a currently shown Space.
    std::optional<std::int64_t> desktopNumber {};
    // Most-recent-use stamp; larger is more recent, 0 is never used.
    std::uint64_t focusTick = 0;
    // Front-to-back position among on-screen normal windows, 0 being the frontmost.
    std::int64_t zIndex = offScreenZIndex;
    // Global coordinates, origin at the top-left of the main display, y downwards.
    std::optional<Rect> frame {};
    // False where the desktop does not minimise this window (sway minimises none).
    bool canMinimize = true;

    AppIdentity app() const { return AppIdentity::of(appKey, pid); }
    // The title without surrounding white space, or the application name when nothing is left.
    std::string displayTitle() const;
    // "App — Title", or the application name alone when the title adds nothing to it.
    std::string fullName() const;
    std::string label(TitleFormat format, bool compact) const;

    // Texts compare by canonical equivalence: a title read in decomposed form equals its composed twin.
    friend bool operator==(const WindowSnapshot& a, const WindowSnapshot& b);
};

// The user's visibility choices for the switcher list.
struct WindowFilter {
    bool showMinimized = false;
    bool showHiddenApps = false;
    bool showOtherSpaces = false;
    bool showFullscreen = false;
    bool showWindowlessApps = false;
    std::set<std::string> excludedBundleIDs {};
    // Set when the switcher lists only the windows of one application.
    std::optional<AppIdentity> onlyApp {};

    bool accepts(const WindowSnapshot& snapshot) const;

    friend bool operator==(const WindowFilter&, const WindowFilter&) = default;
};

// Whether an accessibility window element is a real window worth listing.
namespace WindowAcceptance {

inline constexpr std::string_view windowRole = "AXWindow";
inline constexpr std::string_view standardWindowSubrole = "AXStandardWindow";
inline constexpr std::string_view dialogSubrole = "AXDialog";
inline constexpr std::string_view unknownSubrole = "AXUnknown";

// Sizes are in points and compared inclusively; role and subrole compare by canonical equivalence.
// A standard window smaller than `minimumStandardSize` is a helper unless it is minimised.
bool accepts(std::optional<std::string_view> role, std::optional<std::string_view> subrole, Size size,
    bool isMinimized, Size minimumStandardSize = {80, 40});

} // namespace WindowAcceptance

} // namespace velmora
