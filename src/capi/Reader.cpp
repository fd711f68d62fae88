// SPDX-License-Identifier: Apache-2.0
// Readers in the C interface: a C++ delegate that calls the host's C callbacks, and the
// link's operations.
//
// Lifetimes. The link holds the delegate strongly and lets each call it makes hold it too,
// so a delegate replaced or let go during one of its calls ends when that call returns: the
// delegate's destructor releases the host's user data, which is therefore never released
// while a callback that was given it runs. The link's destructor waits for a call under way
// on another thread and lets no call start after it; from inside a call it returns at once.
// A contact write's completion is kept by the link until it reports; the reader keeps a list
// of the writes it has not heard back from, to release their user data when it is
// destroyed first.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capi/Handles.hpp"
#include "orvex/ReaderInterface.hpp"

struct orvex_reader_callbacks {
    orvex_reader_event_fn bluetoothReady = nullptr;
    orvex_bluetooth_error_fn bluetoothError = nullptr;
    orvex_ble_detected_fn bleDetected = nullptr;
    orvex_reader_event_fn connecting = nullptr;
    orvex_connection_failed_fn connectionFailed = nullptr;
    orvex_reader_event_fn connected = nullptr;
    orvex_disconnected_fn disconnected = nullptr;
    orvex_scan_received_fn scanReceived = nullptr;
    orvex_reader_scanning_fn readerScanning = nullptr;
    orvex_export_received_fn exportReceived = nullptr;
    orvex_reader_event_fn scanFailed = nullptr;
    orvex_version_fn version = nullptr;
    orvex_number_fn battery = nullptr;
    orvex_number_fn updateStarted = nullptr;
    orvex_number_fn updateProgress = nullptr;
    orvex_update_ended_fn updateEnded = nullptr;
};

namespace {

using orvex::capi::UserData;

// One contact write not yet reported. Whoever first claims it, the completion or the
// reader's destruction, releases the host's user data.
struct PendingWrite {
    PendingWrite(orvex_reader* reader, orvex_contact_written_fn completion, void* data)
        : reader(reader), completion(completion), userData(data) {}

    bool claim() { return !claimed.exchange(true); }

    orvex_reader* reader;
    orvex_contact_written_fn completion;
    UserData userData;
    std::atomic<bool> claimed{false};
};

// The host's callback set as a C++ delegate.
class CallbackDelegate final : public orvex::ReaderInterfaceDelegate {
public:
    CallbackDelegate(orvex_reader* reader, const orvex_reader_callbacks& callbacks, void* data)
        : reader_(reader), callbacks_(callbacks), userData_(data) {}

    UserData& userData() { return userData_; }

    void btReader() override { call(callbacks_.bluetoothReady); }
    void btError(orvex::OrvexBluetoothError reason) override {
        call(callbacks_.bluetoothError, static_cast<orvex_bluetooth_error>(reason));
    }
    void bleDetected(const std::string& prefix, const std::string& deviceName) override {
        call(callbacks_.bleDetected, prefix.c_str(), deviceName.c_str());
    }
    void connecting() override { call(callbacks_.connecting); }
    void connectionFailed(orvex::OrvexConnectionError error) override {
        call(callbacks_.connectionFailed, static_cast<orvex_connection_error>(error));
    }
    void readerConnected() override { call(callbacks_.connected); }
    void readerDisconnected(orvex::OrvexDisconnectionCause cause) override {
        call(callbacks_.disconnected, static_cast<orvex_disconnection_cause>(cause));
    }
    void scanReceived(std::optional<orvex::ScanResult> result, bool contactPending) override {
        if (!callbacks_.scanReceived) return;
        if (!result) return call(callbacks_.scanReceived, nullptr, contactPending);
        const orvex_scan_result reading(std::move(*result));
        call(callbacks_.scanReceived, &reading, contactPending);
    }
    void readerScanning(bool active) override { call(callbacks_.readerScanning, active); }
    void exportReceived(std::optional<orvex::ScanResult> result, long number) override {
        if (!callbacks_.exportReceived) return;
        if (!result) return call(callbacks_.exportReceived, nullptr, number);
        const orvex_scan_result record(std::move(*result));
        call(callbacks_.exportReceived, &record, number);
    }
    void scanFailed() override { call(callbacks_.scanFailed); }
    void version(const std::string& text) override { call(callbacks_.version, text.c_str()); }
    void battery(long level) override { call(callbacks_.battery, level); }
    void startUpdate(long slices) override { call(callbacks_.updateStarted, slices); }
    void updateStatus(long slice) override { call(callbacks_.updateProgress, slice); }
    void endUpdate(std::optional<orvex::OrvexDeviceUpdateStatus> status) override {
        // Always present when the link reports it.
        const auto outcome = status.value_or(orvex::OrvexDeviceUpdateStatus::failed);
        call(callbacks_.updateEnded, static_cast<orvex_update_status>(outcome));
    }

private:
    template <class Fn, class... Args>
    void call(Fn fn, Args... args) {
        if (fn) fn(reader_, args..., userData_.get());
    }

