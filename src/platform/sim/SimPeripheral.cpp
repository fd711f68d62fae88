// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <utility>

#include "platform/sim/SimCore.hpp"

namespace orvex::sim {

namespace {

// An empty filter matches every UUID; otherwise only the UUIDs listed in it match.
bool wanted(const std::vector<Uuid>& filter, const Uuid& uuid) {
    return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}

// Returns a pointer into the given layout, or nullptr when no service has this UUID.
const GattService* findService(const GattLayout& layout, const Uuid& uuid) {
    for (const auto& s : layout) {
        if (s.uuid == uuid) return &s;
    }
    return nullptr;
}

}  // namespace

// --- objects

std::shared_ptr<SimGattService> SimPeripheral::serviceLocked(const Uuid& uuid) {
    // Returns the object already made for this UUID, or makes and keeps one. Repeated discoveries
    // therefore hand the delegate the same shared object. The callers shown here hold core->m.
    for (const auto& s : services_) {
        if (s->uuid() == uuid) return s;
    }
    // emplace_back returns a reference to the new element, which is copied out as the result.
    return services_.emplace_back(std::make_shared<SimGattService>(uuid));
}

// Objects are keyed by the pair of service and characteristic UUID. The same characteristic UUID
// under two services gives two distinct objects.
std::shared_ptr<SimGattCharacteristic> SimPeripheral::characteristicLocked(const Uuid& service,
                                                                           const Uuid& uuid) {
    for (const auto& c : characteristics_) {
        if (c->service() == service && c->uuid() == uuid) return c;
    }
    return characteristics_.emplace_back(std::make_shared<SimGattCharacteristic>(service, uuid));
}

// The lookup has three stages. It first takes any existing object with this UUID, whatever its
// service. Next it uses the first layout service that lists the UUID. Last, it files the
// characteristic under a default-constructed service UUID, so notifications for characteristics
// never discovered still get an object.
std::shared_ptr<SimGattCharacteristic> SimPeripheral::anyCharacteristicLocked(const Uuid& uuid) {
    for (const auto& c : characteristics_) {
        if (c->uuid() == uuid) return c;
    }
    for (const auto& s : layout) {
        if (std::find(s.characteristics.begin(), s.characteristics.end(), uuid) !=
            s.characteristics.end()) {
            return characteristicLocked(s.uuid, uuid);
        }
    }
    return characteristicLocked(Uuid{}, uuid);
}

// The value is derived from the address, so it is stable for each peripheral and lies in -45..-84.
// For example, the address "AB" gives sum = 65*31+66 = 2081; 2081 % 40 = 1, so the result is -46.
// Unsigned overflow on long addresses simply wraps.
std::optional<int> SimPeripheral::rssi() const {
    unsigned sum = 0;
    for (unsigned char c : address_) sum = sum * 31 + c;
    return -45 - static_cast<int>(sum % 40);
}

// The delegate has its own mutex, separate from core->m. It returns null once the delegate has
// expired, and every deliver* method then does nothing.
std::shared_ptr<platform::PeripheralDelegate> SimPeripheral::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

// A peripheral whose core is gone reports itself as not connected.
bool SimPeripheral::isConnected() const {
    auto core = core_.lock();
    if (!core) return false;
    std::lock_guard lock(core->m);
    return connection == Connection::connected;
}

// --- requests of the link

void SimPeripheral::setDelegate(std::weak_ptr<platform::PeripheralDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// The observer sees every request, even while disconnected. Only device-backed peripherals answer
// by themselves; the others wait for the driver's reportServices().
void SimPeripheral::discoverServices(const std::vector<Uuid>& services) {
    auto core = core_.lock();
    if (!core) return;
    auto self = shared_from_this();
    core->observe([&](SimObserver& o) { o.onDiscoverServices(self, services); });
    if (!device || !isConnected()) return;
    // The timer holds only a weak reference and rechecks the connection. A peripheral dropped or
    // disconnected during discoveryDelay therefore gets no answer.
    core->after(timing.discoveryDelay, [weak = weak_from_this(), services] {
        auto p = weak.lock();
        if (!p || !p->isConnected()) return;
        // Results keep layout order, not filter order. Filter UUIDs that are absent from the
        // layout are ignored.
        std::vector<Uuid> found;
        for (const auto& s : p->layout) {
            if (wanted(services, s.uuid)) found.push_back(s.uuid);
        }
        p->deliverServices(found, false);
    });
}

// Mirrors discoverServices. The service UUID is copied out, so the delayed answer does not hold
// the caller's service object.
void SimPeripheral::discoverCharacteristics(const std::vector<Uuid>& characteristics,
                                            const std::shared_ptr<platform::Service>& service) {
    auto core = core_.lock();
    if (!core || !service) return;
    auto self = shared_from_this();
    const Uuid serviceUuid = service->uuid();
    core->observe(
        [&](SimObserver& o) { o.onDiscoverCharacteristics(self, serviceUuid, characteristics); });
    if (!device || !isConnected()) return;
    core->after(timing.discoveryDelay, [weak = weak_from_this(), serviceUuid, characteristics] {
        auto p = weak.lock();
        if (!p || !p->isConnected()) return;
        const GattService* s = findService(p->layout, serviceUuid);
        // A service that is not in the layout is answered with an empty list and error set.
        if (!s) {
            p->deliverCharacteristics(serviceUuid, std::vector<Uuid>{}, true);
            return;
        }
        std::vector<Uuid> found;
        for (const auto& c : s->characteristics) {
            if (wanted(characteristics, c)) found.push_back(c);
        }
        p->deliverCharacteristics(serviceUuid, found, false);
    });
}

// The subscription is recorded before the device is told. A peripheral without a device records it
// whatever its connection state, because the driver then plays the device.
void SimPeripheral::setNotifyValue(
    bool enabled, const std::shared_ptr<platform::Characteristic>& characteristic) {
    auto core = core_.lock();
    if (!core || !characteristic) return;
    auto self = shared_from_this();
    const Uuid uuid = characteristic->uuid();
    core->observe([&](SimObserver& o) { o.onSetNotifyValue(self, enabled, uuid); });
    {
        std::lock_guard lock(core->m);
        // A device-backed peripheral takes the request only while connected.
        if (device && connection != Connection::connected) return;
        // lastNotifyOn remembers the characteristic that SimPlatform::notify(value) without a UUID
        // delivers to. Disabling only erases the UUID from the set; it leaves lastNotifyOn as it
        // was.
        if (enabled) {
            notifying.insert(uuid);
            // If the caller's characteristic is one of this simulator's objects, it is reused, so
            // later values carry the very object that was subscribed.
            auto own = std::dynamic_pointer_cast<SimGattCharacteristic>(characteristic);
            lastNotifyOn = own ? own : anyCharacteristicLocked(uuid);
        } else {
            notifying.erase(uuid);
        }
    }
    if (!device) return;
    // The device hears of the change on the loop, outside core->m, and only if the link is still
    // connected when the job runs.
    core->loop.post([weak = weak_from_this(), uuid, enabled] {
        if (auto p = weak.lock(); p && p->isConnected()) p->device->onNotifyChanged(uuid, enabled);
    });
}

void SimPeripheral::writeValue(const Bytes& data,
                               const std::shared_ptr<platform::Characteristic>& characteristic,
                               WriteType type) {
    auto core = core_.lock();
    if (!core || !characteristic) return;
    auto self = shared_from_this();
    const Uuid uuid = characteristic->uuid();
    // Whether the write is taken is decided as it is made, before the observer (which may
    // change it) sees it.
    const bool dropped = type == WriteType::withoutResponse && !canSendWriteWithoutResponse();
    core->observe([&](SimObserver& o) { o.onWrite(self, data, uuid, type); });
    // A dropped write without response gets neither a completion nor a device write.
    if (dropped) return;
    // The completion is posted for every accepted write with response, even without a device or a
    // connection, and it always reports success.
    if (type == WriteType::withResponse) {
        core->loop.post([weak = weak_from_this(), characteristic] {
            if (auto p = weak.lock()) p->deliverWriteDone(characteristic);
        });
    }
    // The data reaches the device only if the link is connected both when the write is made and
    // when the posted job runs.
    if (!device || !isConnected()) return;
    core->loop.post([weak = weak_from_this(), data, uuid, type] {
        if (auto p = weak.lock(); p && p->isConnected()) p->device->onWrite(data, uuid, type);
    });
}

bool SimPeripheral::canSendWriteWithoutResponse() const {
    auto core = core_.lock();
    // Without a core, writes without response are never held back.
    if (!core) return true;
    std::lock_guard lock(core->m);
    return core->writeWithoutResponseReady;
}

std::size_t SimPeripheral::maximumWriteLength(WriteType) const {
    auto core = core_.lock();
    // The fallback of 512 applies once the core is gone. Both write types get the same limit.
    if (!core) return 512;
    std::lock_guard lock(core->m);
    return core->maximumWriteLength;
}

// --- answers (run loop)

void SimPeripheral::deliverServices(const std::optional<std::vector<Uuid>>& services, bool error) {
    // A nullopt list is passed through as nullopt. Service objects are made under core->m, and the
    // delegate is called only after the lock is released, so a delegate that calls back into
    // locking methods such as isConnected() does not do so while the lock is held.
    auto core = core_.lock();
    if (!core) return;
    std::optional<platform::ServiceList> list;
    if (services) {
        std::lock_guard lock(core->m);
        list.emplace();
        for (const auto& u : *services) list->push_back(serviceLocked(u));
    }
    if (auto d = delegate()) d->didDiscoverServices(shared_from_this(), list, error);
}

// The service object is made even when characteristics is nullopt or the lookup failed, so the
// delegate always receives a service.
void SimPeripheral::deliverCharacteristics(const Uuid& service,
                                           const std::optional<std::vector<Uuid>>& characteristics,
                                           bool error) {
    auto core = core_.lock();
    if (!core) return;
    std::shared_ptr<SimGattService> serviceObject;
    std::optional<platform::CharacteristicList> list;
    {
        std::lock_guard lock(core->m);
        serviceObject = serviceLocked(service);
        if (characteristics) {
            list.emplace();
            for (const auto& u : *characteristics)
                list->push_back(characteristicLocked(service, u));
        }
    }
    if (auto d = delegate()) {
        d->didDiscoverCharacteristics(shared_from_this(), serviceObject, list, error);
    }
}

void SimPeripheral::deliverValue(const std::shared_ptr<SimGattCharacteristic>& characteristic,
                                 const Bytes& value) {
    if (auto d = delegate()) d->didUpdateValue(shared_from_this(), characteristic, value);
}

void SimPeripheral::deliverWriteDone(
    const std::shared_ptr<platform::Characteristic>& characteristic) {
    if (auto d = delegate()) d->didWriteValue(shared_from_this(), characteristic, false);
}

// Sent to the delegate when writes without response become possible again.
void SimPeripheral::deliverReadyToWrite() {
    if (auto d = delegate()) d->peripheralIsReadyToSendWriteWithoutResponse(shared_from_this());
}

// expected must equal the current attempt. Both disconnect() and a newer connection attempt leave
// stale timers unable to complete.
void SimPeripheral::completeDeviceConnect(std::uint64_t expected) {
    auto core = core_.lock();
    if (!core) return;
    std::shared_ptr<SimCentral> c;
    std::shared_ptr<platform::Timer> timer;
    bool ok;
    {
        std::lock_guard lock(core->m);
        if (attempt != expected || connection != Connection::connecting) return;
        // A device out of range (not advertising) is connected to once it is back.
        if (!advertising) return;
        // If the adapter is not powered on, the attempt ends as disconnected and the central is
        // told that the connect failed.
        ok = core->adapter == ManagerState::poweredOn;
        connection = ok ? Connection::connected : Connection::disconnected;
        // The connect timer is taken out under the lock, so the peripheral no longer holds it
        // after this completes.
        timer = std::move(connectTimer);
        c = central.lock();
    }
    // The device learns of the connection before the central does.
    if (ok) device->onConnect();
    if (c) c->deliverConnect(shared_from_this(), ok);
}

// --- DeviceContext

void DeviceContext::notify(const Uuid& characteristic, Bytes value) {
    // Weak captures keep queued notifications from keeping the core or the peripheral alive. The
    // value is delivered only if, when the job runs, the link is connected and the characteristic
    // is subscribed.
    auto core = core_.lock();
    if (!core) return;
    core->loop.post(
        [weakCore = core_, weak = peripheral_, characteristic, value = std::move(value)] {
            auto core = weakCore.lock();
            auto p = weak.lock();
            if (!core || !p) return;
            std::shared_ptr<SimGattCharacteristic> c;
            {
                std::lock_guard lock(core->m);
                if (p->connection != SimPeripheral::Connection::connected ||
                    !p->notifying.contains(characteristic)) {
                    return;
                }
                c = p->anyCharacteristicLocked(characteristic);
            }
            p->deliverValue(c, value);
        });
}

void DeviceContext::disconnect() {
    auto core = core_.lock();
    if (!core) return;
    core->loop.post([weakCore = core_, weak = peripheral_] {
        auto core = weakCore.lock();
        auto p = weak.lock();
        if (!core || !p) return;
        {
            std::lock_guard lock(core->m);
            // completeDeviceConnect drops any call whose attempt no longer matches.
            ++p->attempt;  // a connection still being made will not complete
        }
        core->endConnection(p, true);
    });
}

void DeviceContext::setAdvertising(bool advertising) {
    auto core = core_.lock();
    if (!core) return;
    // The outcome depends on the state when the job runs. Stopping only clears the flag. Resuming
    // while connecting schedules the pending attempt after connectDelay. Resuming while
    // disconnected schedules an advertisement at each scanning central. Resuming while connected
    // does nothing more.
    core->loop.post([weakCore = core_, weak = peripheral_, advertising] {
        auto core = weakCore.lock();
        auto p = weak.lock();
        if (!core || !p) return;
        std::vector<std::shared_ptr<SimCentral>> scanning;
        // Scanning centrals are gathered before advertising is updated, and core->m is taken once
        // for each central.
        for (const auto& c : core->liveCentrals()) {
            std::lock_guard lock(core->m);
            if (c->scanning) scanning.push_back(c);
        }
        std::uint64_t waitingAttempt = 0;
        {
            std::lock_guard lock(core->m);
            p->advertising = advertising;
            if (!advertising) return;
            if (p->connection == SimPeripheral::Connection::connecting) waitingAttempt = p->attempt;
            if (p->connection != SimPeripheral::Connection::disconnected && !waitingAttempt) return;
        }
        if (waitingAttempt) {
            core->after(p->timing.connectDelay, [weak, waitingAttempt] {
                if (auto p = weak.lock()) p->completeDeviceConnect(waitingAttempt);
            });
            return;
        }
        for (const auto& c : scanning) c->scheduleAdvertisement(p);
    });
}

bool DeviceContext::isConnected() const {
    auto core = core_.lock();
    auto p = peripheral_.lock();
    if (!core || !p) return false;
    std::lock_guard lock(core->m);
    return p->connection == SimPeripheral::Connection::connected;
}

bool DeviceContext::isNotifying(const Uuid& characteristic) const {
    auto core = core_.lock();
    auto p = peripheral_.lock();
    if (!core || !p) return false;
    std::lock_guard lock(core->m);
    return p->notifying.contains(characteristic);
}

// Without a core, an inert timer is returned instead of null. The action is scheduled to run once,
// never to repeat.
std::shared_ptr<platform::Timer> DeviceContext::schedule(double seconds,
                                                         std::function<void()> action) {
    auto core = core_.lock();
    if (!core) return std::make_shared<InertTimer>();
    return core->loop.schedule(seconds, false, std::move(action));
}

void DeviceContext::post(std::function<void()> action) {
    // An action posted after the core is gone is silently dropped.
    if (auto core = core_.lock()) core->loop.post(std::move(action));
}

double DeviceContext::now() const {
    auto core = core_.lock();
    // After the core is gone, the time reads as 0.0.
    return core ? core->loop.now() : 0.0;
}

}  // namespace orvex::sim
