// vxble.dll's link port from the registry, against the real registry (under Wine in CI).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "vxble_link_port.h"

namespace corvane::vxble {
namespace {

class VxBleLinkPortRegistry : public ::testing::Test {
protected:
    void SetUp() override { m_key = L"SOFTWARE\\Tovrel\\BleStandInTest" + std::to_wstring(::GetCurrentProcessId()); }
    void TearDown() override { ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_key.c_str()); }
    void Set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, m_key.c_str(), kLinkPortValue, type, data, size), ERROR_SUCCESS);
    }
    std::wstring m_key;
};

TEST_F(VxBleLinkPortRegistry, MissingKeyGivesTheDefault) { EXPECT_EQ(ReadLinkPort(m_key.c_str()), 45470); }

TEST_F(VxBleLinkPortRegistry, DwordValueIsThePort) {
    const DWORD port = 45999;
    Set(REG_DWORD, &port, sizeof port);
    EXPECT_EQ(ReadLinkPort(m_key.c_str()), 45999);
}

TEST_F(VxBleLinkPortRegistry, ValuesThatAreNoPortGiveTheDefault) {
    const wchar_t text[] = L"45999";
    Set(REG_SZ, text, sizeof text);
    EXPECT_EQ(ReadLinkPort(m_key.c_str()), 45470);
    const DWORD tooBig = 70000;
    Set(REG_DWORD, &tooBig, sizeof tooBig);
    EXPECT_EQ(ReadLinkPort(m_key.c_str()), 45470);
    const DWORD small = 7;
    Set(REG_BINARY, &small, 2);
    EXPECT_EQ(ReadLinkPort(m_key.c_str()), 45470);
}

}  // namespace
}  // namespace corvane::vxble
