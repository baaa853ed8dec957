// Byte records exchanged with the window server: the 248-byte event record that makes a window
// key, and the 20-byte remote token that names an element of another process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::WireFormats {

using EventRecord = std::array<std::uint8_t, 248>;
using RemoteToken = std::array<std::uint8_t, 20>;

// Kinds of event record; focusing a window posts both, in this order.
enum class EventRecordKind : std::uint8_t {
    first = 0x01,
    second = 0x02,
};

// All zero except: 0x04 the length (0xF8), 0x08 the kind, 0x20..0x2F 0xFF, 0x3A 0x10,
// 0x3C..0x3F the window number (little-endian).
EventRecord eventRecord(std::uint32_t window, EventRecordKind kind);

struct DecodedEventRecord {
    EventRecordKind kind = EventRecordKind::first;
    std::uint32_t window = 0;
    friend bool operator==(const DecodedEventRecord&, const DecodedEventRecord&) = default;
};

// Absent unless the bytes are exactly a record eventRecord() can make.
std::optional<DecodedEventRecord> decodeEventRecord(std::span<const std::uint8_t> bytes);

// 0..3 the process id (signed, little-endian), 4..7 zero, 8..11 the marker 0x636F636F,
// 12..19 the element id (little-endian).
RemoteToken remoteToken(std::int32_t pid, std::uint64_t elementID);

struct DecodedRemoteToken {
    std::int32_t pid = 0;
    std::uint64_t elementID = 0;
    friend bool operator==(const DecodedRemoteToken&, const DecodedRemoteToken&) = default;
};

// Absent unless the bytes are 20 long, with the zero field and the marker in place.
std::optional<DecodedRemoteToken> decodeRemoteToken(std::span<const std::uint8_t> bytes);

} // namespace velmora::WireFormats
