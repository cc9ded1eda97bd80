// The library stand-in over loopback TCP, with the test as the phone: its introduction, the
// passive channel it opens, the active channel the library opens to the phone's own port, its
// signal stream, and what the library does with connections that are no phone's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/vxble_abi.h"
#include "vxble_library.h"
#include "vxble_link.h"
#include "vxble_net.h"

extern "C" {
uint32_t VXBLE_CALL StartBleService(uint64_t* service, const uint8_t* hostGuid, VxBleConnectCallback onConnect);
uint32_t VXBLE_CALL StopBleService(uint64_t service);
uint32_t VXBLE_CALL GetActiveChannel(uint64_t device, uint64_t* channel);
uint32_t VXBLE_CALL GetPassiveChannel(uint64_t device, uint64_t* channel);
uint32_t VXBLE_CALL CloseDevice(uint64_t device);
uint32_t VXBLE_CALL ReadChannel(uint64_t channel, void* buffer, uint64_t* length, uint32_t timeout);
uint32_t VXBLE_CALL WriteChannel(uint64_t channel, const void* buffer, uint64_t* length);
uint32_t VXBLE_CALL AddSignalStrengthEvent(uint64_t device, uint64_t* cookie, VxBleSignalCallback onSignal);
}

namespace corvane::vxble {
namespace {

using namespace std::chrono_literals;

// What the library's callbacks reported.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> devices;
    std::vector<uint32_t> samples;
};
Reports g_reports;
std::atomic<bool> g_radio {true};

uint32_t VXBLE_CALL OnConnect(void*, uint64_t device) {
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    g_reports.devices.push_back(device);
    g_reports.changed.notify_all();
    return 0;
}

void VXBLE_CALL OnSignal(uint64_t, uint32_t rssi) {
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    g_reports.samples.push_back(rssi);
    g_reports.changed.notify_all();
}

// A port that was free a moment ago.
uint16_t FreePort() {
    const LinkSocket s = ListenLoopback(0);
    const uint16_t port = LocalPort(s);
    CloseSocket(s);
    return port;
}

class VxBleLibraryOverTcp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NetStartup());
        {
            std::lock_guard<std::mutex> lock(g_reports.mutex);
            g_reports.devices.clear();
            g_reports.samples.clear();
        }
        g_radio = true;
        m_port = FreePort();
        ASSERT_NE(m_port, 0);
        ASSERT_TRUE(UseLinkTransport(MakeTcpLinkTransport(m_port, [] { return g_radio.load(); })));
        const uint8_t guid[16] = {1, 2, 3};
        ASSERT_EQ(StartBleService(&m_service, guid, &OnConnect), 0u);
    }
    void TearDown() override {
        StopBleService(m_service);
        for (LinkSocket s : m_sockets) CloseSocket(s);
    }

    LinkSocket Keep(LinkSocket s) {
        if (s != kNoSocket) m_sockets.push_back(s);
        return s;
    }
    // A connection to the library with an introduction of `kind`.
    LinkSocket Introduce(char kind, const std::string& id, uint16_t ownPort) {
        const LinkSocket s = Keep(ConnectLoopback(m_port));
        uint8_t intro[kIntroSize];
        BuildIntro(intro, kind, id, ownPort);
        EXPECT_TRUE(SendAll(s, intro, sizeof intro));
        return s;
    }
    // The device of the n-th connect report (1-based), or 0 after 5 s.
    uint64_t WaitForDevice(size_t n) {
        std::unique_lock<std::mutex> lock(g_reports.mutex);
        g_reports.changed.wait_for(lock, 5s, [n] { return g_reports.devices.size() >= n; });
        return g_reports.devices.size() >= n ? g_reports.devices[n - 1] : 0;
    }
    // True when the library closes `s` (its read ends) within 5 s.
    static bool ClosedByLibrary(LinkSocket s) {
        uint8_t byte;
        return WaitReadable(s, 5000) == 1 && ReceiveSome(s, &byte, 1) <= 0;
    }

    uint16_t m_port = 0;
    uint64_t m_service = 0;
    std::vector<LinkSocket> m_sockets;
};

