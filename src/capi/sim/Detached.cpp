// SPDX-License-Identifier: Apache-2.0
// A simulated reader on no platform (<orvex/orvex_sim.h>, "A simulated reader on the host's
// own stack"): the host carries its bytes and keeps its clock.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "capi/sim/SimHandles.hpp"

namespace orvex::capi {

using platform::Bytes;
using platform::Uuid;

// The reader's side of a connection the host carries, and its clock. The reader's work is
// kept in time order and run by run(); nothing runs on its own.
class DetachedContext : public sim::SimDeviceContext,
                        public std::enable_shared_from_this<DetachedContext> {
public:
    // `notify` has been checked non-null by the caller, while `dropped` may be null, which end()
    // tests. The release function is armed separately through armRelease().
    DetachedContext(orvex_sim_reader_notify_fn notify, orvex_sim_reader_dropped_fn dropped,
                    void* userData)
        : notify_(notify), dropped_(dropped), user_(userData) {}

    void armRelease(orvex_release_fn release) { user_.arm(release); }
    // Held weakly: each call into the reader first locks it, and does nothing once the reader is
    // gone.
    void setReader(std::weak_ptr<sim::SimReader> reader) { reader_ = std::move(reader); }

    // --- sim::SimDeviceContext
    void notify(const Uuid& characteristic, Bytes value) override {
        {
            std::lock_guard lock(mutex_);
            // Values go out only while connected, and only for characteristics the host subscribed
            // to; the rest are dropped silently. The callback runs after the lock is released, so
            // it may call back into this context without deadlock.
            if (!connected_ || !notifying_.contains(characteristic)) return;
        }
        notify_(characteristic.str().c_str(), value.data(), value.size(), user_.get());
    }
    void disconnect() override {
        // The drop is queued rather than done at once: it happens during the host's next run().
        // The weak pointer turns it into a no-op if the context is gone by then. end(true) also
        // tells the host through `dropped`.
        post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->end(true);
        });
    }
    // Without a platform, advertising has no effect.
    void setAdvertising(bool) override {}
    bool isConnected() const override {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    bool isNotifying(const Uuid& characteristic) const override {
        std::lock_guard lock(mutex_);
        return notifying_.contains(characteristic);
    }
    std::shared_ptr<platform::Timer> schedule(double seconds, std::function<void()> action) override {
        // A negative delay is clamped to 0. The key pairs the due time with a rising sequence
        // number, so entries due at the same time run in the order they were scheduled. For
        // example, with now_ at 5, posting A and then B gives keys (5,1) and (5,2), and A runs
        // first.
        auto timer = std::make_shared<Due>();
        std::lock_guard lock(mutex_);
        timer->action = std::move(action);
        due_.emplace(std::make_pair(now_ + std::max(0.0, seconds), ++order_), timer);
        return timer;
    }
    void post(std::function<void()> action) override { schedule(0.0, std::move(action)); }
    double now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // --- the host
    void connected() {
        {
            std::lock_guard lock(mutex_);
            // The flag is set before onConnect runs, so anything the reader does inside onConnect
            // already sees the link as up.
            connected_ = true;
        }
        if (auto r = reader_.lock()) r->onConnect();
    }
    void end(bool byReader) {
        {
            std::lock_guard lock(mutex_);
            // A second end() returns here, so `dropped` fires at most once per connection. A host
            // calling connection_ended after the reader dropped the link does nothing.
            if (!connected_) return;
            connected_ = false;
            // Subscriptions are cleared so that a new connection starts with none.
            notifying_.clear();
        }
        if (auto r = reader_.lock()) r->onDisconnect();
        // The host is told only when the reader ended the link; when the host itself ended it, it
        // already knows.
        if (byReader && dropped_) dropped_(user_.get());
    }
    void subscribed(const Uuid& characteristic, bool enabled) {
        {
            std::lock_guard lock(mutex_);
            // Changes arriving while disconnected are ignored.
            if (!connected_) return;
            if (enabled) {
                notifying_.insert(characteristic);
            } else {
                notifying_.erase(characteristic);
            }
        }
        if (auto r = reader_.lock()) r->onNotifyChanged(characteristic, enabled);
    }
    void written(const Uuid& characteristic, const Bytes& bytes, platform::WriteType type) {
        // Writes made while disconnected are dropped before they reach the reader.
        if (!isConnected()) return;
        if (auto r = reader_.lock()) r->onWrite(bytes, characteristic, type);
    }
    // Runs what is due at or before `now`, each at its own time; returns when the next is
    // due, or a negative number.
    double run(double now) {
        // Each pass removes the earliest entry and runs it with the lock released. An action may
        // therefore schedule more work, and that work runs in this same call if it falls due by
        // `now`. now_ first moves to each entry's due time and never goes back. For example, with
        // now_ at 0 and entries at 1 and 3, run(2) runs the first entry with now_ at 1, then sets
        // now_ to 2 and returns 3.
        for (;;) {
            std::shared_ptr<Due> next;
            {
                std::lock_guard lock(mutex_);
                if (due_.empty() || due_.begin()->first.first > now) {
                    now_ = std::max(now_, now);
                    return due_.empty() ? -1.0 : due_.begin()->first.first;
                }
                now_ = std::max(now_, due_.begin()->first.first);
                next = due_.begin()->second;
                due_.erase(due_.begin());
            }
            // An invalidated entry is still removed from the queue, but its action is skipped.
            if (!next->cancelled) next->action();
        }
    }

private:
    struct Due : platform::Timer {
        // Invalidating only marks the entry; it stays queued until its time comes.
        void invalidate() override { cancelled = true; }
        std::function<void()> action;
        std::atomic<bool> cancelled{false};
    };

    const orvex_sim_reader_notify_fn notify_;
    const orvex_sim_reader_dropped_fn dropped_;
    UserData user_;
    std::weak_ptr<sim::SimReader> reader_;
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    bool connected_ = false;
    std::set<Uuid> notifying_;
    double now_ = 0.0;
    std::uint64_t order_ = 0;
    std::map<std::pair<double, std::uint64_t>, std::shared_ptr<Due>> due_;
};