    // Valid while the link may call this delegate: the reader's destruction closes the
    // link to further calls before the handle is freed.
    orvex_reader* reader_;
    const orvex_reader_callbacks callbacks_;
    UserData userData_;
};

}  // namespace

struct orvex_reader {
    std::shared_ptr<orvex::ReaderInterface> link;
    std::mutex mutex;
    std::vector<std::shared_ptr<PendingWrite>> writes;  // not yet reported; under `mutex`
};

namespace {

using orvex::capi::guarded;

// Runs `operation` on the reader's link.
template <class F>
orvex_error onLink(orvex_reader* reader, F&& operation) noexcept {
    if (!reader) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        operation(*reader->link);
        return ORVEX_OK;
    });
}

// A callback left NULL is simply not called.
template <class Fn>
orvex_error setCallback(orvex_reader_callbacks* callbacks, Fn orvex_reader_callbacks::*slot,
                        Fn fn) noexcept {
    return orvex::capi::setFunction(callbacks, slot, fn, orvex::capi::NullFunction::allowed);
}

}  // namespace

extern "C" {

orvex_error orvex_reader_callbacks_create(orvex_reader_callbacks** callbacks) {
    if (!callbacks) return ORVEX_ERROR_INVALID_ARGUMENT;
    *callbacks = nullptr;
    return guarded([&] {
        *callbacks = new orvex_reader_callbacks{};
        return ORVEX_OK;
    });
}

void orvex_reader_callbacks_destroy(orvex_reader_callbacks* callbacks) {
    delete callbacks;
}

orvex_error orvex_reader_callbacks_on_bluetooth_ready(orvex_reader_callbacks* callbacks,
                                                      orvex_reader_event_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::bluetoothReady, fn);
}

orvex_error orvex_reader_callbacks_on_bluetooth_error(orvex_reader_callbacks* callbacks,
                                                      orvex_bluetooth_error_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::bluetoothError, fn);
}

orvex_error orvex_reader_callbacks_on_ble_detected(orvex_reader_callbacks* callbacks,
                                                   orvex_ble_detected_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::bleDetected, fn);
}

orvex_error orvex_reader_callbacks_on_connecting(orvex_reader_callbacks* callbacks,
                                                 orvex_reader_event_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::connecting, fn);
}

orvex_error orvex_reader_callbacks_on_connection_failed(orvex_reader_callbacks* callbacks,
                                                        orvex_connection_failed_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::connectionFailed, fn);
}

orvex_error orvex_reader_callbacks_on_connected(orvex_reader_callbacks* callbacks,
                                                orvex_reader_event_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::connected, fn);
}

orvex_error orvex_reader_callbacks_on_disconnected(orvex_reader_callbacks* callbacks,
                                                   orvex_disconnected_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::disconnected, fn);
}

orvex_error orvex_reader_callbacks_on_scan_received(orvex_reader_callbacks* callbacks,
                                                    orvex_scan_received_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::scanReceived, fn);
}

orvex_error orvex_reader_callbacks_on_reader_scanning(orvex_reader_callbacks* callbacks,
                                                      orvex_reader_scanning_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::readerScanning, fn);
}

orvex_error orvex_reader_callbacks_on_export_received(orvex_reader_callbacks* callbacks,
                                                      orvex_export_received_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::exportReceived, fn);
}

orvex_error orvex_reader_callbacks_on_scan_failed(orvex_reader_callbacks* callbacks,
                                                  orvex_reader_event_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::scanFailed, fn);
}

orvex_error orvex_reader_callbacks_on_version(orvex_reader_callbacks* callbacks,
                                              orvex_version_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::version, fn);
}

orvex_error orvex_reader_callbacks_on_battery(orvex_reader_callbacks* callbacks,
                                              orvex_number_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::battery, fn);
}

orvex_error orvex_reader_callbacks_on_update_started(orvex_reader_callbacks* callbacks,
                                                     orvex_number_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::updateStarted, fn);
}

orvex_error orvex_reader_callbacks_on_update_progress(orvex_reader_callbacks* callbacks,
                                                      orvex_number_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::updateProgress, fn);
}

orvex_error orvex_reader_callbacks_on_update_ended(orvex_reader_callbacks* callbacks,
                                                   orvex_update_ended_fn fn) {
    return setCallback(callbacks, &orvex_reader_callbacks::updateEnded, fn);
}

