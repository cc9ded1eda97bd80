// The BLE library stand-in: the nine calls of the maker's library, built from our own code. Each
// phone is a process (corvane-phone) that reaches this library through a link transport
// (vxble_transport.h): Unix-domain sockets under the state root or loopback TCP. The radio is
// the transport's. One source for libvxble.so and vxble.dll; one library per process, as the
// real one: its state is process-wide.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/vxble_abi.h"
#include "vxble_library.h"
#include "vxble_link.h"
#include "vxble_net.h"
#include "vxble_transport.h"

#if defined(_WIN32)
#define VXBLE_EXPORT extern "C" __declspec(dllexport)
#else
#define VXBLE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace corvane;
using vxble::kNoSocket;
using vxble::LinkSocket;

namespace {

constexpr uint32_t kOk = 0;
constexpr int kAcceptPollMs = 200;
constexpr int kIntroWaitMs = 2000;

// One end of a socket; the socket is closed when the last user lets go, so a read in progress
// never meets a reused number.
struct Channel {
    explicit Channel(LinkSocket s) : fd(s) {}
    ~Channel() { vxble::CloseSocket(fd); }
    void Shut() { vxble::ShutSocket(fd); }
    LinkSocket fd;
};

struct Device {
    std::string id;
    uint16_t port = 0;  // the phone's own loopback port from its introduction
    uint64_t passive = 0;
    uint64_t active = 0;
    VxBleSignalCallback signal = nullptr;
};

struct Library {
    std::mutex mutex;
    std::map<uint64_t, std::shared_ptr<Channel>> channels;
    std::map<uint64_t, Device> devices;
    uint64_t next = 0x1000;
    LinkSocket listenFd = kNoSocket;
    std::thread acceptThread;
    // The phones' signal streams and their readers, ended and joined when the service stops.
    std::vector<std::shared_ptr<Channel>> signals;
    std::vector<std::thread> signalThreads;
    std::atomic<bool> running {false};
    VxBleConnectCallback onConnect = nullptr;
    std::unique_ptr<vxble::ILinkTransport> transport;
    Library() { vxble::NetStartup(); }
};

std::once_flag g_libraryOnce;
Library* g_library = nullptr;

Library& Lib() {
    std::call_once(g_libraryOnce, [] { g_library = new Library; });
    return *g_library;
}

// The transport, made on first use unless a test handed one in. Caller holds the mutex.
vxble::ILinkTransport& Transport(Library& lib) {
    if (!lib.transport) lib.transport = vxble::MakeDefaultLinkTransport();
    return *lib.transport;
}

// Runs when the service unloads the library: its state is freed once the service has stopped,
// and kept while the service still runs, since the library's threads still use it then.
__attribute__((destructor)) void FreeLibraryState() {
    if (g_library != nullptr && !g_library->running) {
        delete g_library;
        g_library = nullptr;
    }
}

// Caller holds the mutex.
uint64_t AddChannel(Library& lib, LinkSocket fd) {
    const uint64_t handle = lib.next++;
    lib.channels[handle] = std::make_shared<Channel>(fd);
    return handle;
}

void DropChannel(Library& lib, uint64_t handle) {
    auto it = lib.channels.find(handle);
    if (it == lib.channels.end()) return;
    it->second->Shut();
    lib.channels.erase(it);
}

void DropDevice(Library& lib, uint64_t device) {
    auto it = lib.devices.find(device);
    if (it == lib.devices.end()) return;
    DropChannel(lib, it->second.passive);
    DropChannel(lib, it->second.active);
    lib.devices.erase(it);
}

std::shared_ptr<Channel> FindChannel(uint64_t handle) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.channels.find(handle);
    return it == lib.channels.end() ? nullptr : it->second;
}

// A phone's signal samples: each goes to the phone's newest device that asked for them.
void SignalReader(std::shared_ptr<Channel> stream, std::string id) {
    Library& lib = Lib();
    uint8_t sample[vxble::kSignalSampleSize];
    uint32_t rssi = 0;
    while (vxble::ReceiveAll(stream->fd, sample, sizeof sample, -1) &&
           vxble::DecodeSignalSample(sample, sizeof sample, rssi)) {
        VxBleSignalCallback callback = nullptr;
        uint64_t target = 0;
        {
            std::lock_guard<std::mutex> lock(lib.mutex);
            for (auto& [handle, device] : lib.devices) {
                if (device.id == id && device.signal) {
                    callback = device.signal;
                    target = handle;
                }
            }
        }
        if (callback && lib.running) callback(target, rssi);
    }
}