namespace {

template <class F>
orvex_error onDetached(orvex_sim_reader* device, F&& action) noexcept {
    // Refuses handles without a detached context, such as readers made by orvex_sim_reader_attach.
    if (!device || !device->detached) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] { return action(*device->detached); });
}

const char* staticText(const Uuid& uuid) {
    // The few layouts there are, each text made once.
    static std::mutex mutex;
    // Entries are never erased and each string sits in its own allocation, so a returned pointer
    // stays valid for the rest of the program. Each distinct UUID text is stored once.
    static std::map<std::string, std::unique_ptr<std::string>> texts;
    std::lock_guard lock(mutex);
    auto& slot = texts[uuid.str()];
    if (!slot) slot = std::make_unique<std::string>(uuid.str());
    return slot->c_str();
}

}  // namespace
}  // namespace orvex::capi

using orvex::capi::DetachedContext;
using orvex::capi::guarded;

extern "C" {

orvex_error orvex_sim_reader_create_detached(const orvex_sim_reader_config* config,
                                             orvex_sim_reader_notify_fn notify,
                                             orvex_sim_reader_dropped_fn dropped, void* user_data,
                                             orvex_release_fn release, orvex_sim_reader** device) {
    // Every failure after this check leaves `*device` null.
    if (!device) return ORVEX_ERROR_INVALID_ARGUMENT;
    *device = nullptr;
    if (!notify) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        auto made = std::make_unique<orvex_sim_reader>();
        made->reader = std::make_shared<orvex::sim::SimReader>(
            config ? config->config : orvex::sim::SimReaderConfig{});
        made->detached = std::make_shared<DetachedContext>(notify, dropped, user_data);
        // The reader and the context are linked both ways before the handle exists. The release
        // function is armed last, after every step that can throw.
        made->detached->setReader(made->reader);
        made->reader->attached(made->detached);
        made->detached->armRelease(release);
        *device = made.release();
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_gatt(const orvex_sim_reader* device, const char** service,
                                  const char** notify, const char** write,
                                  orvex_write_type* write_type) {
    if (!device || !service || !notify || !write || !write_type) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        // The service is the first entry of the layout. All three texts come from staticText, so
        // the caller never frees them.
        const auto kind = device->reader->config().service;
        const auto layout = orvex::sim::SimReader::gattLayout(kind);
        *service = orvex::capi::staticText(layout.front().uuid);
        *notify = orvex::capi::staticText(orvex::sim::SimReader::notifyCharacteristic(kind));
        *write = orvex::capi::staticText(orvex::sim::SimReader::writeCharacteristic(kind));
        *write_type = kind == orvex::sim::SimService::serial16 ? ORVEX_WRITE_WITHOUT_RESPONSE
                                                               : ORVEX_WRITE_WITH_RESPONSE;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_connected(orvex_sim_reader* device) {
    return orvex::capi::onDetached(device, [](DetachedContext& c) {
        c.connected();
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_connection_ended(orvex_sim_reader* device) {
    return orvex::capi::onDetached(device, [](DetachedContext& c) {
        // false: the host ended the link itself, so `dropped` is not called back.
        c.end(false);
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_subscribed(orvex_sim_reader* device, const char* characteristic,
                                        bool enabled) {
    if (!characteristic) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::onDetached(device, [&](DetachedContext& c) {
        c.subscribed(orvex::platform::Uuid(characteristic), enabled);
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_written(orvex_sim_reader* device, const char* characteristic,
                                     const uint8_t* bytes, size_t size) {
    if (!characteristic || (size > 0 && !bytes)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::onDetached(device, [&](DetachedContext& c) {
        // The write type is always reported as without response, whatever the host used. A null
        // `bytes` with size 0 forms an empty range.
        c.written(orvex::platform::Uuid(characteristic), orvex::platform::Bytes(bytes, bytes + size),
                  orvex::platform::WriteType::withoutResponse);
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_run(orvex_sim_reader* device, double now, double* next) {
    return orvex::capi::onDetached(device, [&](DetachedContext& c) {
        const double due = c.run(now);
        // `next` is optional. A negative value written to it means nothing is queued.
        if (next) *next = due;
        return ORVEX_OK;
    });
}

}  // extern "C"
