// The Bluetooth API stand-in's radio enumeration (under Wine in CI).
#include <gtest/gtest.h>

#include "bluetooth_apis.h"

namespace {

TEST(BluetoothApisStandIn, OneRadioWhoseHandleTheCallerCloses) {
    BtFindRadioParams params {sizeof(BtFindRadioParams)};
    HANDLE radio = nullptr;
    HANDLE find = BluetoothFindFirstRadio(&params, &radio);
    ASSERT_NE(find, nullptr);
    ASSERT_NE(radio, nullptr);

    BtRadioInfo info {};
    info.dwSize = sizeof info;
    EXPECT_EQ(BluetoothGetRadioInfo(radio, &info), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(info.szName[0], 0);
    info.dwSize = 4;
    EXPECT_EQ(BluetoothGetRadioInfo(radio, &info), static_cast<DWORD>(ERROR_REVISION_MISMATCH));

    HANDLE next = nullptr;
    EXPECT_FALSE(BluetoothFindNextRadio(find, &next));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(::CloseHandle(radio));
    EXPECT_TRUE(BluetoothFindRadioClose(find));
}

TEST(BluetoothApisStandIn, BadParameterBlocksAndHandlesAreRefused) {
    struct Case {
        const char* label;
        DWORD size;
        bool withRadio;
    };
    const Case cases[] = {{"size 0", 0, true}, {"size 8", 8, true}, {"no radio slot", 4, false}};
    for (const Case& c : cases) {
        BtFindRadioParams params {c.size};
        HANDLE radio = nullptr;
        EXPECT_EQ(BluetoothFindFirstRadio(&params, c.withRadio ? &radio : nullptr), nullptr) << c.label;
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.label;
        EXPECT_EQ(radio, nullptr) << c.label;
    }
    HANDLE radio = nullptr;
    EXPECT_EQ(BluetoothFindFirstRadio(nullptr, &radio), nullptr);
    EXPECT_FALSE(BluetoothFindRadioClose(nullptr));
    EXPECT_FALSE(BluetoothFindRadioClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(BluetoothGetRadioInfo(nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