// One connection of a phone: its introduction decides what it is.
void Accept(Library& lib, vxble::ILinkTransport& transport, LinkSocket fd) {
    uint8_t bytes[vxble::kIntroSize];
    vxble::Intro intro;
    if (!transport.RadioPresent() || !vxble::ReceiveAll(fd, bytes, sizeof bytes, kIntroWaitMs) ||
        !vxble::ParseIntro(bytes, sizeof bytes, intro) || intro.id.empty()) {
        vxble::CloseSocket(fd);
        return;
    }
    if (intro.kind == vxble::kKindSignal) {
        auto stream = std::make_shared<Channel>(fd);
        std::lock_guard<std::mutex> lock(lib.mutex);
        lib.signals.push_back(stream);
        lib.signalThreads.emplace_back(SignalReader, stream, intro.id);
        return;
    }
    if (intro.kind != vxble::kKindPassive) {
        vxble::CloseSocket(fd);
        return;
    }
    uint64_t device = 0;
    VxBleConnectCallback callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        device = lib.next++;
        Device& d = lib.devices[device];
        d.id = intro.id;
        d.port = intro.port;
        d.passive = AddChannel(lib, fd);
        callback = lib.onConnect;
    }
    if (callback) callback(nullptr, device);
}

// Accepts phones while the service runs; when the radio goes away every phone's link drops.
void AcceptLoop() {
    Library& lib = Lib();
    vxble::ILinkTransport* transport = nullptr;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        transport = &Transport(lib);
    }
    while (lib.running) {
        if (!transport->RadioPresent()) {
            std::lock_guard<std::mutex> lock(lib.mutex);
            std::vector<uint64_t> all;
            for (auto& [handle, device] : lib.devices) all.push_back(handle);
            for (uint64_t handle : all) DropDevice(lib, handle);
        }
        if (vxble::WaitReadable(lib.listenFd, kAcceptPollMs) <= 0) continue;
        const LinkSocket fd = vxble::AcceptOne(lib.listenFd);
        if (fd != kNoSocket) Accept(lib, *transport, fd);
    }
}

}  // namespace

namespace corvane::vxble {

bool UseLinkTransport(std::unique_ptr<ILinkTransport> transport) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.running) return false;
    lib.transport = std::move(transport);
    return true;
}

}  // namespace corvane::vxble

VXBLE_EXPORT uint32_t StartBleService(uint64_t* service, const uint8_t* hostGuid, VxBleConnectCallback onConnect) {
    (void)hostGuid;
    Library& lib = Lib();
    if (!service || !onConnect) return kBleErrorCode;
    std::lock_guard<std::mutex> lock(lib.mutex);
    vxble::ILinkTransport& transport = Transport(lib);
    if (lib.running || !transport.RadioPresent()) return kBleErrorCode;
    const LinkSocket fd = transport.Listen();
    if (fd == kNoSocket) return kBleErrorCode;
    lib.listenFd = fd;
    lib.onConnect = onConnect;
    lib.running = true;
    lib.acceptThread = std::thread(AcceptLoop);
    *service = 1;
    return kOk;
}

VXBLE_EXPORT uint32_t StopBleService(uint64_t service) {
    (void)service;
    Library& lib = Lib();
    std::thread accept;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        if (!lib.running) return kOk;
        lib.running = false;
        accept.swap(lib.acceptThread);
    }
    if (accept.joinable()) accept.join();
    std::vector<std::thread> readers;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        for (auto& stream : lib.signals) stream->Shut();
        lib.signals.clear();
        readers.swap(lib.signalThreads);
    }
    for (std::thread& reader : readers) reader.join();
    std::lock_guard<std::mutex> lock(lib.mutex);
    vxble::CloseSocket(lib.listenFd);
    lib.listenFd = kNoSocket;
    Transport(lib).Unlisten();
    std::vector<uint64_t> all;
    for (auto& [handle, device] : lib.devices) all.push_back(handle);
    for (uint64_t handle : all) DropDevice(lib, handle);
    lib.onConnect = nullptr;
    return kOk;
}

