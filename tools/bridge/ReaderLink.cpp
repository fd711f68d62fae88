// SPDX-License-Identifier: Apache-2.0
#include "ReaderLink.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "Log.hpp"
#include "Payloads.hpp"
#include "orvex/ReaderInterfaceDelegate.hpp"
#include "orvex/sim/SimPlatform.hpp"
#include "orvex/sim/SimReader.hpp"

namespace orvex::bridge {

namespace {

// Gives a one-line reason for the event text. Values outside the listed cases get a generic text.
std::string describe(OrvexConnectionError error) {
    switch (error) {
        case OrvexConnectionError::connectionTimeout:
            return "connection timed out";
        case OrvexConnectionError::badAnswer:
            return "bad answer from the reader";
        case OrvexConnectionError::connectionOutOfState:
            return "connection out of state";
        case OrvexConnectionError::connectionRefused:
            return "connection refused";
        case OrvexConnectionError::bluetoothServicesUnavailable:
            return "serial service unavailable";
        case OrvexConnectionError::bluetoothServicesDiscoveryFailed:
            return "service discovery failed";
        case OrvexConnectionError::bluetoothCharacteristicUnavailable:
            return "serial characteristic unavailable";
        case OrvexConnectionError::bluetoothCharacteristicDiscoveryFailed:
            return "characteristic discovery failed";
    }
    return "connection failed";
}

std::string describe(OrvexBluetoothError error) {
    switch (error) {
        case OrvexBluetoothError::notReady:
            return "Bluetooth not ready";
        case OrvexBluetoothError::poweredOff:
            return "Bluetooth adapter powered off";
        case OrvexBluetoothError::reseting:
            return "Bluetooth adapter resetting";
        case OrvexBluetoothError::permissionRequired:
            return "Bluetooth permission required";
        case OrvexBluetoothError::undefinedState:
            return "Bluetooth in an undefined state";
        case OrvexBluetoothError::unavailable:
            return "Bluetooth unavailable";
    }
    return "Bluetooth error";
}

std::string describe(OrvexDisconnectionCause cause) {
    return cause == OrvexDisconnectionCause::bluetoothStatusChanged ? "Bluetooth state changed"
                                                                    : "connection interrupted";
}

// Stored readings for the simulated reader: a mix of tag types with distinct numbers.
std::vector<sim::SimTag> storedReadings(std::size_t count) {
    // The types repeat every five tags. With count 7 they are 4, 1, 6, 4, 2, 4, 1.
    static const std::int8_t types[] = {4, 1, 6, 4, 2};
    std::vector<sim::SimTag> tags;
    for (std::size_t i = 0; i < count; ++i) {
        sim::SimTag tag;
        tag.type = types[i % std::size(types)];
        tag.country = 999;
        // The national numbers are 100000, 100001, ..., so every stored reading can be told apart.
        tag.nationalNumber = 100000 + i;
        tags.push_back(tag);
    }
    return tags;
}

}  // namespace

// Runs on the link's serial context; hands every report to the event loop.
class ReaderLink::Delegate : public ReaderInterfaceDelegate {
public:
    // The owner is held as a raw pointer. Each posted call goes through handle(), which drops
    // events once stop() has run.
    Delegate(EventLoop& loop, ReaderLink* owner) : loop_(loop), owner_(owner) {}

    // The event is moved into the task, so handle() and the listener run on the loop thread, not
    // on the link's context.
    void post(ReaderEvent event) {
        loop_.post([owner = owner_, event = std::move(event)] { owner->handle(event); });
    }
    void post(ReaderEvent::Kind kind, std::string text = {}) {
        ReaderEvent e{kind, std::nullopt};
        e.text = std::move(text);
        post(std::move(e));
    }

