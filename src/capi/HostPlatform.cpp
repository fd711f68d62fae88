// SPDX-License-Identifier: Apache-2.0
// A platform on the host's own Bluetooth stack (<orvex/orvex.h>, "A platform on the host's
// own Bluetooth stack"): the seam's operations become the builder's callbacks, and the
// host's events are queued for the link's queue, which the host runs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capi/Handles.hpp"

// Holds the host's eleven callbacks, all null at first. orvex_host_platform_create copies the
// whole table into the platform, so the builder may be destroyed or changed once create has
// returned.
struct orvex_host_platform_builder {
    orvex_host_wake_fn wake = nullptr;
    orvex_host_scan_fn scan = nullptr;
    orvex_host_peripheral_fn connect = nullptr;
    orvex_host_peripheral_fn cancelConnection = nullptr;
    orvex_host_peripheral_fn discoverServices = nullptr;
    orvex_host_discover_characteristics_fn discoverCharacteristics = nullptr;
    orvex_host_subscribe_fn subscribe = nullptr;
    orvex_host_write_fn write = nullptr;
    orvex_host_now_fn now = nullptr;
    orvex_host_schedule_timer_fn scheduleTimer = nullptr;
    orvex_host_cancel_timer_fn cancelTimer = nullptr;

    // Create refuses a builder for which this is false. Every later call through
    // HostPlatform::calls can therefore skip a null check, and setCall refuses NULL, so a slot
    // once set stays set.
    bool complete() const {
        return wake && scan && connect && cancelConnection && discoverServices &&
               discoverCharacteristics && subscribe && write && now && scheduleTimer &&
               cancelTimer;
    }
};

