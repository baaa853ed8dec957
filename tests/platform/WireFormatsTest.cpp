// The byte records exchanged with the window server, byte for byte.
#include "platform/WireFormats.h"

#include <gtest/gtest.h>
#include <vector>

namespace velmora {
namespace {

using namespace WireFormats;

// Fixes the bytes of two records, a 248-byte event record and a 20-byte remote token, and checks
// that their decoders invert the encoders. The layout tests build the expected bytes by hand and
// compare whole buffers, so a stray byte at any offset fails them. The decoding tests start from a
// valid record, change one byte or cut one off, and expect no result.
TEST(WireFormats, EventRecordHasOnlyTheFixedBytesSet) {
    const auto record = eventRecord(0xA1B2C3D4, EventRecordKind::second);

    std::vector<std::uint8_t> expected(248, 0);
    expected[0x04] = 0xF8;
    expected[0x08] = 0x02;
    for (std::size_t i = 0x20; i < 0x30; ++i)
        expected[i] = 0xFF;
    expected[0x3A] = 0x10;
    // The 32-bit value is stored low byte first: 0xA1B2C3D4 puts D4 at 0x3C and A1 at 0x3F.
    expected[0x3C] = 0xD4;
    expected[0x3D] = 0xC3;
    expected[0x3E] = 0xB2;
    expected[0x3F] = 0xA1;
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()), expected);
    EXPECT_EQ(eventRecord(7, EventRecordKind::first)[0x08], 0x01);
}

TEST(WireFormats, EventRecordDecodesOnlyWhatItEncodes) {
    EXPECT_EQ(decodeEventRecord(eventRecord(512, EventRecordKind::first)),
        (DecodedEventRecord {EventRecordKind::first, 512}));

    auto strayByte = eventRecord(512, EventRecordKind::first);
    // 0x40 is the first byte after the value and is zero in an encoded record, so the decoder must
    // check bytes that carry no data.
    strayByte[0x40] = 1;
    auto unknownKind = eventRecord(512, EventRecordKind::first);
    unknownKind[0x08] = 3;
    const auto whole = eventRecord(512, EventRecordKind::second);
    EXPECT_FALSE(decodeEventRecord(strayByte));
    EXPECT_FALSE(decodeEventRecord(unknownKind));
    EXPECT_FALSE(decodeEventRecord(std::span(whole).first(247)));
}

TEST(WireFormats, RemoteTokenLayout) {
    const auto token = remoteToken(501, 0x0102030405060708);
    // 501 is 0x1F5, hence F5 01 00 00; four zero bytes, four marker bytes and the 64-bit value,
    // low byte first, follow.
    const RemoteToken expected {0xF5, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x6F, 0x63, 0x6F, 0x63, 0x08,
        0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(token, expected);
    // As a 32-bit two's complement number -2 is 0xFFFFFFFE, so the sign must fill the bytes up to
    // the fourth.
    EXPECT_EQ(remoteToken(-2, 0)[0], 0xFE);
    EXPECT_EQ(remoteToken(-2, 0)[3], 0xFF);
}

TEST(WireFormats, RemoteTokenDecodesOnlyWhatItEncodes) {
    EXPECT_EQ(decodeRemoteToken(remoteToken(-2, 0xFFFFFFFFFFFFFFFF)),
        (DecodedRemoteToken {-2, 0xFFFFFFFFFFFFFFFF}));

    auto nonZeroGap = remoteToken(501, 3);
    nonZeroGap[5] = 1;
    auto wrongMarker = remoteToken(501, 3);
    wrongMarker[8] = 0x63;
    const auto whole = remoteToken(501, 3);
    EXPECT_FALSE(decodeRemoteToken(nonZeroGap));
    EXPECT_FALSE(decodeRemoteToken(wrongMarker));
    EXPECT_FALSE(decodeRemoteToken(std::span(whole).first(19)));
}

} // namespace
} // namespace velmora