    // A reader has been found. The connect runs on the loop thread, and only while the link is
    // neither stopped nor connected already.
    void btReader() override {
        loop_.post([owner = owner_] {
            if (!owner->stopped_ && !owner->connected_) owner->reader_->connectToReader();
        });
    }
    void btError(OrvexBluetoothError reason) override {
        post(ReaderEvent::Kind::bluetoothError, describe(reason));
    }
    void connecting() override { post(ReaderEvent::Kind::connecting); }
    void connectionFailed(OrvexConnectionError error) override {
        post(ReaderEvent::Kind::connectionFailed, describe(error));
    }
    void readerConnected() override { post(ReaderEvent::Kind::connected); }
    void readerDisconnected(OrvexDisconnectionCause cause) override {
        post(ReaderEvent::Kind::disconnected, describe(cause));
    }
    void scanReceived(std::optional<ScanResult> result, bool contactPending) override {
        // The first report of an FDX-B tag comes before its contact is read; the reading
        // is published once, complete.
        if (contactPending) return;
        // A report with no result and nothing pending counts as a failed scan.
        if (!result) {
            post(ReaderEvent::Kind::scanFailed);
            return;
        }
        ReaderEvent e{ReaderEvent::Kind::reading, std::move(result)};
        post(std::move(e));
    }
    // The scanning state is not passed on as an event.
    void readerScanning(bool) override {}
    void exportReceived(std::optional<ScanResult> result, long number) override {
        ReaderEvent e{ReaderEvent::Kind::exportRecord, std::move(result)};
        e.number = number;
        // An export record is stamped with its scan's own date when it has one, and otherwise with
        // the time it arrived.
        e.time = e.result && e.result->scan ? e.result->scan->date : nowSeconds();
        post(std::move(e));
    }
    void scanFailed() override { post(ReaderEvent::Kind::scanFailed); }
    void version(const std::string& text) override { post(ReaderEvent::Kind::version, text); }
    void battery(long level) override {
        ReaderEvent e{ReaderEvent::Kind::battery, std::nullopt};
        e.number = level;
        post(std::move(e));
    }
    void startUpdate(long) override { post(ReaderEvent::Kind::updateStarted); }
    void endUpdate(std::optional<OrvexDeviceUpdateStatus> status) override {
        // Without a status, the outcome is the generic "update-ended".
        post(ReaderEvent::Kind::updateEnded, status ? updateStatusName(*status) : "update-ended");
    }

private:
    EventLoop& loop_;
    ReaderLink* owner_;
};

// The first reconnect wait is reconnectMin. handle() resets it there after each successful
// connection.
ReaderLink::ReaderLink(const BridgeConfig& config, EventLoop& loop, Listener listener)
    : config_(config), loop_(loop), listener_(std::move(listener)), backoff_(config.reconnectMin) {}

ReaderLink::~ReaderLink() {
    stop();
}

std::unique_ptr<ReaderLink> ReaderLink::open(const BridgeConfig& config, const ReaderSpec& wanted,
                                             EventLoop& loop, Listener listener,
                                             std::string& error) {
    // This build takes no reader address, and accepts at most one reader in the config.
    if (config.readers.size() > 1 || !wanted.address.empty()) {
        error =
            "this build links one reader per bridge, found by its name: give one --reader NAME "
            "without an address";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<ReaderLink> link(new ReaderLink(config, loop, std::move(listener)));
    if (config.sim) {
        link->simPlatform_ = std::make_shared<sim::SimPlatform>(sim::Clock::realTime);
        sim::SimReaderConfig reader;
        reader.answerDelay = config.simDelay;
        reader.storedReadings = storedReadings(config.simStored);
        link->simReader_ = sim::SimReader::attach(*link->simPlatform_, reader);
        // If another platform is already installed, the link cannot switch to the simulated one
        // and open fails.
        if (!ReaderInterface::usePlatform(link->simPlatform_)) {
            error = "the reader link is already in use in this process";
            return nullptr;
        }
    }
    // Without --sim the link runs on the default backend (BlueZ on the system bus).
    link->reader_ = &ReaderInterface::reader();
    // The delegate points back at the link, which stays at the same address inside the unique_ptr
    // that is returned.
    link->delegate_ = std::make_shared<Delegate>(loop, link.get());
    return link;
}

void ReaderLink::start() {
    // The delegate and the stay-connected mode are set before initializeBluetooth, so whatever it
    // reports has a receiver.
    reader_->setDelegate(delegate_);
    // Staying connected, the link itself follows up a drop or a failed attempt; else the
    // bridge does (reconnectLater()).
    reader_->setStayConnected(config_.stayConnected);
    reader_->initializeBluetooth();
    scheduleSimActions();
}

void ReaderLink::handle(const ReaderEvent& event) {
    // Events that were posted before stop() but run after it are dropped, and the listener does
    // not see them.
    if (stopped_) return;
    switch (event.kind) {
        case ReaderEvent::Kind::connected:
            connected_ = true;
            // The backoff is reset after a success, so the next drop waits reconnectMin again.
            backoff_ = config_.reconnectMin;
            break;
        case ReaderEvent::Kind::battery:
            // The battery report is the last step of setup. It marks the link ready only if it is
            // still connected.
            ready_ = connected_;
            break;
        case ReaderEvent::Kind::disconnected:
        case ReaderEvent::Kind::connectionFailed:
            connected_ = false;
            ready_ = false;
            // With stayConnected the interface retries by itself. Otherwise the link schedules the
            // retry.
            if (!config_.stayConnected) reconnectLater();
            break;
        default:
            break;
    }
    // The listener runs after the state is updated, so isConnected() and isReady() already reflect
    // this event.
    listener_(event);
}

void ReaderLink::reconnectLater() {
    // Any pending retry is cancelled first, so at most one reconnect timer exists.
    if (reconnectTimer_) loop_.cancel(reconnectTimer_);
    const double wait = backoff_;
    // The wait doubles up to reconnectMax. With 0.5 and 30 the waits are 0.5, 1, 2, 4, 8, 16, 30,
    // 30 and so on.
    backoff_ = std::min(backoff_ * 2, config_.reconnectMax);
    reconnectTimer_ = loop_.after(wait, [this] {
        reconnectTimer_ = 0;
        // The state is checked again because a connection may have come up while the timer was
        // waiting.
        if (!stopped_ && !connected_) reader_->connectToReader();
    });
}

void ReaderLink::scheduleSimActions() {
    if (!simReader_) return;
    if (config_.simTriggerEvery > 0) scheduleTrigger();
    if (config_.simExportEvery > 0) scheduleExport();
}

// The timer rearms itself every time it fires, including while disconnected, and fires only while
// connected. The cycle ends only when stop() cancels triggerTimer_. scheduleExport works the same
// way.
void ReaderLink::scheduleTrigger() {
    triggerTimer_ = loop_.after(config_.simTriggerEvery, [this] {
        if (connected_) simReader_->triggerReading();
        scheduleTrigger();
    });
}

void ReaderLink::scheduleExport() {
    exportTimer_ = loop_.after(config_.simExportEvery, [this] {
        if (connected_) simReader_->exportReadings();
        scheduleExport();
    });
}

// This passes straight through to the reader and does not check isReady().
void ReaderLink::scan() {
    reader_->scan();
}

void ReaderLink::writeContact(const std::string& email, const std::string& phone,
                              const std::string& tag) {
    // The result arrives on the reader's context. It is posted to the loop and goes through
    // handle(), so the stopped check applies and the listener receives contactWritten.
    reader_->writeContact(email, phone, tag, [this](bool ok, OrvexContactStatus status) {
        loop_.post([this, ok, status] {
            ReaderEvent e{ReaderEvent::Kind::contactWritten, std::nullopt};
            e.ok = ok;
            e.contactStatus = status;
            handle(e);
        });
    });
}

bool ReaderLink::exportReadings() {
    if (!simReader_) return false;
    simReader_->exportReadings();
    return true;
}

void ReaderLink::stop() {
    // stop() is idempotent, and the destructor calls it again.
    if (stopped_) return;
    stopped_ = true;
    // Each timer is cancelled and its id is reset to 0, so no rearming callback survives.
    for (auto* timer : {&reconnectTimer_, &triggerTimer_, &exportTimer_}) {
        if (*timer) loop_.cancel(*timer);
        *timer = 0;
    }
    // reader_ is still null if open() failed before it was assigned.
    if (!reader_) return;
    // The delegate is removed before disconnecting, so the disconnection is not reported as an
    // event.
    reader_->setDelegate(nullptr);
    // Staying connected, a link between two attempts must not make another.
    if (connected_ || config_.stayConnected) reader_->disconnectFromReader();
    connected_ = false;
    ready_ = false;
    // The platform's threads end before the process does, so nothing calls into the link
    // while it is torn down at exit.
    if (simPlatform_) simPlatform_->shutdown();
}

}  // namespace orvex::bridge
