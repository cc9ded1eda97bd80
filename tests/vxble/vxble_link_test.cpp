#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vxble_link.h"

namespace corvane::vxble {
namespace {

TEST(VxBleIntro, RoundTripsKindPortAndId) {
    struct Case {
        const char* label;
        char kind;
        uint16_t port;
        std::string id;
        std::string parsedId;
    };
    const std::string id39(39, 'a');
    const Case cases[] = {
        {"passive over Unix sockets", kKindPassive, 0, "phone-1", "phone-1"},
        {"passive over TCP", kKindPassive, 45471, "phone-1", "phone-1"},
        {"highest port", kKindSignal, 65535, "p", "p"},
        {"active, 39-byte id", kKindActive, 1, id39, id39},
        {"an id too long is cut to 39 bytes", kKindCommand, 80, std::string(60, 'b'), std::string(39, 'b')},
    };
    for (const Case& c : cases) {
        uint8_t bytes[kIntroSize];
        BuildIntro(bytes, c.kind, c.id, c.port);
        Intro intro;
        ASSERT_TRUE(ParseIntro(bytes, sizeof bytes, intro)) << c.label;
        EXPECT_EQ(intro.kind, c.kind) << c.label;
        EXPECT_EQ(intro.port, c.port) << c.label;
        EXPECT_EQ(intro.id, c.parsedId) << c.label;
    }
}

TEST(VxBleIntro, PortLiesLittleEndianInTheFormerZeroBytes) {
    uint8_t bytes[kIntroSize];
    BuildIntro(bytes, kKindPassive, "x", 0x1234);
    EXPECT_EQ(std::memcmp(bytes, "VXB1P\0\x34\x12x", 9), 0);
}

TEST(VxBleIntro, AnythingButAWholeIntroductionIsRefused) {
    uint8_t good[kIntroSize];
    BuildIntro(good, kKindPassive, "phone-1", 45471);
    uint8_t badMagic[kIntroSize];
    std::memcpy(badMagic, good, sizeof good);
    badMagic[3] = '2';
    struct Case {
        const char* label;
        const uint8_t* bytes;
        size_t size;
    };
    const Case cases[] = {
        {"nothing", nullptr, 0},
        {"no bytes", good, 0},
        {"one byte short", good, kIntroSize - 1},
        {"the magic alone", good, 4},
        {"another magic", badMagic, kIntroSize},
    };
    for (const Case& c : cases) {
        Intro intro;
        EXPECT_FALSE(ParseIntro(c.bytes, c.size, intro)) << c.label;
    }
}

TEST(VxBleIntro, AnIdThatFillsItsSlotEndsAtTheSlot) {
    // 48 bytes and nothing after them: an id without a NUL must not be read beyond the buffer.
    std::vector<uint8_t> bytes(kIntroSize, 'z');
    std::memcpy(bytes.data(), "VXB1P\0\0\0", 8);
    Intro intro;
    ASSERT_TRUE(ParseIntro(bytes.data(), bytes.size(), intro));
    EXPECT_EQ(intro.id, std::string(kIntroIdSize, 'z'));
}

TEST(VxBleSignal, ASampleNeedsItsTwoBytes) {
    const uint8_t sample[] = {0xC4, 0xFF};  // -60 dBm
    uint32_t rssi = 0;
    EXPECT_FALSE(DecodeSignalSample(sample, 0, rssi));
    EXPECT_FALSE(DecodeSignalSample(sample, 1, rssi));
    EXPECT_FALSE(DecodeSignalSample(nullptr, 2, rssi));
    ASSERT_TRUE(DecodeSignalSample(sample, 2, rssi));
    EXPECT_EQ(rssi, 0xFFC4u);
    EXPECT_EQ(static_cast<int16_t>(rssi & 0xFFFF), -60);
}

TEST(VxBleLinkPort, RegistryValueOrTheDefault) {
    struct Case {
        const char* label;
        bool found;
        bool isDword;
        uint32_t value;
        uint16_t port;
    };
    const Case cases[] = {
        {"absent", false, false, 0, 45470},
        {"not a REG_DWORD", true, false, 45999, 45470},
        {"zero", true, true, 0, 45470},
        {"beyond 65535", true, true, 65536, 45470},
        {"a port", true, true, 45999, 45999},
        {"lowest", true, true, 1, 1},
        {"highest", true, true, 65535, 65535},
    };
    for (const Case& c : cases) EXPECT_EQ(LinkPortFromValue(c.found, c.isDword, c.value), c.port) << c.label;
}

}  // namespace
}  // namespace corvane::vxble
