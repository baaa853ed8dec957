// The interface texts, the update window's among them, in the order of the translation tables.
#include "core/KoreanTexts.h"

#include <array>

namespace velmora::UiTexts {

namespace {

// The element type and count are deduced from the list, so a new text needs no size changed, but
// one declared in the header and left out here stays missing from all(). Its place in the list
// matters too, since the order is that of the translation tables.
constexpr std::array texts {
    settingsMenuItem,
    permissionsMenuItem,
    checkForUpdates,
    aboutVelmora,
    quitVelmora,
    settingsWindowTitle,
    pressShortcutToSwitch,
    accessibilityNeeded,
    permissionsTitle,
    accessibilityRequired,
    accessibilityUse,
    screenRecordingOptional,
    screenRecordingUse,
    changeInSystemSettings,
    relaunch,
    done,
    allowed,
    allow,
    small,
    medium,
    large,
    matchSystem,
    light,
    dark,
    screenWithActiveWindow,
    screenWithPointer,
    shortcutSection,
    keyToHold,
    switchAllWindows,
    switchCurrentAppWindows,
    replacesBuiltInSwitcher,
    windowsToShowSection,
    minimizedWindows,
    hiddenAppsWindows,
    otherDesktopsWindows,
    fullScreenWindows,
    windowlessApps,
    appearanceSection,
    windowPreviews,
    showingAppIcons,
    size,
    theme,
    showOn,
    showDelay,
    none,
    secondsSuffix,
    showDelayNote,
    showKeyHints,
    appsToLeaveOutSection,
    remove,
    addFromRunningApps,
    generalSection,
    language,
    sameAsSystem,
    openAtLogin,
    showMenuBarIcon,
    menuBarIconHiddenNote,
    checkForUpdatesAutomatically,
    searchPlaceholder,
    noMatchingWindows,
    noOpenWindows,
    searchKeyHints,
    keyHints,
    closeWindow,
    minimize,
    quitApp,
    hidden,
    minimized,
    noWindow,
    fullScreen,
    desktopNumber,
    developmentBuild,
    updatesOnlyInPackagedApp,
    onePerApp,
    onlySwitcherScreen,
    order,
    recentlyUsedFirst,
    alphabetical,
    byDesktop,
    pointerFollowsFocus,
    style,
    previews,
    titleList,
    keyForCurrentAppWindows,
    keyRecorderNote,
    pressAKey,
    vimKeys,
    automatic,
    windowTitle,
    appNameAndWindowTitle,
    appName,
    windowNames,
    showDockBadges,
    previewSelected,
    exportSettings,
    importSettings,
    exported,
    imported,
    notASettingsFile,
};

} // namespace

// The array has static storage, so the span and the views in it stay valid for the whole run and
// callers may keep them.
std::span<const UiText> all() {
    return texts;
}

} // namespace velmora::UiTexts

namespace velmora::UpdateTexts {

namespace {

// Unqualified names resolve to UpdateTexts first: windowTitle here is "Software Update", not the
// "Window title" of UiTexts.
constexpr std::array texts {
    windowTitle,
    checking,
    upToDate,
    newestVersion,
    newVersionAvailable,
    versionAvailable,
    youHave,
    releaseNotes,
    installAndRelaunch,
    installedForSystem,
    downloading,
    installing,
    checkFailed,
    installFailed,
    relaunchFailed,
    close,
    cancel,
    later,
};

} // namespace

// Returns this namespace's own array; the equally named array of UiTexts is in another unnamed
// namespace and does not clash.
std::span<const UiText> all() {
    return texts;
}

} // namespace velmora::UpdateTexts

namespace velmora::DesktopTexts {

namespace {

// These are the X11 wordings. WaylandTexts pairs some of them with a replacement, but they are
// listed here once, under their own English text.
constexpr std::array texts {
    displayUnreachable,
    noWindowManager,
    noCompositeExtension,
    shortcutTaken,
    shortcutIsWindowManagers,
    shortcutIsOtherPrograms,
    noSystemTray,
    aboutLine,
};

} // namespace

std::span<const UiText> all() {
    return texts;
}

} // namespace velmora::DesktopTexts

