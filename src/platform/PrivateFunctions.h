// The window server's optional functions: Spaces, window capture, the front-process route and
// its event records, symbolic hot keys, element window numbers and remote element tokens.
#pragma once

#include "platform/Accessibility.h"
#include "platform/Image.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

// Property lists the window server returns (arrays, dictionaries, numbers, strings).
using PropertyList = nlohmann::json;

// The process manager's name for a process; zeroed by callers before use.
struct ProcessSerialNumber {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};

// Every member may be empty: a backend that lacks the facility leaves it so, and callers then
// give their empty results. Filled once by the backend and never changed afterwards, so any
// thread may call them.
struct PrivateFunctions {
    // This process's connection number.
    std::function<std::uint32_t()> mainConnection;
    // The Space ids of the windows, for the selector mask (7: all); absent on failure.
    std::function<std::optional<std::vector<std::uint64_t>>(
        std::uint32_t connection, std::uint32_t mask, std::span<const std::uint32_t> windows)>
        copySpacesForWindows;
    // An array with one dictionary per display: "Current Space" (a Space dictionary) and
    // "Spaces" (array of Space dictionaries with "id64" or "ManagedSpaceID" and "type", 0 for
    // an ordinary desktop); absent on failure.
    std::function<std::optional<PropertyList>(std::uint32_t connection)> copyManagedDisplaySpaces;
    // Images of the windows; options 0x800 plus 0x100 (full resolution) or 0x200 (nominal);
    // absent on failure.
    std::function<std::optional<std::vector<Image>>(
        std::uint32_t connection, std::span<const std::uint32_t> windows, std::uint32_t options)>
        captureWindowList;
    // One window as captureWindowList gives it, scaled down by the window server so that its
    // longest side is at most `maxPixelSize`; a server that cannot scale this image returns it
    // larger, and callers scale the rest. Absent on failure and for a window image smaller than
    // 2 × 2 pixels (the size is the window's, before scaling).
    std::function<std::optional<Image>(
        std::uint32_t connection, std::uint32_t window, std::uint32_t options, int maxPixelSize)>
        captureScaledWindow;
    // Enables or disables a system hot key (1, 2 and 6 belong to the built-in switcher); 0 on success.
    std::function<std::int32_t(std::int32_t hotKey, bool enabled)> setSymbolicHotKey;
    // Whether a system hot key is on, as the system holds it now (read back after switching).
    std::function<bool(std::int32_t hotKey)> isSymbolicHotKeyEnabled;
    // Makes the process frontmost with this window (options 0x200); 0 on success.
    std::function<std::int32_t(
        const ProcessSerialNumber& process, std::uint32_t window, std::uint32_t options)>
        setFrontProcess;
    // Posts a 248-byte event record (platform/WireFormats.h) to the process; 0 on success.
    std::function<std::int32_t(const ProcessSerialNumber& process, std::span<const std::uint8_t> record)>
        postEventRecord;
    // Fills `process` for the process id; 0 on success.
    std::function<std::int32_t(std::int32_t pid, ProcessSerialNumber& process)> getProcessForPID;
    // Writes the window number of a window element to `window`; success only when it is known.
    std::function<AXError(const AXElement& element, std::uint32_t& window)> getWindow;
    // The element a 20-byte remote token (platform/WireFormats.h) names; null when none.
    std::function<AXElement(std::span<const std::uint8_t> token)> createWithRemoteToken;
};

} // namespace velmora