namespace orvex::capi {
namespace {

using platform::Bytes;
using platform::Uuid;

class HostPlatform;

// One object stands for both a service and a characteristic and carries only its UUID. The
// peripheral keeps one per UUID, so a UUID reported as a service and again as a characteristic
// yields the same object.
class HostGattObject : public platform::Service, public platform::Characteristic {
public:
    explicit HostGattObject(Uuid uuid) : uuid_(uuid) {}
    Uuid uuid() const override { return uuid_; }

private:
    const Uuid uuid_;
};

class HostCentral;

// Touched on the link queue only, apart from what the constructor sets.
class HostPeripheral : public platform::Peripheral,
                       public std::enable_shared_from_this<HostPeripheral> {
public:
    // The platform is held weakly, so a peripheral never keeps it alive. The platform owns each
    // peripheral through its identifier map.
    HostPeripheral(std::weak_ptr<HostPlatform> platform, std::string identifier)
        : platform_(std::move(platform)), identifier_(std::move(identifier)) {}

    std::optional<std::string> name() const override { return name_; }
    std::string identifier() const override { return identifier_; }
    std::optional<int> rssi() const override { return rssi_; }
    void setDelegate(std::weak_ptr<platform::PeripheralDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }
    void discoverServices(const std::vector<Uuid>& services) override;
    void discoverCharacteristics(const std::vector<Uuid>& characteristics,
                                 const std::shared_ptr<platform::Service>& service) override;
    void setNotifyValue(bool enabled,
                        const std::shared_ptr<platform::Characteristic>& characteristic) override;
    void writeValue(const Bytes& data,
                    const std::shared_ptr<platform::Characteristic>& characteristic,
                    platform::WriteType type) override;
    // False while the host has said it is not ready, and also while refused writes still wait. A
    // true ready flag alone does not let new writes overtake old ones.
    bool canSendWriteWithoutResponse() const override { return ready_ && refused_.empty(); }
    // The host reports the peripheral ready again: what it refused goes out first, in order.
    void readyAgain();
    std::size_t maximumWriteLength(platform::WriteType) const override { return writeLength_; }

    // Null once the delegate is gone; every event handler then drops the event.
    std::shared_ptr<platform::PeripheralDelegate> delegate() const { return delegate_.lock(); }
    // A linear search over the objects seen so far, making one on first sight and keeping it for
    // the peripheral's life. Each later event with the same UUID text hands the delegate the same
    // shared_ptr.
    std::shared_ptr<HostGattObject> object(const std::string& uuidText) {
        const Uuid uuid(uuidText);
        for (const auto& o : objects_) {
            if (o->uuid() == uuid) return o;
        }
        return objects_.emplace_back(std::make_shared<HostGattObject>(uuid));
    }

    // The fields below are written by the C entry points on the link queue. found sets name_ and
    // rssi_, ready_to_write sets ready_, write_length replaces the default 20, and connect sets
    // central.
    std::optional<std::string> name_;
    std::optional<int> rssi_;
    bool ready_ = true;
    std::size_t writeLength_ = 20;
    // The central that last called connect for this peripheral; connected, connect-failed and
    // disconnected events go only to it.
    std::weak_ptr<HostCentral> central;

private:
    // A write the host refused. It holds the characteristic shared, so the characteristic outlives
    // the wait until readyAgain resends it.
    struct Refused {
        Bytes bytes;
        std::shared_ptr<platform::Characteristic> characteristic;
        platform::WriteType type;
    };
    // Hands one write to the host; false when it refused it.
    bool send(const Bytes& data, const platform::Characteristic& characteristic,
              platform::WriteType type);

    // First in, first out: readyAgain resends from the front, in the order writeValue received
    // them.
    std::deque<Refused> refused_;
    std::weak_ptr<HostPlatform> platform_;
    const std::string identifier_;
    std::weak_ptr<platform::PeripheralDelegate> delegate_;
    std::vector<std::shared_ptr<HostGattObject>> objects_;
};

// Turns central calls into the host's scan, connect and cancel callbacks. Its scanning flag
// decides which centrals see discoveries.
class HostCentral : public platform::CentralManager,
                    public std::enable_shared_from_this<HostCentral> {
public:
    HostCentral(std::weak_ptr<HostPlatform> platform,
                std::weak_ptr<platform::CentralManagerDelegate> delegate)
        : platform_(std::move(platform)), delegate_(std::move(delegate)) {}

    platform::ManagerState state() const override;
    void scanForPeripherals() override;
    bool isScanning() const override { return scanning; }
    void stopScan() override;
    void connect(const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<platform::Peripheral>& peripheral) override;

    std::shared_ptr<platform::CentralManagerDelegate> delegate() const { return delegate_.lock(); }
    // Set by scanForPeripherals and cleared by stopScan or by any adapter state other than
    // poweredOn. orvex_host_platform_found delivers only to centrals for which it is true.
    bool scanning = false;

private:
    std::weak_ptr<HostPlatform> platform_;
    std::weak_ptr<platform::CentralManagerDelegate> delegate_;
};

// The handle scheduleTimer returns. It knows only the timer's number, which is unique within its
// platform because lastTimer_ only counts up.
class HostTimer : public platform::Timer {
public:
    HostTimer(std::weak_ptr<HostPlatform> platform, std::uint64_t number)
        : platform_(std::move(platform)), number_(number) {}
    void invalidate() override;

private:
    std::weak_ptr<HostPlatform> platform_;
    const std::uint64_t number_;
};

// A single object serves as the platform, the link queue and the main executor. Any thread may
// post; each post calls the host's wake, and the host drains the queue with
// orvex_host_platform_run on a thread of its choosing.
class HostPlatform : public platform::Platform,
                     public platform::Executor,
                     public std::enable_shared_from_this<HostPlatform> {
public:
    // The user data is held unarmed: its release hook runs only after armRelease, when the
    // platform's destructor destroys user_ or on release().
    HostPlatform(const orvex_host_platform_builder& calls, void* userData)
        : calls(calls), user_(userData) {}
    void armRelease(orvex_release_fn release) { user_.arm(release); }

    // --- platform::Platform (link queue)
    std::shared_ptr<platform::CentralManager> createCentralManager(
        std::weak_ptr<platform::CentralManagerDelegate> delegate) override {
        // Only a weak pointer is kept, so the caller alone keeps the central alive. The first
        // state report is posted rather than called, so the delegate hears it after
        // createCentralManager has returned.
        auto central = std::make_shared<HostCentral>(weak_from_this(), std::move(delegate));
        centrals_.push_back(central);
        post([weak = std::weak_ptr(central), self = weak_from_this()] {
            auto c = weak.lock();
            auto p = self.lock();
            if (c && p) {
                if (auto d = c->delegate()) d->centralManagerDidUpdateState(p->adapter);
            }
        });
        return central;
    }
    platform::Executor& linkQueue() override { return *this; }
    platform::Executor& mainExecutor() override { return *this; }
    std::shared_ptr<platform::Timer> scheduleTimer(double seconds, bool repeats,
                                                   std::function<void()> action) override {
        // Numbers start at 1 and rise by one, so a first and second timer get 1 and 2. The entry
        // is stored before the host is asked, so a timer_fired for that number always finds it.
        const auto number = ++lastTimer_;
        timers_[number] = Armed{seconds, repeats, std::move(action)};
        calls.scheduleTimer(number, seconds, user());
        return std::make_shared<HostTimer>(weak_from_this(), number);
    }
    // Asks the host on every call; nothing is cached.
    double now() const override { return calls.now(user()); }
    // Locked because orvex_host_platform_set_micro_app_image writes the image straight from the
    // caller's thread, not through the queue. The caller gets a copy.
    std::optional<Bytes> microAppImage() override {
        std::lock_guard lock(imageMutex_);
        return image_;
    }

    // --- platform::Executor: any thread
    void post(std::function<void()> block) override {
        {
            // The mutex is released before wake is called, so a host whose wake drains the queue
            // at once does not find it held.
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(block));
        }
        calls.wake(user());
    }

