// SPDX-License-Identifier: Apache-2.0
#include "reader/Link.hpp"

#include <utility>

#include "reader/Logging.hpp"

namespace orvex::detail {

// Without a platform, onQueue() and schedule() do nothing, so every host operation and timer is
// then a no-op.
Link::Link(std::shared_ptr<platform::Platform> platform) : platform_(std::move(platform)) {}

// Teardown: no timer of this link fires again; a connected reader is let go, or else a
// search still under way is stopped. Blocks still queued for this link find it gone.
Link::~Link() {
    // All three timers are invalidated and dropped first, so no connection, watchdog or reconnect
    // action starts while the link is being torn down.
    stopTimer(connectionTimer, true);
    stopTimer(watchdogTimer, true);
    stopTimer(reconnectTimer_, true);
    if (isConnected_.load() && readerPeripheral && btCentralManager) {
        btCentralManager->cancelPeripheralConnection(readerPeripheral);
    } else if (btCentralManager && btCentralManager->isScanning()) {
        btCentralManager->stopScan();
    }
}

void Link::complete(const char* what, const std::function<void()>& completion) {
    // The gate entry lives until the completion returns; once the host has closed the link,
    // admitted() is false and the completion is dropped unrun.
    DelegateGate::Entry entry(gate_);
    if (entry.admitted()) callHost(what, completion);
}

void Link::tellPlatform(std::string_view operation, const std::vector<std::string>& arguments) {
    if (platform_) platform_->hostOperation(operation, arguments);
}

void Link::initializeBluetooth() {
    // Both steps run later on the link queue, in this order: the platform hears of the operation
    // when it is taken up, not when the host called.
    onQueue([](Link& link) {
        link.tellPlatform("initializeBluetooth");
        link.doInitializeBluetooth();
    });
}

void Link::connectToReader() {
    onQueue([](Link& link) {
        link.tellPlatform("connectToReader");
        link.doConnectToReader();
    });
}

void Link::disconnectFromReader() {
    onQueue([](Link& link) {
        link.tellPlatform("disconnectFromReader");
        link.doDisconnectFromReader();
    });
}

void Link::scan() {
    onQueue([](Link& link) {
        link.tellPlatform("scan");
        link.doScan();
    });
}

void Link::writeContact(std::string name, std::string phone, std::string xpdrId,
                        std::function<void(bool, OrvexContactStatus)> completion) {
    // The strings are moved into the mutable block; tellPlatform() copies them into its argument
    // list before they are moved on to doWriteContact(), so the two calls cannot swap order.
    onQueue([name = std::move(name), phone = std::move(phone), xpdrId = std::move(xpdrId),
             completion = std::move(completion)](Link& link) mutable {
        link.tellPlatform("writeContact", {name, phone, xpdrId});
        link.doWriteContact(std::move(name), std::move(phone), std::move(xpdrId),
                            std::move(completion));
    });
}

void Link::setMicroAppImagePath(std::string path) {
    onQueue([path = std::move(path)](Link& link) mutable {
        link.tellPlatform("setMicroAppImagePath", {path});
        // Only stored here; it is read when the micro-app image is loaded later.
        link.microAppImagePath_ = std::move(path);
    });
}

void Link::setReaderAddress(std::string address) {
    onQueue([address = std::move(address)](Link& link) mutable {
        link.tellPlatform("setReaderAddress", {address});
        link.readerAddress_ = std::move(address);
        link.keptReader_.clear();  // the host's choice replaces the link's
    });
}

void Link::setReaderName(std::string name) {
    onQueue([name = std::move(name)](Link& link) mutable {
        link.tellPlatform("setReaderName", {name});
        link.readerName_ = std::move(name);
        link.keptReader_.clear();  // the host's choice replaces the link's
    });
}

void Link::onQueue(std::function<void(Link&)> f) {
    if (!platform_) return;
    // The block holds the link weakly: one still queued when the link is destroyed finds nothing
    // to lock and returns.
    platform_->linkQueue().post([weak = weak_from_this(), f = std::move(f)] {
        if (auto self = weak.lock()) f(*self);
    });
}

std::shared_ptr<platform::Timer> Link::schedule(double seconds, bool repeats,
                                                void (Link::*action)()) {
    if (!platform_) return nullptr;
    log(LogLevel::debug, "timer armed: {:g} s{}", seconds, repeats ? ", repeating" : "");
    // `seconds` is captured only for the log line. A repeating timer keeps firing until
    // stopTimer() invalidates it; each firing after the link is gone returns at once.
    return platform_->scheduleTimer(seconds, repeats, [weak = weak_from_this(), action, seconds] {
        auto self = weak.lock();
        if (!self) return;
        log(LogLevel::debug, "timer of {:g} s fired", seconds);
        ((*self).*action)();
    });
}

void Link::stopTimer(std::shared_ptr<platform::Timer>& timer, bool clear) {
    // Invalidating without clearing keeps the object, so a later stopTimer() on it invalidates it
    // again.
    if (timer) timer->invalidate();
    if (clear) timer.reset();
}

void Link::syncScanning() {
    // False whenever no central manager has been created yet.
    isScanning_.store(btCentralManager && btCentralManager->isScanning());
}

}  // namespace orvex::detail
