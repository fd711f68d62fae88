// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>

#include "FakeBus.hpp"
#include "PlatformRecorder.hpp"
#include "reader/Commands.hpp"

// The backend's logic over its Bus with org.bluez in memory: no bus daemon, no sd-bus.
// What it tells the link, and which calls it makes to BlueZ, for each turn of events.

namespace orvex::bluez_test {
namespace {

// Each path below extends the one before it, so the device, service and characteristics sit under
// the adapter in the tree the backend reads.
const std::string kAdapter = "/org/bluez/hci0";
const std::string kDevice = kAdapter + "/dev_00_11_22_33_44_55";
const std::string kService = kDevice + "/service0010";
const std::string kNotifyChar = kService + "/char0011";
const std::string kWriteChar = kService + "/char0014";

// Builds the line a test waits for from the enum's integer value, so these waits only match if the
// recorder logs state changes in this same form.
std::string state(ManagerState s) { return "state " + std::to_string(static_cast<int>(s)); }

// A world with one adapter, and a reader once it is heard.
std::shared_ptr<BusWorld> worldWithAdapter(bool powered) {
    // The adapter is put, not added: no InterfacesAdded event goes out, so the backend can only
    // learn of it by reading the tree with GetManagedObjects.
    auto world = std::make_shared<BusWorld>();
    world->put(kAdapter, ADAPTER, {{"Powered", powered}});
    return world;
}

// The device arrives through add, which fires InterfacesAdded to the backend's sink; the Address
// matches the dev_00_11_22_33_44_55 segment of kDevice.
void hearReader(BusWorld& world) {
    world.add(kDevice, DEVICE,
              {{"Name", std::string("KX-BT4 SIM")},
               {"Address", std::string("00:11:22:33:44:55")},
               {"RSSI", std::int64_t{-50}},
               {"Connected", false}});
}

// The reader's serial service, with the flags the write characteristic offers.
void putSerialService(BusWorld& world, std::vector<std::string> writeFlags) {
    // Put, not added, and always before the Backend is built: no event announces these objects, so
    // they are found only in the tree the backend reads.
    world.put(kService, GATT_SERVICE,
              {{"UUID", detail::UARTService.str()}, {"Device", kDevice}, {"Primary", true}});
    world.put(kNotifyChar, GATT_CHARACTERISTIC,
              {{"UUID", detail::UARTReadCharacteristic.str()},
               {"Service", kService},
               {"Flags", std::vector<std::string>{"notify"}}});
    world.put(kWriteChar, GATT_CHARACTERISTIC,
              {{"UUID", detail::UARTWriteCharacteristic.str()},
               {"Service", kService},
               {"Flags", std::move(writeFlags)}});
}

// Returns the first characteristic the recorder was given with this uuid, or nullptr when
// discovery reported none; callers assert on nullptr.
std::shared_ptr<platform::Characteristic> characteristic(Recorder& recorder,
                                                         const platform::Uuid& uuid) {
    for (const auto& c : recorder.characteristics()) {
        if (c->uuid() == uuid) return c;
    }
    return nullptr;
}

// The adapter starts unpowered, so the first state reported must be poweredOff.
TEST(BackendOnInMemoryBus, ReportsTheAdapterPowerAsItComesAndGoes) {
    auto world = worldWithAdapter(false);
    Backend backend(world->options());
    EXPECT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOff)))
        << backend.recorder->log.dump();

    world->change(kAdapter, ADAPTER, {{"Powered", true}});
    EXPECT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOn)))
        << backend.recorder->log.dump();

    world->change(kAdapter, ADAPTER, {{"Powered", false}});
    // The 2 asks for a second poweredOff line, because the first one from startup is still in the
    // log.
    EXPECT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOff), 2))
        << backend.recorder->log.dump();
}

// Any error from GetManagedObjects, here one saying the service is unknown, must end in
// unsupported rather than a powered state.
TEST(BackendOnInMemoryBus, ReportsNoBluetoothWhenTheTreeCannotBeRead) {
    auto world = worldWithAdapter(true);
    world->fail("GetManagedObjects", "org.freedesktop.DBus.Error.ServiceUnknown");
    Backend backend(world->options());
    EXPECT_TRUE(backend.recorder->log.waitFor(state(ManagerState::unsupported)))
        << backend.recorder->log.dump();
}

