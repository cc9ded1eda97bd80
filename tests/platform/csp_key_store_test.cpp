// What the CSP stand-ins share: the container paths they take, the signature block, and the
// framing of the relay request to a phone.
#include <gtest/gtest.h>

#include "platform/csp_key_store.h"

namespace corvane {
namespace {

TEST(CspKeyStore, ContainerPathsAreParsedOrRefused) {
    const std::u16string longId(41, u'A');
    struct Case {
        const char* label;
        std::u16string path;
        CspContainerPath::Kind kind;
        const char* id;
        const char* name;
    } cases[] = {
        {"network phone", u"\\\\?\\{6B29FC40}\\work", CspContainerPath::Network, "{6B29FC40}", "work"},
        {"bluetooth phone", u"\\\\B\\PHONE-1\\work", CspContainerPath::Phone, "PHONE-1", "work"},
        {"bluetooth phone's default container", u"\\\\B\\PHONE-1\\", CspContainerPath::Phone, "PHONE-1", ""},
        {"network name climbing out", u"\\\\?\\{6B29FC40}\\..", CspContainerPath::None, "", ""},
        {"network name with a slash", u"\\\\?\\{6B29FC40}\\a/b", CspContainerPath::None, "", ""},
        {"network name with a drive colon", u"\\\\?\\{6B29FC40}\\c:x", CspContainerPath::None, "", ""},
        {"network path without a name", u"\\\\?\\{6B29FC40}", CspContainerPath::None, "", ""},
        {"network path with an empty id", u"\\\\?\\\\work", CspContainerPath::None, "", ""},
        {"bluetooth id longer than the request holds", u"\\\\B\\" + longId + u"\\work", CspContainerPath::None, "", ""},
        {"no prefix", u"work", CspContainerPath::None, "", ""},
    };
    for (const Case& c : cases) {
        const CspContainerPath path = ParseCspContainerPath(c.path);
        EXPECT_EQ(path.kind, c.kind) << c.label;
        EXPECT_EQ(path.deviceId, c.id) << c.label;
        EXPECT_EQ(path.name, c.name) << c.label;
    }
    EXPECT_EQ(CspContainerFolder("/store", ParseCspContainerPath(u"\\\\?\\{6B29FC40}\\work"), '/'),
              "/store/{6B29FC40}/work");
}

TEST(CspKeyStore, SignatureBlockIsPaddedToTheModulus) {
    const uint8_t data[3] = {7, 8, 9};
    const std::vector<uint8_t> block = BuildPkcs1Type1Block(16, data, sizeof data);
    const std::vector<uint8_t> expected = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 7, 8, 9};
    EXPECT_EQ(block, expected);
    // Fewer than eight padding bytes do not make a block.
    EXPECT_TRUE(BuildPkcs1Type1Block(13, data, sizeof data).empty());
}

TEST(CspKeyStore, RelayRequestCarriesTheIdAndTheInnerMessage) {
    std::vector<uint8_t> request;
    ASSERT_TRUE(EncodeCspRelayRequest("PHONE-1", 0x2022, {1, 2, 3}, request));
    ASSERT_EQ(request.size(), 8u + 40 + 8 + 3);
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.begin() + 8),
              (std::vector<uint8_t> {0x01, 0x51, 51, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(request.begin() + 8, request.begin() + 15), "PHONE-1");
    EXPECT_EQ(request[15], 0);
    EXPECT_EQ(std::vector<uint8_t>(request.begin() + 48, request.end()),
              (std::vector<uint8_t> {0x22, 0x20, 3, 0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_FALSE(EncodeCspRelayRequest(std::string(41, 'A'), 0x2022, {}, request));
    EXPECT_FALSE(EncodeCspRelayRequest("", 0x2022, {}, request));
    EXPECT_FALSE(EncodeCspRelayRequest("PHONE-1", 0x2022, std::vector<uint8_t>(0xFFFF - 47), request));

    struct Case {
        const char* label;
        uint16_t code;
        uint32_t status;
        uint32_t expected;
    } replies[] = {
        {"the operation's reply", 0xA022, 0, 0},
        {"the operation's error", 0xA022, 0x8009000D, 0x8009000D},
        {"another reply with an error", 0xF101, 1167, 1167},
        {"another reply without one", 0xA032, 0, 0x80090005},
    };
    for (const Case& c : replies) EXPECT_EQ(CspRelayReplyStatus(0x2022, c.code, c.status), c.expected) << c.label;
}

}  // namespace
}  // namespace corvane