    // The host's queue.
    void run() {
        // A block that calls run again on the draining thread returns at once. The outer loop
        // picks up whatever that block posted.
        if (runner_.load() == std::this_thread::get_id()) return;
        // A block may let go of the last reader and the host its handle: the platform lives
        // until the run is over.
        const auto self = shared_from_this();
        // The platform's own shared_ptr is taken first, so a block that drops the last outside
        // owner does not destroy the object mid-loop.
        runner_.store(std::this_thread::get_id());
        for (;;) {
            // One block is taken at a time, and the lock is not held while it runs. Blocks may
            // post more, and the loop ends only when the queue is empty, including what was posted
            // during the run.
            std::function<void()> block;
            {
                std::lock_guard lock(queueMutex_);
                if (queue_.empty()) break;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            block();
        }
        runner_.store({});
    }

    // Runs `f(*this)` on the link queue while the platform lives.
    void later(std::function<void(HostPlatform&)> f) {
        // Captures the platform weakly, so queued work never keeps it alive; once it is gone, f is
        // skipped.
        post([weak = weak_from_this(), f = std::move(f)] {
            if (auto self = weak.lock()) f(*self);
        });
    }

    // --- link queue
    std::shared_ptr<HostPeripheral> peripheral(const std::string& identifier) {
        // Finds or makes the peripheral for an identifier. Entries are never erased, so one
        // identifier maps to one object for the platform's whole life.
        auto& slot = peripherals_[identifier];
        if (!slot) slot = std::make_shared<HostPeripheral>(weak_from_this(), identifier);
        return slot;
    }
    // Unlike peripheral(), this makes nothing. Events for an identifier never reported through
    // found are dropped by onPeripheral.
    std::shared_ptr<HostPeripheral> known(const std::string& identifier) const {
        auto it = peripherals_.find(identifier);
        return it == peripherals_.end() ? nullptr : it->second;
    }
    // Prunes centrals that have gone and returns strong pointers. Callers can then loop over them
    // while a delegate callback lets go of a central.
    std::vector<std::shared_ptr<HostCentral>> centrals() {
        std::vector<std::shared_ptr<HostCentral>> live;
        std::erase_if(centrals_, [](const auto& c) { return c.expired(); });
        for (const auto& c : centrals_) {
            if (auto central = c.lock()) live.push_back(std::move(central));
        }
        return live;
    }
    // An unknown number, whether cancelled or one-shot and already fired, is ignored. The action
    // is copied because erase destroys the entry. A repeating timer is rescheduled with the host
    // before its action runs, so an invalidate from inside the action cancels that new schedule.
    void fire(std::uint64_t number) {
        auto it = timers_.find(number);
        if (it == timers_.end()) return;
        auto action = it->second.action;
        if (it->second.repeats) {
            calls.scheduleTimer(number, it->second.seconds, user());
        } else {
            timers_.erase(it);
        }
        action();
    }
    void cancel(std::uint64_t number) {
        // Only a number still armed reaches the host. A second invalidate, or one after a one-shot
        // fired, calls nothing.
        if (timers_.erase(number) > 0) calls.cancelTimer(number, user());
    }
    void setImage(std::optional<Bytes> image) {
        std::lock_guard lock(imageMutex_);
        image_ = std::move(image);
    }

    void* user() const { return user_.get(); }

    // The builder's table copied at creation; every call passes user() as the host's context.
    const orvex_host_platform_builder calls;
    // Unknown until the host's first orvex_host_platform_adapter_state has been applied on the
    // queue.
    platform::ManagerState adapter = platform::ManagerState::unknown;

private:
    struct Armed {
        double seconds;
        bool repeats;
        std::function<void()> action;
    };

    UserData user_;
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
    // The default id means no thread is draining.
    std::atomic<std::thread::id> runner_{};
    std::vector<std::weak_ptr<HostCentral>> centrals_;
    // Strong pointers: a peripheral lives as long as the platform, whatever the centrals hold.
    std::map<std::string, std::shared_ptr<HostPeripheral>> peripherals_;
    std::uint64_t lastTimer_ = 0;
    std::map<std::uint64_t, Armed> timers_;
    std::mutex imageMutex_;
    std::optional<Bytes> image_;
};

// Does nothing once the platform is gone.
void HostTimer::invalidate() {
    if (auto p = platform_.lock()) p->cancel(number_);
}

// A central whose platform is gone reports unknown.
platform::ManagerState HostCentral::state() const {
    auto p = platform_.lock();
    return p ? p->adapter : platform::ManagerState::unknown;
}

// scan(true) goes to the host even when the radio is off. Only this central's flag records whether
// discoveries reach it.
void HostCentral::scanForPeripherals() {
    auto p = platform_.lock();
    if (!p) return;
    // A radio that is not on does not scan: the host's stack ignores the request.
    scanning = p->adapter == platform::ManagerState::poweredOn;
    p->calls.scan(true, p->user());
}

void HostCentral::stopScan() {
    auto p = platform_.lock();
    // A central that was not scanning never tells the host anything. Example: with two centrals
    // scanning, the first stopScan returns after the loop finds the second, and only the second
    // sends scan(false).
    if (!p || !scanning) return;
    scanning = false;
    // The stack scans for every central: it stops when none scans any more.
    for (const auto& c : p->centrals()) {
        if (c->scanning) return;
    }
    p->calls.scan(false, p->user());
}

// Only peripherals made by this file are accepted. Recording this central routes later connection
// events to it, replacing any central that connected the same peripheral before.
void HostCentral::connect(const std::shared_ptr<platform::Peripheral>& peripheral) {
    auto p = platform_.lock();
    auto hp = std::dynamic_pointer_cast<HostPeripheral>(peripheral);
    if (!p || !hp) return;
    hp->central = weak_from_this();
    p->calls.connect(hp->identifier().c_str(), p->user());
}

// Works by identifier, so any Peripheral is passed on to the host.
void HostCentral::cancelPeripheralConnection(const std::shared_ptr<platform::Peripheral>& peripheral) {
    auto p = platform_.lock();
    if (!p || !peripheral) return;
    p->calls.cancelConnection(peripheral->identifier().c_str(), p->user());
}

// The requested service UUIDs are not passed on: the host is asked for the peripheral's services
// without a filter.
void HostPeripheral::discoverServices(const std::vector<Uuid>&) {
    if (auto p = platform_.lock()) p->calls.discoverServices(identifier_.c_str(), p->user());
}

// The requested characteristic UUIDs are not passed on; the host gets the peripheral and the
// service's UUID text.
void HostPeripheral::discoverCharacteristics(const std::vector<Uuid>&,
                                             const std::shared_ptr<platform::Service>& service) {
    auto p = platform_.lock();
    if (!p || !service) return;
    p->calls.discoverCharacteristics(identifier_.c_str(), service->uuid().str().c_str(), p->user());
}

void HostPeripheral::setNotifyValue(bool enabled,
                                    const std::shared_ptr<platform::Characteristic>& characteristic) {
    auto p = platform_.lock();
    if (!p || !characteristic) return;
    p->calls.subscribe(identifier_.c_str(), characteristic->uuid().str().c_str(), enabled, p->user());
}

// Returns the host write's own answer. When the platform is gone it returns true, so writeValue
// queues nothing.
bool HostPeripheral::send(const Bytes& data, const platform::Characteristic& characteristic,
                          platform::WriteType type) {
    auto p = platform_.lock();
    if (!p) return true;  // nowhere to go: dropped with the platform
    return p->calls.write(identifier_.c_str(), characteristic.uuid().str().c_str(), data.data(),
                          data.size(),
                          type == platform::WriteType::withResponse ? ORVEX_WRITE_WITH_RESPONSE
                                                                    : ORVEX_WRITE_WITHOUT_RESPONSE,
                          p->user());
}

// Both write types pass through the same queue. Example: A is sent, B is refused, so ready_
// becomes false and B waits. C then waits behind B without being offered to the host.
void HostPeripheral::writeValue(const Bytes& data,
                                const std::shared_ptr<platform::Characteristic>& characteristic,
                                platform::WriteType type) {
    if (!characteristic) return;
    // Behind a refused write everything waits, so that the order holds.
    if (!refused_.empty() || !send(data, *characteristic, type)) {
        ready_ = false;
        refused_.push_back({data, characteristic, type});
    }
}

// The flag is set first; it ends true only when every waiting write has gone. The first refusal
// stays at the front for the next readyAgain. The delegate hears that writes may go on only after
// the queue is empty.
void HostPeripheral::readyAgain() {
    ready_ = true;
    while (!refused_.empty()) {
        const auto& next = refused_.front();
        if (!send(next.bytes, *next.characteristic, next.type)) {
            ready_ = false;
            return;
        }
        refused_.pop_front();
    }
    if (auto d = delegate()) d->peripheralIsReadyToSendWriteWithoutResponse(shared_from_this());
}

// The cast gives null for a platform not made by this file, which callers report as NOT_SUPPORTED,
// while a null handle is INVALID_ARGUMENT.
HostPlatform* hostOf(orvex_platform* platform) {
    return platform ? dynamic_cast<HostPlatform*>(platform->platform.get()) : nullptr;
}

// Queues `f(platform, peripheral)` for the peripheral named `identifier`.
template <class F>
orvex_error onPeripheral(orvex_platform* platform, const char* identifier, F f) {
    // Empty and null identifiers are refused at once. Otherwise the identifier is copied into the
    // queued block, since the caller's text need not outlive the call.
    if (!identifier || !*identifier) return ORVEX_ERROR_INVALID_ARGUMENT;
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    // Copying the identifier and posting can allocate; guarded turns a throw into an error code.
    return guarded([&] {
        host->later([id = std::string(identifier), f = std::move(f)](HostPlatform& p) {
            if (auto peripheral = p.known(id)) f(p, peripheral);
        });
        return ORVEX_OK;
    });
}

// Reads exactly count entries; a NULL entry becomes an empty string.
std::vector<std::string> texts(const char* const* list, std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(list[i] ? list[i] : "");
    return out;
}

// Every function of the builder is required.
template <class Fn>
orvex_error setCall(orvex_host_platform_builder* builder, Fn orvex_host_platform_builder::*slot,
                    Fn fn) noexcept {
    // Refused NULL keeps the table complete once each slot has been set.
    return setFunction(builder, slot, fn, NullFunction::refused);
}

}  // namespace
}  // namespace orvex::capi