TEST(BackendOnInMemoryBus, ScanSetsAnLeFilterStartsDiscoveryAndReportsTheReaderHeard) {
    auto world = worldWithAdapter(true);
    Backend backend(world->options());
    ASSERT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOn)));

    backend.central->scanForPeripherals();
    ASSERT_TRUE(world->calls.waitFor("StartDiscovery " + kAdapter)) << world->calls.dump();
    hearReader(*world);
    EXPECT_TRUE(backend.recorder->log.waitFor("discover KX-BT4 SIM"))
        << backend.recorder->log.dump();

    backend.central->stopScan();
    EXPECT_TRUE(world->calls.waitFor("StopDiscovery " + kAdapter)) << world->calls.dump();
    const auto calls = world->calls.lines();
    // If SetDiscoveryFilter was never called, find returns calls.end(), which is past start, so
    // the EXPECT_LT below fails as well.
    const auto filter = std::find(calls.begin(), calls.end(), "SetDiscoveryFilter " + kAdapter);
    const auto start = std::find(calls.begin(), calls.end(), "StartDiscovery " + kAdapter);
    EXPECT_LT(filter, start) << world->calls.dump();
}

TEST(BackendOnInMemoryBus, AConnectBlueZRefusesIsReportedAsAFailure) {
    auto world = worldWithAdapter(true);
    // Every Connect the world answers fails, so the backend must report a failure and never a
    // connection.
    world->fail("Connect", "org.bluez.Error.Failed");
    Backend backend(world->options());
    ASSERT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOn)));
    backend.central->scanForPeripherals();
    ASSERT_TRUE(world->calls.waitFor("StartDiscovery " + kAdapter));
    hearReader(*world);
    auto reader = backend.findReader();
    ASSERT_NE(reader, nullptr);

    backend.central->connect(reader);
    EXPECT_TRUE(backend.recorder->log.waitFor("fail")) << backend.recorder->log.dump();
    // A zero count of "connect" lines shows the failure was not reported after a connect report.
    EXPECT_EQ(backend.recorder->log.count("connect"), 0u) << backend.recorder->log.dump();
}

// Connects to the reader heard in `world` and discovers its characteristics.
std::shared_ptr<platform::Peripheral> connectReader(BusWorld& world, Backend& backend) {
    // Uses EXPECT rather than ASSERT because a helper with a return value cannot ASSERT; it
    // returns nullptr or a half-set reader instead, and callers assert on what they need.
    EXPECT_TRUE(backend.recorder->log.waitFor(state(ManagerState::poweredOn)));
    backend.central->scanForPeripherals();
    EXPECT_TRUE(world.calls.waitFor("StartDiscovery " + kAdapter));
    hearReader(world);
    auto reader = backend.findReader();
    if (!reader) return nullptr;
    reader->setDelegate(backend.recorder);
    backend.central->connect(reader);
    EXPECT_TRUE(backend.recorder->log.waitFor("connect")) << backend.recorder->log.dump();
    // BusWorld leaves the tree unchanged on Connect, so the test sets Connected and
    // ServicesResolved itself, as BlueZ would once the link is up.
    world.change(kDevice, DEVICE, {{"Connected", true}, {"ServicesResolved", true}});

    reader->discoverServices(detail::KnownServices);
    EXPECT_TRUE(backend.recorder->log.waitFor("services " + detail::UARTService.str()))
        << backend.recorder->log.dump();
    auto services = backend.recorder->services();
    // With no service reported, the reader comes back with no characteristics, and the caller's
    // characteristic() lookup then returns nullptr.
    if (services.empty()) return reader;
    reader->discoverCharacteristics(detail::KnownCharacteristics, services.front());
    // A prefix test with rfind at position 0 matches any "characteristics " line, whatever UUIDs
    // follow it.
    EXPECT_TRUE(backend.recorder->log.waitUntil([](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const auto& l) { return l.rfind("characteristics ", 0) == 0; });
    })) << backend.recorder->log.dump();
    return reader;
}

