// SPDX-License-Identifier: Apache-2.0
#include "e2e/E2eSession.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "reader/ReaderInterfaceFactory.hpp"

namespace orvex::e2e {

std::string name(OrvexBluetoothError e) {
    // Each enum value is used as an index, so these names must stay in the enum's declaration
    // order.
    static const char* const names[] = {"notReady",           "poweredOff",     "reseting",
                                        "permissionRequired", "undefinedState", "unavailable"};
    return names[static_cast<int>(e)];
}

std::string name(OrvexConnectionError e) {
    static const char* const names[] = {"connectionTimeout",
                                        "badAnswer",
                                        "connectionOutOfState",
                                        "connectionRefused",
                                        "bluetoothServicesUnavailable",
                                        "bluetoothServicesDiscoveryFailed",
                                        "bluetoothCharacteristicUnavailable",
                                        "bluetoothCharacteristicDiscoveryFailed"};
    return names[static_cast<int>(e)];
}

std::string name(OrvexDisconnectionCause e) {
    // Only bluetoothStatusChanged is named as such. Every other cause prints as
    // connectionInterrupted.
    return e == OrvexDisconnectionCause::bluetoothStatusChanged ? "bluetoothStatusChanged"
                                                                : "connectionInterrupted";
}

std::string name(OrvexContactStatus e) {
    static const char* const names[] = {"success",         "contactReadTimeout",
                                        "writeOperationFailed", "wrongChip",
                                        "protocolError",   "contactNotStorable"};
    return names[static_cast<int>(e)];
}

std::string name(OrvexDeviceUpdateStatus e) {
    static const char* const names[] = {"successful",           "failed",
                                        "unableToStart",        "initializationError",
                                        "readerLockingFailed",  "sliceUploadFailed",
                                        "readerUnlockingFailed"};
    return names[static_cast<int>(e)];
}

std::string Reading::id() const {
    // Any missing level in the result chain gives "none", so event lines can always be built.
    if (!result || !result->scan || !result->scan->xpdr) return "none";
    return result->scan->xpdr->id;
}

int Reading::type() const {
    // -1 stands for "no transponder", where id() gives "none".
    if (!result || !result->scan || !result->scan->xpdr) return -1;
    return result->scan->xpdr->type;
}

std::string Reading::contact() const {
    // Phone and e-mail are joined by "|", which is the form the tests compare against.
    if (!result || !result->contact) return "none";
    return result->contact->phone + "|" + result->contact->email;
}

// --- RecordingDelegate

void RecordingDelegate::add(std::string line) {
    // Callbacks may append while the test thread reads, as in the real-time polling of runUntil.
    // Every list is therefore touched only under this mutex.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
}

void RecordingDelegate::btReader() {
    add("btReader");
}
void RecordingDelegate::btError(OrvexBluetoothError reason) {
    add("btError " + name(reason));
}

void RecordingDelegate::bleDetected(const std::string& prefix, const std::string& deviceName) {
    // Detected devices go to their own list, not to events_, so the event sequences that tests
    // compare hold no advertisements.
    std::lock_guard lock(mutex_);
    detected_.push_back(prefix + " " + deviceName);
}

void RecordingDelegate::connecting() {
    add("connecting");
}
void RecordingDelegate::connectionFailed(OrvexConnectionError error) {
    add("connectionFailed " + name(error));
}
void RecordingDelegate::readerConnected() {
    add("readerConnected");
}
void RecordingDelegate::readerDisconnected(OrvexDisconnectionCause cause) {
    add("readerDisconnected " + name(cause));
}

void RecordingDelegate::scanReceived(std::optional<ScanResult> result, bool contactPending) {
    Reading r{std::move(result), contactPending, 0};
    // The contact is added only when it is no longer pending. An example line is "scanReceived 999
    // 000000012345 pending=0 contact=phone|mail".
    std::string line = fmt::format("scanReceived {} pending={}", r.id(), contactPending ? 1 : 0);
    if (!contactPending) line += " contact=" + r.contact();
    // The event line and its Reading are appended under one lock, so scans_ stays in step with
    // events_.
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
    scans_.push_back(std::move(r));
}

void RecordingDelegate::readerScanning(bool active) {
    add(fmt::format("readerScanning {}", active ? 1 : 0));
}

void RecordingDelegate::exportReceived(std::optional<ScanResult> result, long number) {
    Reading r{std::move(result), false, number};
    // The export number comes before the id, as in "exportReceived 2 none" for an empty result.
    std::string line = fmt::format("exportReceived {} {}", number, r.id());
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(line));
    exports_.push_back(std::move(r));
}

void RecordingDelegate::scanFailed() {
    add("scanFailed");
}
void RecordingDelegate::version(const std::string& text) {
    add("version " + text);
}
void RecordingDelegate::battery(long level) {
    add(fmt::format("battery {}", level));
}
void RecordingDelegate::startUpdate(long slices) {
    add(fmt::format("startUpdate {}", slices));
}
void RecordingDelegate::updateStatus(long slice) {
    add(fmt::format("updateStatus {}", slice));
}
void RecordingDelegate::endUpdate(std::optional<OrvexDeviceUpdateStatus> status) {
    add("endUpdate " + (status ? name(*status) : std::string("none")));
}