using orvex::capi::HostPlatform;
using orvex::capi::guarded;
using orvex::capi::hostOf;
using orvex::capi::onPeripheral;
using orvex::capi::setCall;
using Builder = orvex_host_platform_builder;

extern "C" {

// The out pointer is nulled first, so it is null on every failure.
orvex_error orvex_host_platform_builder_create(orvex_host_platform_builder** builder) {
    if (!builder) return ORVEX_ERROR_INVALID_ARGUMENT;
    *builder = nullptr;
    return guarded([&] {
        *builder = new orvex_host_platform_builder{};
        return ORVEX_OK;
    });
}

// Deleting NULL does nothing.
void orvex_host_platform_builder_destroy(orvex_host_platform_builder* builder) { delete builder; }

orvex_error orvex_host_platform_builder_on_wake(Builder* b, orvex_host_wake_fn fn) {
    return setCall(b, &Builder::wake, fn);
}
orvex_error orvex_host_platform_builder_on_scan(Builder* b, orvex_host_scan_fn fn) {
    return setCall(b, &Builder::scan, fn);
}
orvex_error orvex_host_platform_builder_on_connect(Builder* b, orvex_host_peripheral_fn fn) {
    return setCall(b, &Builder::connect, fn);
}
orvex_error orvex_host_platform_builder_on_cancel_connection(Builder* b, orvex_host_peripheral_fn fn) {
    return setCall(b, &Builder::cancelConnection, fn);
}
orvex_error orvex_host_platform_builder_on_discover_services(Builder* b, orvex_host_peripheral_fn fn) {
    return setCall(b, &Builder::discoverServices, fn);
}
orvex_error orvex_host_platform_builder_on_discover_characteristics(
    Builder* b, orvex_host_discover_characteristics_fn fn) {
    return setCall(b, &Builder::discoverCharacteristics, fn);
}
orvex_error orvex_host_platform_builder_on_subscribe(Builder* b, orvex_host_subscribe_fn fn) {
    return setCall(b, &Builder::subscribe, fn);
}
orvex_error orvex_host_platform_builder_on_write(Builder* b, orvex_host_write_fn fn) {
    return setCall(b, &Builder::write, fn);
}
orvex_error orvex_host_platform_builder_on_now(Builder* b, orvex_host_now_fn fn) {
    return setCall(b, &Builder::now, fn);
}
orvex_error orvex_host_platform_builder_on_schedule_timer(Builder* b, orvex_host_schedule_timer_fn fn) {
    return setCall(b, &Builder::scheduleTimer, fn);
}
orvex_error orvex_host_platform_builder_on_cancel_timer(Builder* b, orvex_host_cancel_timer_fn fn) {
    return setCall(b, &Builder::cancelTimer, fn);
}

// The out pointer is nulled before the builder is checked, so any refusal leaves it null. A
// builder missing any callback is refused.
orvex_error orvex_host_platform_create(const orvex_host_platform_builder* builder, void* user_data,
                                       orvex_release_fn release, orvex_platform** platform) {
    if (!platform) return ORVEX_ERROR_INVALID_ARGUMENT;
    *platform = nullptr;
    if (!builder || !builder->complete()) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        // The handle owns the platform through a shared_ptr. Blocks and timers hold it only
        // weakly.
        auto made = std::make_shared<HostPlatform>(*builder, user_data);
        *platform = new orvex_platform{made};
        // Armed last: a failure above keeps nothing.
        made->armRelease(release);
        return ORVEX_OK;
    });
}