orvex_error orvex_reader_create(orvex_platform* platform, orvex_reader** reader) {
    if (!reader) return ORVEX_ERROR_INVALID_ARGUMENT;
    *reader = nullptr;
    if (!platform || !platform->platform) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        auto made = std::make_unique<orvex_reader>();
        made->link = orvex::ReaderInterface::create(platform->platform);
        *reader = made.release();
        return ORVEX_OK;
    });
}

void orvex_reader_destroy(orvex_reader* reader) {
    if (!reader) return;
    try {
        // The callback set goes first: nothing new reaches it, and it ends once a call of
        // it under way on another thread has returned (which the link's end waits for).
        reader->link->setDelegate(nullptr);
        // No callback starts from here on; one under way on another thread has returned.
        reader->link.reset();
    } catch (...) {
        // Letting the link go does not throw; nothing is left to report it to.
    }
    // Writes the link ended without reporting: their user data goes now.
    for (auto& write : reader->writes) {
        if (write->claim()) write->userData.release();
    }
    delete reader;
}

orvex_error orvex_reader_set_callbacks(orvex_reader* reader,
                                       const orvex_reader_callbacks* callbacks, void* user_data,
                                       orvex_release_fn release) {
    if (!reader) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        auto delegate = std::make_shared<CallbackDelegate>(
            reader, callbacks ? *callbacks : orvex_reader_callbacks{}, user_data);
        delegate->userData().arm(release);
        try {
            reader->link->setDelegate(delegate);
        } catch (...) {
            delegate->userData().disarm();
            throw;
        }
        return ORVEX_OK;
    });
}

orvex_error orvex_reader_set_address(orvex_reader* reader, const char* address) {
    return onLink(reader, [&](auto& link) { link.setReaderAddress(address ? address : ""); });
}

orvex_error orvex_reader_set_name(orvex_reader* reader, const char* name) {
    return onLink(reader, [&](auto& link) { link.setReaderName(name ? name : ""); });
}

orvex_error orvex_reader_set_stay_connected(orvex_reader* reader, bool on) {
    return onLink(reader, [&](auto& link) { link.setStayConnected(on); });
}

orvex_error orvex_reader_set_micro_app_image_path(orvex_reader* reader, const char* path) {
    if (!path) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onLink(reader, [&](auto& link) { link.setMicroAppImagePath(path); });
}

orvex_error orvex_reader_initialize(orvex_reader* reader) {
    return onLink(reader, [](auto& link) { link.initializeBluetooth(); });
}

orvex_error orvex_reader_connect(orvex_reader* reader) {
    return onLink(reader, [](auto& link) { link.connectToReader(); });
}

orvex_error orvex_reader_disconnect(orvex_reader* reader) {
    return onLink(reader, [](auto& link) { link.disconnectFromReader(); });
}

orvex_error orvex_reader_scan(orvex_reader* reader) {
    return onLink(reader, [](auto& link) { link.scan(); });
}

orvex_error orvex_reader_write_contact(orvex_reader* reader, const char* email,
                                       const char* phone, const char* xpdr_id,
                                       orvex_contact_written_fn completion, void* user_data,
                                       orvex_release_fn release) {
    if (!reader || !email || !phone || !xpdr_id) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        auto write = std::make_shared<PendingWrite>(reader, completion, user_data);
        std::function<void(bool, orvex::OrvexContactStatus)> report =
            [write](bool success, orvex::OrvexContactStatus status) {
                if (!write->claim()) return;
                if (write->completion) {
                    write->completion(write->reader, success,
                                      static_cast<orvex_contact_status>(status),
                                      write->userData.get());
                }
                write->userData.release();
            };
        try {
            std::string name(email), telephone(phone), id(xpdr_id);
            {
                std::lock_guard lock(reader->mutex);
                std::erase_if(reader->writes, [](const auto& w) { return w->claimed.load(); });
                reader->writes.push_back(write);
            }
            write->userData.arm(release);
            reader->link->writeContact(std::move(name), std::move(telephone), std::move(id),
                                       std::move(report));
        } catch (...) {
            write->claim();
            write->userData.disarm();
            throw;
        }
        return ORVEX_OK;
    });
}

bool orvex_reader_is_connected(const orvex_reader* reader) {
    return reader && reader->link->isConnected();
}

bool orvex_reader_is_ready(const orvex_reader* reader) {
    return reader && reader->link->isReady();
}

bool orvex_reader_is_scanning(const orvex_reader* reader) {
    return reader && reader->link->isScanning();
}

bool orvex_is_reader_name(const char* name) {
    return name && orvex::capi::guardedValue(false, [&] {
               return orvex::ReaderInterface::isReaderName(name);
           });
}

}  // extern "C"