TEST(BackendOnInMemoryBus, NotificationsArriveOverTheAcquiredSocketUntilTheReaderDrops) {
    auto world = worldWithAdapter(true);
    putSerialService(*world, {"write"});
    Backend backend(world->options());
    auto reader = connectReader(*world, backend);
    ASSERT_NE(reader, nullptr);
    auto notify = characteristic(*backend.recorder, detail::UARTReadCharacteristic);
    ASSERT_NE(notify, nullptr) << backend.recorder->log.dump();

    reader->setNotifyValue(true, notify);
    // Waiting for the call is enough: BusWorld makes the socket pair before it logs AcquireNotify,
    // so peerOf no longer returns -1.
    ASSERT_TRUE(world->calls.waitFor("AcquireNotify " + kNotifyChar)) << world->calls.dump();
    const Bytes chunk{'Q', 'X', ',', 'S', 'B', '\r'};
    // The pair is SOCK_SEQPACKET, so this one send reaches the backend as a single six-byte
    // packet.
    ASSERT_EQ(::send(world->peerOf("AcquireNotify"), chunk.data(), chunk.size(), 0),
              static_cast<ssize_t>(chunk.size()));
    EXPECT_TRUE(backend.recorder->log.waitFor("value")) << backend.recorder->log.dump();
    EXPECT_EQ(backend.recorder->received(), chunk);

    // Dropping Connected through PropertiesChanged stands for the reader ending the link, which
    // the backend must report as a disconnect.
    world->change(kDevice, DEVICE, {{"Connected", false}, {"ServicesResolved", false}});
    EXPECT_TRUE(backend.recorder->log.waitFor("disconnect")) << backend.recorder->log.dump();
}

TEST(BackendOnInMemoryBus, CancellingTheConnectionAsksBlueZToDisconnect) {
    auto world = worldWithAdapter(true);
    putSerialService(*world, {"write"});
    Backend backend(world->options());
    auto reader = connectReader(*world, backend);
    ASSERT_NE(reader, nullptr);

    // BusWorld answers Disconnect without touching the tree, so the test turns Connected false
    // itself before waiting for the report.
    backend.central->cancelPeripheralConnection(reader);
    EXPECT_TRUE(world->calls.waitFor("Disconnect " + kDevice)) << world->calls.dump();
    world->change(kDevice, DEVICE, {{"Connected", false}});
    EXPECT_TRUE(backend.recorder->log.waitFor("disconnect")) << backend.recorder->log.dump();
}

// Where the characteristic offers write-without-response the bytes go over a socket from
// AcquireWrite; otherwise each write is a WriteValue call.
struct WriteRoute {
    // Case name, used both as the parameter's printed form and as the test name suffix.
    const char* what;
    // Flags given to the write characteristic by putSerialService.
    std::vector<std::string> flags;
    // True when the bytes are expected on the AcquireWrite socket rather than as WriteValue calls.
    bool overSocket;
};
// Lets gtest print the case's name instead of raw bytes in failure output.
void PrintTo(const WriteRoute& c, std::ostream* os) { *os << c.what; }

class WritesOnInMemoryBus : public ::testing::TestWithParam<WriteRoute> {};

TEST_P(WritesOnInMemoryBus, TakeTheRouteTheCharacteristicOffers) {
    const auto& route = GetParam();
    auto world = worldWithAdapter(true);
    putSerialService(*world, route.flags);
    Backend backend(world->options());
    auto reader = connectReader(*world, backend);
    ASSERT_NE(reader, nullptr);
    auto write = characteristic(*backend.recorder, detail::UARTWriteCharacteristic);
    ASSERT_NE(write, nullptr) << backend.recorder->log.dump();

    const Bytes command{'Q', 'X', ',', 'V', '\r'};
    onLinkQueue(*backend.platform, [&] {
        // Both cases ask for withoutResponse, so the route taken depends only on the
        // characteristic's flags, not on the requested write type.
        reader->writeValue(command, write, platform::WriteType::withoutResponse);
    });
    if (route.overSocket) {
        ASSERT_TRUE(world->calls.waitFor("AcquireWrite " + kWriteChar)) << world->calls.dump();
        // The 64-byte buffer exceeds the command; with SOCK_SEQPACKET one recv returns one whole
        // packet, here n = 5.
        Bytes got(64);
        const auto n = ::recv(world->peerOf("AcquireWrite"), got.data(), got.size(), 0);
        ASSERT_GT(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, command);
        // A count of zero shows the bytes were not sent again by WriteValue as well.
        EXPECT_EQ(world->calls.count("WriteValue " + kWriteChar), 0u) << world->calls.dump();
    } else {
        ASSERT_TRUE(world->calls.waitFor("WriteValue " + kWriteChar)) << world->calls.dump();
        // Exactly one piece equal to the command shows the five bytes went in a single WriteValue,
        // not split.
        EXPECT_EQ(world->written(), std::vector<Bytes>{command});
    }
}

// The last lambda names each instantiation after its WriteRoute's what.
INSTANTIATE_TEST_SUITE_P(
    ByFlags, WritesOnInMemoryBus,
    ::testing::Values(WriteRoute{"WriteWithoutResponseGoesOverASocket",
                                 {"write", "write-without-response"}, true},
                      WriteRoute{"WriteOnlyGoesByWriteValue", {"write"}, false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace orvex::bluez_test