// Drains on the caller's thread and returns when the queue is empty.
orvex_error orvex_host_platform_run(orvex_platform* platform) {
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        host->run();
        return ORVEX_OK;
    });
}

// The raw int is checked before any cast, so only 0 through 5 are accepted. The new state is
// applied on the queue: every central is told, even when the state repeats, and any state other
// than poweredOn clears every central's scanning flag.
orvex_error orvex_host_platform_adapter_state(orvex_platform* platform, orvex_adapter_state state) {
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    const int value = orvex::capi::raw(state);
    if (value < 0 || value > 5) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        host->later([value](HostPlatform& p) {
            p.adapter = static_cast<orvex::platform::ManagerState>(value);
            for (const auto& c : p.centrals()) {
                if (p.adapter != orvex::platform::ManagerState::poweredOn) c->scanning = false;
                if (auto d = c->delegate()) d->centralManagerDidUpdateState(p.adapter);
            }
        });
        return ORVEX_OK;
    });
}

// A null name gives no name, which replaces any earlier one; an empty string gives an empty name.
// Each report overwrites name and rssi, and only scanning centrals hear of the peripheral.
orvex_error orvex_host_platform_found(orvex_platform* platform, const char* identifier,
                                      const char* name, int rssi) {
    if (!identifier || !*identifier) return ORVEX_ERROR_INVALID_ARGUMENT;
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        std::optional<std::string> advertised;
        if (name) advertised = name;
        host->later([id = std::string(identifier), advertised, rssi](HostPlatform& p) {
            auto peripheral = p.peripheral(id);
            peripheral->name_ = advertised;
            peripheral->rssi_ = rssi;
            for (const auto& c : p.centrals()) {
                if (!c->scanning) continue;
                if (auto d = c->delegate()) d->didDiscover(peripheral);
            }
        });
        return ORVEX_OK;
    });
}

