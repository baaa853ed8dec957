// Byte records exchanged with the window server, written and read little-endian byte by byte
// so that the host's byte order never matters.
#include "platform/WireFormats.h"

#include <algorithm>

namespace velmora::WireFormats {

namespace {

// The recordXxxOffset constants are byte positions within the 248-byte event record; the
// tokenXxxOffset ones below count from the start of the 20-byte remote token.
constexpr std::size_t recordLengthOffset = 0x04;
constexpr std::size_t recordKindOffset = 0x08;
constexpr std::size_t recordMaskOffset = 0x20;
constexpr std::size_t recordMaskLength = 16;
constexpr std::size_t recordFlagOffset = 0x3A;
constexpr std::uint8_t recordFlag = 0x10;
constexpr std::size_t recordWindowOffset = 0x3C;

constexpr std::size_t tokenZeroOffset = 4;
constexpr std::size_t tokenMarkerOffset = 8;
constexpr std::uint32_t tokenMarker = 0x636F636F;
constexpr std::size_t tokenElementOffset = 12;

// Byte i receives bits 8*i to 8*i+7, so 0x01020304 written at 0x3C leaves 04 03 02 01 in
// 0x3C..0x3F. The span is indexed without a bounds check: the caller must leave sizeof(Unsigned)
// bytes after the offset.
template<typename Unsigned>
void putLittleEndian(std::span<std::uint8_t> bytes, std::size_t offset, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template<typename Unsigned>
Unsigned getLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Unsigned value = 0;
    // The byte is widened to Unsigned before the shift; as a plain int it could not be shifted by
    // the 32 to 56 bits that a 64-bit value needs.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
        value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[offset + i]) << (8 * i));
    return value;
}

} // namespace

EventRecord eventRecord(std::uint32_t window, EventRecordKind kind) {
    EventRecord record {};
    // The length has one byte to fit in: 248 is stored as 0xF8, and a size above 255 would be cut.
    record[recordLengthOffset] = static_cast<std::uint8_t>(record.size());
    record[recordKindOffset] = static_cast<std::uint8_t>(kind);
    std::fill_n(record.begin() + recordMaskOffset, recordMaskLength, std::uint8_t {0xFF});
    record[recordFlagOffset] = recordFlag;
    putLittleEndian(record, recordWindowOffset, window);
    return record;
}

std::optional<DecodedEventRecord> decodeEventRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != EventRecord {}.size())
        return std::nullopt;
    // Checked before the rebuild below, which would copy an unknown kind such as 0x07 into its own
    // record and find the two equal.
    const auto kindByte = bytes[recordKindOffset];
    if (kindByte != static_cast<std::uint8_t>(EventRecordKind::first)
        && kindByte != static_cast<std::uint8_t>(EventRecordKind::second))
        return std::nullopt;
    const auto kind = static_cast<EventRecordKind>(kindByte);
    const auto window = getLittleEndian<std::uint32_t>(bytes, recordWindowOffset);
    // Rebuilding the record and comparing it whole rejects a stray byte at positions that hold no
    // decoded field, and keeps the layout defined in eventRecord() alone.
    if (!std::ranges::equal(bytes, eventRecord(window, kind)))
        return std::nullopt;
    return DecodedEventRecord {kind, window};
}

RemoteToken remoteToken(std::int32_t pid, std::uint64_t elementID) {
    RemoteToken token {};
    // Going through uint32_t keeps the bit pattern of a negative pid: -1 becomes FF FF FF FF, and
    // decodeRemoteToken() casts it back to -1.
    putLittleEndian(token, 0, static_cast<std::uint32_t>(pid));
    putLittleEndian(token, tokenMarkerOffset, tokenMarker);
    putLittleEndian(token, tokenElementOffset, elementID);
    return token;
}

std::optional<DecodedRemoteToken> decodeRemoteToken(std::span<const std::uint8_t> bytes) {
    // The size comes first because the reads below do not check bounds.
    if (bytes.size() != RemoteToken {}.size())
        return std::nullopt;
    if (getLittleEndian<std::uint32_t>(bytes, tokenZeroOffset) != 0
        || getLittleEndian<std::uint32_t>(bytes, tokenMarkerOffset) != tokenMarker)
        return std::nullopt;
    return DecodedRemoteToken {static_cast<std::int32_t>(getLittleEndian<std::uint32_t>(bytes, 0)),
        getLittleEndian<std::uint64_t>(bytes, tokenElementOffset)};
}

} // namespace velmora::WireFormats
