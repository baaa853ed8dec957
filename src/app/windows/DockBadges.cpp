// Badge texts from the Dock's items or the platform's launcher entries.
#include "app/windows/DockBadges.h"

#include "app/windows/AXHelpers.h"
#include "core/WindowSnapshot.h"
#include "platform/Platform.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace velmora::DockBadges {

namespace {

constexpr std::string_view dockBundleIdentifier = "com.apple.dock";
// In seconds, for each request by itself; the reading as a whole has no limit of its own.
constexpr double dockTimeout = 0.3;

// Points into the slot instead of copying, so the result must not outlive the vector that holds
// the slot.
template<typename T> const T* slotAs(const std::optional<AXValue>& slot) {
    return slot ? std::get_if<T>(&*slot) : nullptr;
}

// " 3 " gives "3", and a label of blanks alone gives nothing, which keeps empty texts out of the
// map.
std::optional<std::string> badgeText(std::string_view label) {
    const auto trimmed = trimWhitespaceAndNewlines(label);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

void store(Badges& badges, std::string_view location, std::string text) {
    if (location.empty())
        return;
    // Two locations that normalise to the same path share one entry, and the later text replaces
    // the earlier one.
    badges.insert_or_assign(normalizedPath(location), std::move(text));
}

// A timeout set on one element does not bound requests through another, so every element of the
// Dock that is asked anything gets it first.
std::optional<std::vector<AXElement>> children(Accessibility& accessibility, const AXElement& element) {
    accessibility.setMessagingTimeout(element, dockTimeout);
    return AX::attribute<std::vector<AXElement>>(element, "AXChildren");
}

Badges fromDock(const Platform& platform) {
    if (!platform.workspace || !platform.accessibility)
        return {};
    std::optional<std::int32_t> dockPid;
    for (const auto& app : platform.workspace->runningApplications()) {
        // The list may hold null entries, so the pointer is tested before the identifier is read.
        if (app && app->bundleIdentifier() == dockBundleIdentifier) {
            dockPid = app->processIdentifier();
            break;
        }
    }
    if (!dockPid)
        return {};
    auto& accessibility = *platform.accessibility;
    const AXElement dock = accessibility.applicationElement(*dockPid);
    if (!dock)
        return {};
    const auto lists = children(accessibility, dock);
    if (!lists)
        return {};

    Badges badges;
    // The order is fixed: the loop below reads the values by index, 0 for the subrole, 1 for the
    // label and 2 for the location.
    static const std::vector<std::string> itemAttributes {"AXSubrole", "AXStatusLabel", "AXURL"};
    // The tree is walked two levels deep, from the application element to its lists and from each
    // list to its items. A list that does not answer is skipped and the others are still read.
    for (const auto& list : *lists) {
        const auto items = children(accessibility, list);
        if (!items)
            continue;
        for (const auto& item : *items) {
            accessibility.setMessagingTimeout(item, dockTimeout);
            const auto values = AX::attributes(item, itemAttributes);
            // attributes() gives one slot per name even when every read failed, so the indices 0
            // to 2 exist without a check.
            const auto* subrole = slotAs<std::string>(values[0]);
            const auto* label = slotAs<std::string>(values[1]);
            const auto* location = slotAs<AXUrl>(values[2]);
            if (!subrole || *subrole != "AXApplicationDockItem" || !label || !location)
                continue;
            if (auto text = badgeText(*label))
                store(badges, location->path, std::move(*text));
        }
    }
    return badges;
}

// Goes through the same trimming and path normalising as the Dock's items, so a lookup works alike
// for both sources.
Badges fromLauncher(const LauncherBadges& launcher) {
    Badges badges;
    for (const auto& [path, label] : launcher.badges()) {
        if (auto text = badgeText(label))
            store(badges, path, std::move(*text));
    }
    return badges;
}

} // namespace

Badges read() {
    const auto& platform = Platform::current();
    // Launcher badges decide by being there: when they hold no entry the result is empty and the
    // Dock is not asked.
    if (platform.launcherBadges)
        return fromLauncher(*platform.launcherBadges);
    return fromDock(platform);
}

std::string normalizedPath(std::string_view path) {
    // "/opt//a/../b/" becomes "/opt/b/" here and "/opt/b" after the loop below, if no symbolic
    // link is involved. Lookups must use this same function, or their keys will not match the
    // stored ones.
    const auto standardized = std::filesystem::path(path).lexically_normal();
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(standardized, error);
    // When links cannot be resolved, the path cleaned by its text alone still serves as the key.
    std::string result = (error ? standardized : resolved).string();
    // The size test keeps the root "/" from becoming empty.
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

} // namespace velmora::DockBadges