// Dropped when no central has called connect for this peripheral, or when that central is gone.
orvex_error orvex_host_platform_connected(orvex_platform* platform, const char* identifier) {
    return onPeripheral(platform, identifier, [](HostPlatform&, const auto& peripheral) {
        if (auto c = peripheral->central.lock()) {
            if (auto d = c->delegate()) d->didConnect(peripheral);
        }
    });
}

orvex_error orvex_host_platform_connect_failed(orvex_platform* platform, const char* identifier) {
    return onPeripheral(platform, identifier, [](HostPlatform&, const auto& peripheral) {
        if (auto c = peripheral->central.lock()) {
            if (auto d = c->delegate()) d->didFailToConnect(peripheral);
        }
    });
}

orvex_error orvex_host_platform_disconnected(orvex_platform* platform, const char* identifier) {
    return onPeripheral(platform, identifier, [](HostPlatform&, const auto& peripheral) {
        if (auto c = peripheral->central.lock()) {
            if (auto d = c->delegate()) d->didDisconnect(peripheral);
        }
    });
}

// A null list with count 0 means no list; a non-null list with count 0 means an empty one. The
// whole call is guarded because copying the UUID texts into the block can throw before
// onPeripheral runs.
orvex_error orvex_host_platform_services_discovered(orvex_platform* platform, const char* identifier,
                                                    const char* const* services, size_t count,
                                                    bool error) {
    if (count > 0 && !services) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        return onPeripheral(platform, identifier,
                            [uuids = orvex::capi::texts(services, count), listed = services != nullptr,
                             error](HostPlatform&, const auto& peripheral) {
                                // NULL is no list at all (CoreBluetooth's nil `services`).
                                std::optional<orvex::platform::ServiceList> list;
                                if (listed) {
                                    list.emplace();
                                    for (const auto& u : uuids) list->push_back(peripheral->object(u));
                                }
                                if (auto d = peripheral->delegate()) {
                                    d->didDiscoverServices(peripheral, list, error);
                                }
                            });
    });
}