namespace velmora::LinuxTexts {

namespace {

// One pair of the lookup in replacing(): the text that is asked for and the text that is shown
// instead.
struct Replacement {
    // Only the English half is compared; it has to equal the UiTexts text exactly, which copying
    // the constant guarantees.
    UiText macOS;
    UiText linuxDesktop;
};

// In each pair the qualified name is the macOS text and the bare name the LinuxTexts one. The
// order of the pairs also becomes the order of all(), so moving a pair moves its text there too.
constexpr std::array replacements {
    Replacement {UiTexts::permissionsMenuItem, permissionsMenuItem},
    Replacement {UiTexts::accessibilityNeeded, accessibilityNeeded},
    Replacement {UiTexts::permissionsTitle, permissionsTitle},
    Replacement {UiTexts::accessibilityRequired, accessibilityRequired},
    Replacement {UiTexts::accessibilityUse, accessibilityUse},
    Replacement {UiTexts::screenRecordingOptional, screenRecordingOptional},
    Replacement {UiTexts::screenRecordingUse, screenRecordingUse},
    Replacement {UiTexts::changeInSystemSettings, changeInSystemSettings},
    Replacement {UiTexts::allowed, allowed},
    Replacement {UiTexts::allow, allow},
    Replacement {UiTexts::replacesBuiltInSwitcher, replacesBuiltInSwitcher},
    Replacement {UiTexts::hiddenAppsWindows, hiddenAppsWindows},
    Replacement {UiTexts::otherDesktopsWindows, otherDesktopsWindows},
    Replacement {UiTexts::showingAppIcons, showingAppIcons},
    Replacement {UiTexts::showMenuBarIcon, showMenuBarIcon},
    Replacement {UiTexts::menuBarIconHiddenNote, menuBarIconHiddenNote},
    Replacement {UiTexts::searchKeyHints, searchKeyHints},
    Replacement {UiTexts::keyHints, keyHints},
    Replacement {UiTexts::desktopNumber, desktopNumber},
    Replacement {UiTexts::byDesktop, byDesktop},
    Replacement {UiTexts::showDockBadges, showDockBadges},
};

// Derived from the pairs at compile time, so the list and the lookup cannot drift apart: the first
// pair gives "Requirements…" at index 0.
constexpr auto texts = [] {
    std::array<UiText, replacements.size()> linuxTexts {};
    for (std::size_t i = 0; i < replacements.size(); ++i)
        linuxTexts[i] = replacements[i].linuxDesktop;
    return linuxTexts;
}();

} // namespace

std::span<const UiText> all() {
    return texts;
}

// Compares the whole text, case included, and stops at the first match: "Allow…" gives "What to
// do…", while "Relaunch" has no pair and gives null.
const UiText* replacing(std::string_view english) {
    // Iterates by reference because the address of a member is returned; a copy would be gone once
    // the function ends.
    for (const Replacement& replacement : replacements) {
        if (replacement.macOS.english == english)
            return &replacement.linuxDesktop;
    }
    return nullptr;
}

} // namespace velmora::LinuxTexts

namespace velmora::WaylandTexts {

namespace {

// Like the pair in LinuxTexts, but the replaced text may come from UiTexts or from DesktopTexts.
struct Replacement {
    UiText replaced;
    UiText wayland;
};

// The keys are the original texts, not their LinuxTexts counterparts, so a lookup has to start
// from the UiTexts or DesktopTexts English.
constexpr std::array replacements {
    Replacement {UiTexts::accessibilityNeeded, accessibilityNeeded},
    Replacement {UiTexts::accessibilityRequired, accessibilityRequired},
    Replacement {UiTexts::accessibilityUse, accessibilityUse},
    Replacement {UiTexts::screenRecordingOptional, screenRecordingOptional},
    Replacement {UiTexts::screenRecordingUse, screenRecordingUse},
    Replacement {UiTexts::replacesBuiltInSwitcher, replacesBuiltInSwitcher},
    Replacement {UiTexts::showingAppIcons, showingAppIcons},
    Replacement {DesktopTexts::displayUnreachable, displayUnreachable},
    Replacement {DesktopTexts::noWindowManager, noWindowManager},
    Replacement {DesktopTexts::shortcutIsWindowManagers, shortcutIsWindowManagers},
    Replacement {DesktopTexts::aboutLine, aboutLine},
};

constexpr auto texts = [] {
    // Two more places than there are pairs, for the texts that replace nothing: 11 pairs make 13
    // entries.
    std::array<UiText, replacements.size() + 2> waylandTexts {};
    for (std::size_t i = 0; i < replacements.size(); ++i)
        waylandTexts[i] = replacements[i].wayland;
    // These two follow the pairs, at indices 11 and 12. Another such text needs the size raised as
    // well; an index past the end would stop the compile-time evaluation.
    waylandTexts[replacements.size()] = noScreenCapture;
    waylandTexts[replacements.size() + 1] = noWindowPositions;
    return waylandTexts;
}();

} // namespace

std::span<const UiText> all() {
    return texts;
}

// Searches the pairs only, so noScreenCapture and noWindowPositions are never returned from here.
// The pointer leads into the static array and stays valid.
const UiText* replacing(std::string_view english) {
    for (const Replacement& replacement : replacements) {
        if (replacement.replaced.english == english)
            return &replacement.wayland;
    }
    return nullptr;
}

} // namespace velmora::WaylandTexts