std::function<void(bool, OrvexContactStatus)> RecordingDelegate::completion() {
    // The callback captures this, so the delegate must outlive any write given this completion. It
    // records lines such as "contactWrite 0 wrongChip".
    return [this](bool ok, OrvexContactStatus status) {
        add(fmt::format("contactWrite {} {}", ok ? 1 : 0, name(status)));
    };
}

std::vector<std::string> RecordingDelegate::events() const {
    // Each getter returns a copy taken under the lock, so callers may keep it while callbacks go
    // on appending.
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingDelegate::detected() const {
    std::lock_guard lock(mutex_);
    return detected_;
}

std::vector<Reading> RecordingDelegate::scans() const {
    std::lock_guard lock(mutex_);
    return scans_;
}

std::vector<Reading> RecordingDelegate::exports() const {
    std::lock_guard lock(mutex_);
    return exports_;
}

std::size_t RecordingDelegate::count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    // Counts whole lines that match exactly, such as "btReader".
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), line));
}

std::size_t RecordingDelegate::countPrefix(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    // Counts lines by their start, so "battery " matches any level.
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(),
                      [&](const std::string& e) { return e.starts_with(prefix); }));
}

std::vector<std::string> RecordingDelegate::eventsFrom(std::size_t from) const {
    std::lock_guard lock(mutex_);
    // A start index at or past the end gives an empty list. A caller can note the current size and
    // later read only the newer events.
    if (from >= events_.size()) return {};
    return {events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end()};
}

void RecordingDelegate::clear() {
    // Empties all four lists. Tests call this after connect so that later checks see only the step
    // under test.
    std::lock_guard lock(mutex_);
    events_.clear();
    detected_.clear();
    scans_.clear();
    exports_.clear();
}

// --- Session

Session::Session(sim::SimReaderConfig config, bool nearbyPeripherals, sim::Clock clock)
    : clock_(clock),
      platform_(std::make_shared<sim::SimPlatform>(clock)),
      delegate_(std::make_shared<RecordingDelegate>()) {
    // Nearby devices are added before the reader attaches, and the delegate is set before any link
    // call, so no early event is missed.
    if (nearbyPeripherals) sim::addNearbyPeripherals(*platform_);
    reader_ = sim::SimReader::attach(*platform_, std::move(config));
    link_ = detail::ReaderInterfaceFactory::make(platform_);
    link_->setDelegate(delegate_);
}

Session::~Session() {
    // Order of teardown: release the link, run the platform until it is idle, then shut the
    // platform down.
    link_.reset();
    platform_->runUntilIdle();
    platform_->shutdown();
}

bool Session::runUntil(const std::function<bool()>& done, double maxSeconds) {
    constexpr double kStep = 0.05;
    // Real time: polls every 2 ms until the predicate holds or the steady-clock deadline passes.
    if (clock_ == sim::Clock::realTime) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Virtual time: queued work is run first, then time moves in 0.05 steps, with the predicate
    // checked before each step. One second allows about 20 steps.
    platform_->runUntilIdle();
    for (double waited = 0.0; !done(); waited += kStep) {
        if (waited >= maxSeconds) return false;
        platform_->advance(kStep);
    }
    return true;
}

void Session::run(double seconds) {
    // The predicate is never true, so this always spends the full time, real or virtual.
    runUntil([] { return false; }, seconds);
}

bool Session::connect(double maxSeconds) {
    link_->initializeBluetooth();
    // Each of the two phases gets the full maxSeconds. Connecting starts only after btReader is
    // recorded.
    if (!runUntil([this] { return delegate_->count("btReader") > 0; }, maxSeconds)) return false;
    link_->connectToReader();
    // Connection counts as complete once any battery event arrives.
    return runUntil([this] { return delegate_->countPrefix("battery ") > 0; }, maxSeconds);
}

std::vector<std::uint8_t> testImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    // A linear congruential sequence with a fixed seed, so every run builds the same image. Each
    // byte is bits 16 to 23 of the state.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>(x >> 16);
        // Every 13th byte an FE, often followed by 00 or 01 as the frame markers are.
        if (i % 13 == 5) image[i] = 0xFE;
        // For example, i=5 and i=18 become FE, i=6 becomes 0 and i=19 becomes 1.
        if (i % 13 == 6) image[i] = static_cast<std::uint8_t>(i % 2);
    }
    // FE is also forced at the start, at 15 and 16 together, and at the very end, so marker-like
    // bytes sit at the edges.
    if (size > 16) image[0] = image[15] = image[16] = 0xFE;
    if (size > 0) image[size - 1] = 0xFE;
    return image;
}

}  // namespace orvex::e2e