// The service UUID is required. Its object is found or made by UUID like the characteristics, so
// it is the same object as the service reported earlier.
orvex_error orvex_host_platform_characteristics_discovered(orvex_platform* platform,
                                                           const char* identifier,
                                                           const char* service,
                                                           const char* const* characteristics,
                                                           size_t count, bool error) {
    if (!service || (count > 0 && !characteristics)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        return onPeripheral(
            platform, identifier,
            [serviceUuid = std::string(service),
             uuids = orvex::capi::texts(characteristics, count),
             listed = characteristics != nullptr, error](HostPlatform&, const auto& peripheral) {
                std::optional<orvex::platform::CharacteristicList> list;
                if (listed) {
                    list.emplace();
                    for (const auto& u : uuids) list->push_back(peripheral->object(u));
                }
                if (auto d = peripheral->delegate()) {
                    d->didDiscoverCharacteristics(peripheral, peripheral->object(serviceUuid), list,
                                                  error);
                }
            });
    });
}

// The bytes are copied into the block; null bytes with size 0 give an empty value.
orvex_error orvex_host_platform_value_changed(orvex_platform* platform, const char* identifier,
                                              const char* characteristic, const uint8_t* bytes,
                                              size_t size) {
    if (!characteristic || (size > 0 && !bytes)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        return onPeripheral(platform, identifier,
                            [uuid = std::string(characteristic),
                             value = orvex::platform::Bytes(bytes, bytes + size)](
                                HostPlatform&, const auto& peripheral) {
                                if (auto d = peripheral->delegate()) {
                                    d->didUpdateValue(peripheral, peripheral->object(uuid), value);
                                }
                            });
    });
}