VXBLE_EXPORT uint32_t GetActiveChannel(uint64_t device, uint64_t* channel) {
    Library& lib = Lib();
    if (!channel) return kBleErrorCode;
    std::string id;
    uint16_t port = 0;
    vxble::ILinkTransport* transport = nullptr;
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        auto it = lib.devices.find(device);
        if (it == lib.devices.end()) return kBleChannelClosed;
        id = it->second.id;
        port = it->second.port;
        transport = &Transport(lib);
    }
    const LinkSocket fd = transport->ConnectPhone(id, port);
    if (fd == kNoSocket) return kBleIoFailed;
    uint8_t intro[vxble::kIntroSize];
    vxble::BuildIntro(intro, vxble::kKindActive, id);
    if (!vxble::SendAll(fd, intro, sizeof intro)) {
        vxble::CloseSocket(fd);
        return kBleIoFailed;
    }
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.devices.find(device);
    if (it == lib.devices.end()) {
        vxble::CloseSocket(fd);
        return kBleChannelClosed;
    }
    DropChannel(lib, it->second.active);
    it->second.active = AddChannel(lib, fd);
    *channel = it->second.active;
    return kOk;
}

VXBLE_EXPORT uint32_t GetPassiveChannel(uint64_t device, uint64_t* channel) {
    Library& lib = Lib();
    if (!channel) return kBleErrorCode;
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.devices.find(device);
    if (it == lib.devices.end()) return kBleChannelClosed;
    *channel = it->second.passive;
    return kOk;
}

VXBLE_EXPORT uint32_t CloseDevice(uint64_t device) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    DropDevice(lib, device);
    return kOk;
}

VXBLE_EXPORT uint32_t ReadChannel(uint64_t channel, void* buffer, uint64_t* length, uint32_t timeout) {
    if (!buffer || !length) return kBleErrorCode;
    const std::shared_ptr<Channel> c = FindChannel(channel);
    if (!c) return kBleChannelClosed;
    // No room asked for: nothing is read, and an open channel must not look closed.
    if (*length == 0) return kOk;
    const int ms = timeout == kBleNoTimeout ? -1 : static_cast<int>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout);
    const int ready = vxble::WaitReadable(c->fd, ms);
    if (ready == 0) {
        *length = 0;
        return kBleTimedOut;
    }
    if (ready < 0) return kBleIoFailed;
    const long n = vxble::ReceiveSome(c->fd, buffer, static_cast<size_t>(*length));
    if (n == 0) return kBleChannelClosed;
    if (n < 0) return n == vxble::kLinkReset ? kBleChannelClosed : kBleIoFailed;
    *length = static_cast<uint64_t>(n);
    return kOk;
}

VXBLE_EXPORT uint32_t WriteChannel(uint64_t channel, const void* buffer, uint64_t* length) {
    if (!buffer || !length) return kBleErrorCode;
    const std::shared_ptr<Channel> c = FindChannel(channel);
    if (!c) return kBleChannelClosed;
    const long n = vxble::SendSome(c->fd, buffer, static_cast<size_t>(*length));
    if (n < 0) return n == vxble::kLinkReset ? kBleChannelClosed : kBleIoFailed;
    *length = static_cast<uint64_t>(n);
    return kOk;
}

VXBLE_EXPORT uint32_t AddSignalStrengthEvent(uint64_t device, uint64_t* cookie, VxBleSignalCallback onSignal) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.devices.find(device);
    if (it == lib.devices.end() || !cookie) return kBleErrorCode;
    it->second.signal = onSignal;
    *cookie = device;
    return kOk;
}

VXBLE_EXPORT uint32_t RemoveSignalStrengthEvent(uint64_t device, uint64_t cookie) {
    (void)cookie;
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.devices.find(device);
    if (it != lib.devices.end()) it->second.signal = nullptr;
    return kOk;
}