TEST_F(VxBleLibraryOverTcp, PassiveChannelCarriesBytesBothWays) {
    const LinkSocket phone = Introduce(kKindPassive, "phone-1", 0);
    const uint64_t device = WaitForDevice(1);
    ASSERT_NE(device, 0u);
    uint64_t channel = 0;
    ASSERT_EQ(GetPassiveChannel(device, &channel), 0u);

    const uint8_t hello[] = {0x01, 0x01, 0x02, 0x00, 0, 0, 0, 0, 0xAA, 0xBB};
    ASSERT_TRUE(SendAll(phone, hello, sizeof hello));
    uint8_t got[sizeof hello] = {};
    size_t done = 0;
    while (done < sizeof hello) {
        uint64_t length = sizeof hello - done;
        ASSERT_EQ(ReadChannel(channel, got + done, &length, 2000), 0u);
        done += static_cast<size_t>(length);
    }
    EXPECT_EQ(std::memcmp(got, hello, sizeof hello), 0);

    const uint8_t reply[] = {0x01, 0x81, 0, 0, 0, 0, 0, 0};
    uint64_t length = sizeof reply;
    ASSERT_EQ(WriteChannel(channel, reply, &length), 0u);
    EXPECT_EQ(length, sizeof reply);
    uint8_t back[sizeof reply] = {};
    ASSERT_TRUE(ReceiveAll(phone, back, sizeof back, 2000));
    EXPECT_EQ(std::memcmp(back, reply, sizeof reply), 0);

    // A read of no bytes takes nothing, even with a byte waiting, and the channel stays open; with
    // nothing more sent a read times out; once the phone leaves, the channel reports closed.
    const uint8_t one = 0x5A;
    ASSERT_TRUE(SendAll(phone, &one, 1));
    uint8_t byte = 0;
    length = 0;
    EXPECT_EQ(ReadChannel(channel, &byte, &length, 2000), 0u);
    EXPECT_EQ(length, 0u);
    length = 1;
    ASSERT_EQ(ReadChannel(channel, &byte, &length, 2000), 0u);
    EXPECT_EQ(byte, one);
    length = 1;
    EXPECT_EQ(ReadChannel(channel, &byte, &length, 1), kBleTimedOut);
    ShutSocket(phone);
    length = 1;
    EXPECT_EQ(ReadChannel(channel, &byte, &length, 2000), kBleChannelClosed);
}

TEST_F(VxBleLibraryOverTcp, ActiveChannelReachesThePhonesOwnPort) {
    const LinkSocket own = Keep(ListenLoopback(0));
    Introduce(kKindPassive, "phone-1", LocalPort(own));
    const uint64_t device = WaitForDevice(1);
    ASSERT_NE(device, 0u);

    uint64_t active = 0;
    ASSERT_EQ(GetActiveChannel(device, &active), 0u);
    ASSERT_EQ(WaitReadable(own, 5000), 1);
    const LinkSocket phoneSide = Keep(AcceptOne(own));
    uint8_t bytes[kIntroSize];
    ASSERT_TRUE(ReceiveAll(phoneSide, bytes, sizeof bytes, 2000));
    Intro intro;
    ASSERT_TRUE(ParseIntro(bytes, sizeof bytes, intro));
    EXPECT_EQ(intro.kind, kKindActive);
    EXPECT_EQ(intro.id, "phone-1");

    const uint8_t request[] = {0x11, 0x51, 0, 0, 0, 0, 0, 0};
    uint64_t length = sizeof request;
    ASSERT_EQ(WriteChannel(active, request, &length), 0u);
    uint8_t got[sizeof request] = {};
    ASSERT_TRUE(ReceiveAll(phoneSide, got, sizeof got, 2000));
    EXPECT_EQ(std::memcmp(got, request, sizeof request), 0);
}