// The write's error flag goes to the delegate as the host gave it.
orvex_error orvex_host_platform_write_done(orvex_platform* platform, const char* identifier,
                                           const char* characteristic, bool error) {
    if (!characteristic) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        return onPeripheral(platform, identifier,
                            [uuid = std::string(characteristic), error](HostPlatform&,
                                                                        const auto& peripheral) {
                                if (auto d = peripheral->delegate()) {
                                    d->didWriteValue(peripheral, peripheral->object(uuid), error);
                                }
                            });
    });
}

// Not ready only clears the flag; waiting writes stay queued. Ready drains only when writes cannot
// go now, so a ready report while already ready with nothing waiting does not notify the delegate
// again.
orvex_error orvex_host_platform_ready_to_write(orvex_platform* platform, const char* identifier,
                                               bool ready) {
    return onPeripheral(platform, identifier, [ready](HostPlatform&, const auto& peripheral) {
        if (!ready) {
            peripheral->ready_ = false;
        } else if (!peripheral->canSendWriteWithoutResponse()) {
            peripheral->readyAgain();
        }
    });
}

// Zero is refused. The length applies to both write types.
orvex_error orvex_host_platform_write_length(orvex_platform* platform, const char* identifier,
                                             size_t length) {
    if (length == 0) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onPeripheral(platform, identifier, [length](HostPlatform&, const auto& peripheral) {
        peripheral->writeLength_ = length;
    });
}

// Firing runs on the link queue. A number no longer armed is ignored there.
orvex_error orvex_host_platform_timer_fired(orvex_platform* platform, uint64_t timer) {
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        host->later([timer](HostPlatform& p) { p.fire(timer); });
        return ORVEX_OK;
    });
}

// Applied at once under the image mutex rather than through the queue, so the next microAppImage
// sees it. Null with size 0 clears the image; non-null with size 0 sets an empty one.
orvex_error orvex_host_platform_set_micro_app_image(orvex_platform* platform, const uint8_t* image,
                                                    size_t size) {
    auto* host = hostOf(platform);
    if (!host) return platform ? ORVEX_ERROR_NOT_SUPPORTED : ORVEX_ERROR_INVALID_ARGUMENT;
    if (image == nullptr && size > 0) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        host->setImage(image ? std::optional<orvex::platform::Bytes>(
                                   orvex::platform::Bytes(image, image + size))
                             : std::nullopt);
        return ORVEX_OK;
    });
}

}  // extern "C"