TEST_F(VxBleLibraryOverTcp, ActiveChannelFailsForAPhoneWithoutAPort) {
    Introduce(kKindPassive, "phone-1", 0);
    const uint64_t device = WaitForDevice(1);
    ASSERT_NE(device, 0u);
    uint64_t active = 0;
    EXPECT_EQ(GetActiveChannel(device, &active), kBleIoFailed);
    EXPECT_EQ(GetActiveChannel(device + 1000, &active), kBleChannelClosed);
}

TEST_F(VxBleLibraryOverTcp, SignalSamplesReachTheCallbackWholeOnly) {
    Introduce(kKindPassive, "phone-1", 0);
    const uint64_t device = WaitForDevice(1);
    ASSERT_NE(device, 0u);
    uint64_t cookie = 0;
    ASSERT_EQ(AddSignalStrengthEvent(device, &cookie, &OnSignal), 0u);
    const LinkSocket stream = Introduce(kKindSignal, "phone-1", 0);
    // One sample of -60 dBm, then a lone byte and the end of the stream.
    const uint8_t bytes[] = {0xC4, 0xFF, 0x01};
    ASSERT_TRUE(SendAll(stream, bytes, sizeof bytes));
    ShutSocket(stream);
    std::unique_lock<std::mutex> lock(g_reports.mutex);
    ASSERT_TRUE(g_reports.changed.wait_for(lock, 5s, [] { return !g_reports.samples.empty(); }));
    lock.unlock();
    std::this_thread::sleep_for(200ms);  // a second, half sample must not arrive
    lock.lock();
    EXPECT_EQ(g_reports.samples, std::vector<uint32_t>{0xFFC4u});
}

TEST_F(VxBleLibraryOverTcp, ConnectionsWithoutAWholePassiveIntroductionAreClosed) {
    uint8_t good[kIntroSize];
    BuildIntro(good, kKindPassive, "phone-1", 0);
    uint8_t badMagic[kIntroSize];
    std::memcpy(badMagic, good, sizeof good);
    badMagic[0] = 'W';
    uint8_t noId[kIntroSize];
    BuildIntro(noId, kKindPassive, "", 0);
    uint8_t active[kIntroSize];
    BuildIntro(active, kKindActive, "phone-1", 0);
    struct Case {
        const char* label;
        const uint8_t* bytes;
        size_t size;
    };
    const Case cases[] = {
        {"one byte short (the library waits 2 s for the rest)", good, kIntroSize - 1},
        {"another magic", badMagic, kIntroSize},
        {"no device id", noId, kIntroSize},
        {"a kind the library does not take", active, kIntroSize},
    };
    for (const Case& c : cases) {
        const LinkSocket s = Keep(ConnectLoopback(m_port));
        ASSERT_TRUE(SendAll(s, c.bytes, c.size)) << c.label;
        EXPECT_TRUE(ClosedByLibrary(s)) << c.label;
    }
    std::lock_guard<std::mutex> lock(g_reports.mutex);
    EXPECT_TRUE(g_reports.devices.empty());
}

TEST_F(VxBleLibraryOverTcp, NoRadioNoService) {
    StopBleService(m_service);
    g_radio = false;
    const uint8_t guid[16] = {};
    uint64_t service = 0;
    EXPECT_EQ(StartBleService(&service, guid, &OnConnect), kBleErrorCode);
    g_radio = true;
    EXPECT_EQ(StartBleService(&service, guid, &OnConnect), 0u);
    m_service = service;
}

TEST_F(VxBleLibraryOverTcp, ARestartRightAfterAPhoneLeftGetsItsPortAgain) {
    // The library ends the phone's link first when it stops, so its side of that connection
    // lingers on the port; the next start must still listen there.
    const LinkSocket phone = Introduce(kKindPassive, "phone-1", 0);
    ASSERT_NE(WaitForDevice(1), 0u);
    ASSERT_EQ(StopBleService(m_service), 0u);
    ASSERT_TRUE(ClosedByLibrary(phone));
    const uint8_t guid[16] = {};
    ASSERT_EQ(StartBleService(&m_service, guid, &OnConnect), 0u);
    Introduce(kKindPassive, "phone-1", 0);
    EXPECT_NE(WaitForDevice(2), 0u);
}

}  // namespace
}  // namespace corvane::vxble
