// SPDX-License-Identifier: Apache-2.0
#include "platform/bluez/Central.hpp"

#include <algorithm>
#include <cctype>

#include "reader/Commands.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail::bluez {

using platform::ManagerState;

namespace {

// Sorts a D-Bus error name into the access-denied group. start and applyTree use it to report
// unauthorized instead of unsupported, so any other name reads as unsupported.
bool isAccessDenied(const std::string& errorName) {
    return errorName == "org.freedesktop.DBus.Error.AccessDenied" ||
           errorName == "org.bluez.Error.NotPermitted" ||
           errorName == "org.bluez.Error.NotAuthorized";
}

}  // namespace

// --- Device ------------------------------------------------------------------------------

std::optional<std::string> Device::name() const {
    // The mutex guards name, RSSI and delegate because the central sets them while callers may
    // read them from another thread.
    std::lock_guard lock(mutex_);
    return name_;
}

// Takes the last path segment, strips a leading "dev_" and turns underscores into colons. For
// example, "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" gives "AA:BB:CC:DD:EE:FF", and a path with no
// slash is used whole.
std::string Device::identifier() const {
    // BlueZ names a device object after its address; the path never changes.
    const auto slash = path_.rfind('/');
    std::string address = path_.substr(slash == std::string::npos ? 0 : slash + 1);
    if (address.rfind("dev_", 0) == 0) address.erase(0, 4);
    std::replace(address.begin(), address.end(), '_', ':');
    return address;
}

std::optional<int> Device::rssi() const {
    std::lock_guard lock(mutex_);
    return rssi_;
}

void Device::setRssi(std::optional<int> rssi) {
    std::lock_guard lock(mutex_);
    rssi_ = rssi;
}

void Device::setName(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void Device::setDelegate(std::weak_ptr<platform::PeripheralDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::PeripheralDelegate> Device::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

// Each peripheral operation reaches the link queue through the central and captures a shared_ptr
// to this device, so the device outlives the queued task. Once the central is gone, the request is
// dropped with no delegate callback.
void Device::discoverServices(const std::vector<platform::Uuid>& services) {
    if (auto c = central_.lock()) {
        c->onQueue([self = shared_from_this(), services](Central& central) {
            central.discoverServices(self, services);
        });
    }
}

void Device::discoverCharacteristics(const std::vector<platform::Uuid>& characteristics,
                                     const std::shared_ptr<platform::Service>& service) {
    if (auto c = central_.lock()) {
        c->onQueue([self = shared_from_this(), characteristics, service](Central& central) {
            central.discoverCharacteristics(self, characteristics, service);
        });
    }
}

void Device::setNotifyValue(bool enabled,
                            const std::shared_ptr<platform::Characteristic>& characteristic) {
    if (auto c = central_.lock()) {
        c->onQueue([self = shared_from_this(), enabled, characteristic](Central& central) {
            central.setNotify(self, enabled, characteristic);
        });
    }
}

void Device::writeValue(const Bytes& data,
                        const std::shared_ptr<platform::Characteristic>& characteristic,
                        platform::WriteType type) {
    if (auto c = central_.lock()) {
        c->onQueue([self = shared_from_this(), data, characteristic, type](Central& central) {
            central.write(self, data, characteristic, type);
        });
    }
}

// --- Central: set-up, bus events, adapter state --------------------------------------------

std::shared_ptr<Central> Central::create(
    std::shared_ptr<TaskLoop> queue, BluezOptions options,
    std::weak_ptr<platform::CentralManagerDelegate> delegate,
    const std::function<std::shared_ptr<SharedBus>()>& connect) {
    // Construction and start are separate steps because start needs weak_from_this. That only
    // works once a shared_ptr owns the object, so the constructor cannot listen on the bus itself.
    auto central =
        std::make_shared<Central>(std::move(queue), std::move(options), std::move(delegate));
    central->start(connect);
    return central;
}

Central::Central(std::shared_ptr<TaskLoop> queue, BluezOptions options,
                 std::weak_ptr<platform::CentralManagerDelegate> delegate)
    : queue_(std::move(queue)), options_(std::move(options)), delegate_(std::move(delegate)) {}

Central::~Central() {
    if (bus_) {
        // Unlistening first keeps further bus events from reaching onEvent while the rest of
        // teardown runs.
        bus_->unlisten(busListener_);
        // Leave no connection of ours behind; the call is sent, not awaited.
        if (!bus_->isClosed()) {
            for (auto& [path, device] : devices_) {
                if (device->link == Device::Link::idle) continue;
                // Disconnect goes out for every device whose link is not idle. The completion is
                // null, so no reply calls back into this central.
                bus_->call(path, DEVICE, "Disconnect", options_.callTimeout, nullptr);
            }
        }
        // The other centrals may go on scanning; if none does, discovery ends.
        if (discoveryStarted_) {
            // The lambda holds the bus weakly and the listener id by value, so it never touches
            // this central. If the bus is already gone when a posted drop runs, the drop does
            // nothing.
            auto drop = [bus = std::weak_ptr<SharedBus>(bus_), who = busListener_] {
                if (auto b = bus.lock()) b->dropDiscovery(who);
            };
            // Off the link queue the drop is posted, so dropDiscovery runs on the link queue, as
            // it does in setState and stopScan.
            if (queue_->isCurrent()) {
                drop();
            } else {
                queue_->post(std::move(drop));
            }
        }
    }
    if (graceTimer_) graceTimer_->invalidate();
    for (auto& [path, device] : devices_) {
        if (device->resolveTimer) device->resolveTimer->invalidate();
        // The link may keep its peripherals longer than this central: their sockets go now.
        device->writes.clear();
        device->notifySockets.clear();
    }
    // The bus goes with the last of the platform and its centrals; replies still on their
    // way find this central gone.
    poller_.reset();  // read on the bus's loop: goes first
    bus_.reset();
}

// Binds weakly, so a task queued after the central has died is skipped instead of running on a
// freed object.
void Central::post(std::function<void(Central&)> f) {
    queue_->post([weak = weak_from_this(), f = std::move(f)] {
        if (auto self = weak.lock()) f(*self);
    });
}

// Inline execution on the link queue keeps the caller's order of operations. From elsewhere, f
// runs later and sees the state of that later moment.
void Central::onQueue(std::function<void(Central&)> f) {
    if (queue_->isCurrent()) {
        f(*this);
    } else {
        post(std::move(f));
    }
}

// Any failure leaves bus_ null, which call and readTree treat as having no bus. The state is
// posted rather than set, so the delegate hears it on the link queue after create has returned.
void Central::start(const std::function<std::shared_ptr<SharedBus>()>& connect) {
    try {
        bus_ = connect();
        busListener_ = bus_->listen([weak = weak_from_this()](const BusEvent& event) {
            if (auto self = weak.lock()) self->onEvent(event);
        });
        readTree();
    } catch (const sdbus::Error& e) {
        bus_.reset();
        const auto state =
            isAccessDenied(e.getName()) ? ManagerState::unauthorized : ManagerState::unsupported;
        post([state](Central& c) { c.setState(state); });
    } catch (const std::exception&) {
        bus_.reset();
        post([](Central& c) { c.setState(ManagerState::unsupported); });
    }
}

// `done` runs only while the central lives. Without a bus the failure still arrives later through
// post, as a Disconnected error, never during this call.
void Central::call(const std::string& path, const std::string& interface, const std::string& method,
                   std::chrono::milliseconds timeout,
                   std::function<void(Central&, const CallError*)> done) {
    auto outcome = [weak = weak_from_this(), done = std::move(done)](const CallError* error) {
        auto self = weak.lock();
        if (self && done) done(*self, error);
    };
    if (!bus_) {
        post([outcome = std::move(outcome), path, interface, method](Central&) {
            CallError err{"org.freedesktop.DBus.Error.Disconnected", "no bus"};
            log(LogLevel::error, "BlueZ {}.{} on {} failed: {}: {}", interface, method, path,
                err.name, err.message);
            outcome(&err);
        });
        return;
    }
    bus_->call(path, interface, method, timeout, std::move(outcome));
}

void Central::readTree() {
    // Each read takes a new number. A reply is applied only if treeRead_ still holds that number.
    // For example, read 3 is in flight, an owner change bumps the counter to 4, and reply 3 is
    // discarded, so it cannot overwrite fresher state.
    const unsigned read = ++treeRead_;
    auto* queue = queue_.get();
    if (!bus_) return;
    bus_->bus().getManagedObjects(
        options_.callTimeout, [queue, weak = weak_from_this(), read](
                                  std::optional<ObjectTree> tree, const CallError* error) {
            // The error is copied because the CallError pointer is only known to be valid during
            // this callback, while the posted task runs later.
            std::optional<CallError> err;
            if (error) err = *error;
            queue->post([weak, read, tree = std::move(tree), err] {
                auto self = weak.lock();
                if (!self || read != self->treeRead_) return;
                self->applyTree(tree, err ? &*err : nullptr);
            });
        });
}

// A failed read clears the mirror and the adapter and reports unauthorized or unsupported. A
// successful read replaces the whole tree, refreshes the names of known devices, then reselects
// the adapter.
void Central::applyTree(const std::optional<ObjectTree>& tree, const CallError* error) {
    if (!tree) {
        tree_.clear();
        adapterPath_.clear();
        const bool denied = error && isAccessDenied(error->name);
        setState(denied ? ManagerState::unauthorized : ManagerState::unsupported);
        return;
    }
    tree_ = *tree;
    for (auto& [path, device] : devices_) device->setName(deviceName(path));
    updateState();
}

// With options_.adapter set, for example "hci1", only "/org/bluez/hci1" counts. Otherwise the
// first path with Adapter1 in the map's key order is chosen. No adapter means unsupported, and a
// missing Powered reads as powered off.
void Central::updateState() {
    adapterPath_.clear();
    if (!options_.adapter.empty()) {
        const auto path = "/org/bluez/" + options_.adapter;
        auto it = tree_.find(path);
        if (it != tree_.end() && it->second.count(ADAPTER)) adapterPath_ = path;
    } else {
        for (const auto& [path, interfaces] : tree_) {
            if (interfaces.count(ADAPTER)) {
                adapterPath_ = path;
                break;
            }
        }
    }
    if (adapterPath_.empty()) {
        setState(ManagerState::unsupported);
        return;
    }
    // operator[] cannot insert here: adapterPath_ was just found in tree_ with Adapter1 present.
    const auto& adapter = tree_[adapterPath_][ADAPTER];
    setState(getBool(adapter, "Powered").value_or(false) ? ManagerState::poweredOn
                                                         : ManagerState::poweredOff);
}

void Central::setState(ManagerState state) {
    // Leaving poweredOn always ends the scan and releases the discovery want, even when the
    // reported state does not change.
    if (state != ManagerState::poweredOn) {
        scanning_ = false;
        heardThisScan_.clear();
        // BlueZ ends discovery with the adapter (the shared bus has seen that already);
        // any other way here, the want is dropped all the same.
        if (discoveryStarted_ && bus_) bus_->dropDiscovery(busListener_);
        discoveryStarted_ = false;
    }
    // The first report always reaches the delegate, even if it equals the initial unknown. After
    // that, only changes do.
    if (stateReported_ && reported_.load() == state) return;
    stateReported_ = true;
    reported_ = state;
    if (auto d = delegate()) d->centralManagerDidUpdateState(state);
}

void Central::onEvent(const BusEvent& event) {
    switch (event.kind) {
        case BusEvent::Kind::interfacesAdded:
            objectAdded(event.path, event.added);
            break;
        case BusEvent::Kind::interfacesRemoved:
            objectRemoved(event.path, event.removed);
            break;
        case BusEvent::Kind::propertiesChanged:
            propertiesChanged(event.path, event.interface, event.changed, event.invalidated);
            break;
        case BusEvent::Kind::ownerChanged:
            ownerChanged(event.newOwner);
            break;
        case BusEvent::Kind::closed:
            busClosed();
            break;
    }
}

// Interfaces are merged into the mirrored object rather than replacing it, so interfaces already
// known on that path stay. A new adapter may change the chosen adapter, and a new device under it
// counts as a sighting.
void Central::objectAdded(const std::string& path, const InterfaceMap& interfaces) {
    auto& object = tree_[path];
    for (const auto& [name, props] : interfaces) object[name] = props;
    if (interfaces.count(ADAPTER)) updateState();
    if (interfaces.count(DEVICE)) {
        if (auto it = devices_.find(path); it != devices_.end())
            it->second->setName(deviceName(path));
        if (!adapterPath_.empty() && isUnder(path, adapterPath_)) heard(path, true);
    }
}

// Only the listed interfaces are removed, and the object is dropped once it has none left.
void Central::objectRemoved(const std::string& path, const std::vector<std::string>& interfaces) {
    auto it = tree_.find(path);
    if (it != tree_.end()) {
        for (const auto& name : interfaces) it->second.erase(name);
        if (it->second.empty()) tree_.erase(it);
    }
    // The adapter counts as gone only when the chosen adapter's path loses Adapter1 itself, not
    // when some other interface on it goes.
    const bool adapterGone = path == adapterPath_ && std::find(interfaces.begin(), interfaces.end(),
                                                               ADAPTER) != interfaces.end();
    const bool deviceGone =
        std::find(interfaces.begin(), interfaces.end(), DEVICE) != interfaces.end();
    if (adapterGone) {
        // Its devices and their attributes go with it.
        for (auto t = tree_.begin(); t != tree_.end();) {
            // Every object below the removed adapter leaves the mirror, for example
            // ".../hci0/dev_X/service0001".
            t = isUnder(t->first, path) ? tree_.erase(t) : std::next(t);
        }
        // The devices are gathered first so that endConnection is never called while devices_ is
        // being iterated. Here every device under the adapter is ended, idle ones included.
        std::vector<std::shared_ptr<Device>> lost;
        for (auto& [p, device] : devices_) {
            if (isUnder(p, path)) lost.push_back(device);
        }
        for (auto& device : lost) endConnection(device);
        updateState();
    } else if (deviceGone) {
        if (auto d = devices_.find(path); d != devices_.end()) {
            auto device = d->second;
            endConnection(device);
        }
    }
}

void Central::propertiesChanged(const std::string& path, const std::string& interface,
                                const PropMap& changed,
                                const std::vector<std::string>& invalidated) {
    // The mirror is updated only for objects it already holds. Changes on unknown paths still
    // reach the handlers below.
    auto object = tree_.find(path);
    if (object != tree_.end()) {
        auto& props = object->second[interface];
        for (const auto& [name, value] : changed) props[name] = value;
        for (const auto& name : invalidated) props.erase(name);
    }
    if (interface == ADAPTER) {
        // Only the chosen adapter's Powered change re-evaluates the state. Other adapter
        // properties just update the mirror.
        if (path == adapterPath_ && changed.count("Powered")) updateState();
    } else if (interface == DEVICE) {
        auto d = devices_.find(path);
        if (d != devices_.end()) {
            auto device = d->second;
            if (changed.count("Name")) device->setName(deviceName(path));
            deviceChanged(device, changed);
        }
        // An RSSI change counts as a fresh sighting. A Name change alone only lets heard re-report
        // a device first reported without a name; it never adds a new entry.
        if (!adapterPath_.empty() && isUnder(path, adapterPath_)) {
            if (changed.count("RSSI")) {
                heard(path, true);
            } else if (changed.count("Name")) {
                heard(path, false);
            }
        }
    } else if (interface == GATT_CHARACTERISTIC) {
        // A characteristic's update reaches valueChanged only when Value is among the changed
        // properties and reads as bytes.
        if (auto value = getBytes(changed, "Value")) valueChanged(path, *value);
    }
}

// Bumping treeRead_ discards any read in flight. Devices with live links are ended, and the state
// goes to resetting.
void Central::ownerChanged(const std::string& newOwner) {
    // The daemon left or came back: whatever we knew of its objects is void.
    tree_.clear();
    adapterPath_.clear();
    ++treeRead_;
    dropAll();
    setState(ManagerState::resetting);
    if (graceTimer_) graceTimer_->invalidate();
    graceTimer_.reset();
    // A new owner gets an immediate read. An empty owner waits restartGrace first, so a daemon
    // that returns within the grace is read as it is then.
    if (!newOwner.empty()) {
        readTree();
        return;
    }
    graceTimer_ = queue_->schedule(options_.restartGrace, false, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->readTree();  // still gone: reads as unsupported
    });
}

// This is the same teardown as a lost owner, but no re-read follows, so the state stays
// unsupported.
void Central::busClosed() {
    tree_.clear();
    adapterPath_.clear();
    ++treeRead_;
    dropAll();
    setState(ManagerState::unsupported);
}

// Only devices with a non-idle link are ended. They are collected before endConnection runs so
// that devices_ is not iterated during those calls.
void Central::dropAll() {
    std::vector<std::shared_ptr<Device>> lost;
    for (auto& [path, device] : devices_) {
        if (device->link != Device::Link::idle) lost.push_back(device);
    }
    for (auto& device : lost) endConnection(device);
}

// An empty Name counts as no name, so heard treats the device as unnamed.
std::optional<std::string> Central::deviceName(const std::string& path) const {
    auto object = tree_.find(path);
    if (object == tree_.end()) return std::nullopt;
    auto device = object->second.find(DEVICE);
    if (device == object->second.end()) return std::nullopt;
    auto name = getString(device->second, "Name");
    if (name && name->empty()) return std::nullopt;
    return name;
}

std::optional<int> Central::deviceRssi(const std::string& path) const {
    auto object = tree_.find(path);
    if (object == tree_.end()) return std::nullopt;
    auto device = object->second.find(DEVICE);
    if (device == object->second.end()) return std::nullopt;
    auto rssi = getInt(device->second, "RSSI");
    if (!rssi) return std::nullopt;
    return static_cast<int>(*rssi);
}

// Creates the Device on first use and returns the same instance afterwards. Delegates and
// connection state attached to a peripheral therefore carry over across scans and lookups.
std::shared_ptr<Device> Central::deviceFor(const std::string& path) {
    auto& device = devices_[path];
    if (!device) device = std::make_shared<Device>(weak_from_this(), path);
    return device;
}

// --- Discovery ---------------------------------------------------------------------------

void Central::heard(const std::string& path, bool sighting) {
    // Reports each device at most twice per scan. For example, an RSSI sighting with no name is
    // reported and stored as false. A later Name change flips it to true and reports again.
    // Further changes are ignored.
    if (!scanning_) return;
    const auto name = deviceName(path);
    auto it = heardThisScan_.find(path);
    if (it == heardThisScan_.end()) {
        if (!sighting) return;
        heardThisScan_.emplace(path, name.has_value());
    } else if (!it->second && name) {
        it->second = true;  // the name came later: reported once more, with it
    } else {
        return;
    }
    auto device = deviceFor(path);
    device->setName(name);
    device->setRssi(deviceRssi(path));
    if (auto d = delegate()) d->didDiscover(device);
}

// Replays devices already in the mirror as sightings, once discovery is confirmed, because BlueZ
// may send them no new signal.
void Central::heardBeforeScan() {
    if (!scanning_ || adapterPath_.empty()) return;
    // Another client's discovery may already run with our filter: BlueZ then leaves the
    // RSSI it has and may never change it. A reader left connected (by a process that
    // ended) does not advertise at all, but BlueZ answers Connect on it at once.
    std::vector<std::string> heardAlready;
    for (const auto& [path, interfaces] : tree_) {
        auto device = interfaces.find(DEVICE);
        if (device == interfaces.end() || !isUnder(path, adapterPath_)) continue;
        const auto& props = device->second;
        const auto name = deviceName(path);
        const bool leftConnected =
            getBool(props, "Connected").value_or(false) && name && isReaderName(*name);
        // A device counts if BlueZ already holds an RSSI for it, or if it is connected and carries
        // a reader name.
        if (props.count("RSSI") || leftConnected) heardAlready.push_back(path);
    }
    for (const auto& path : heardAlready) heard(path, true);
}

void Central::scanForPeripherals() {
    // scanning_ is set at once so isScanning answers true from any thread while powered on. The
    // queued part below confirms or reverts it.
    if (reported_.load() == ManagerState::poweredOn) scanning_ = true;
    onQueue([](Central& c) {
        if (c.reported_.load() != ManagerState::poweredOn || c.adapterPath_.empty() || !c.bus_) {
            c.scanning_ = false;
            return;
        }
        // scanNumber_ ties the discovery reply to the scan that asked for it. After a stop and a
        // new scan, an older reply neither replays devices nor clears scanning for the newer scan.
        const unsigned scan = ++c.scanNumber_;
        c.heardThisScan_.clear();
        c.scanning_ = true;
        // If discovery is already wanted, no second request is made. If it has been answered,
        // known devices are replayed now; otherwise the pending reply does that.
        if (c.discoveryStarted_) {
            if (c.discoveryAnswered_) c.heardBeforeScan();
            return;
        }
        c.discoveryStarted_ = true;
        c.discoveryAnswered_ = false;
        c.bus_->wantDiscovery(c.busListener_, c.adapterPath_,
                              [weak = c.weak_from_this(), scan](const CallError* error) {
                                  auto self = weak.lock();
                                  // A reply arriving after stopScan or a power loss finds
                                  // discoveryStarted_ false and does nothing.
                                  if (!self || !self->discoveryStarted_) return;
                                  if (!error) {
                                      self->discoveryAnswered_ = true;
                                      if (scan == self->scanNumber_) self->heardBeforeScan();
                                      return;
                                  }
                                  // On failure discoveryStarted_ is cleared, so the next
                                  // scanForPeripherals asks the bus again.
                                  self->discoveryStarted_ = false;
                                  if (scan == self->scanNumber_) self->scanning_ = false;
                              });
    });
}

std::shared_ptr<platform::Peripheral> Central::retrievePeripheral(const std::string& identifier) {
    if (reported_.load() != ManagerState::poweredOn || adapterPath_.empty()) return nullptr;
    // Addresses must have the same length and match case-insensitively, so "aa:bb:cc:dd:ee:ff"
    // finds "AA:BB:CC:DD:EE:FF".
    const auto same = [&](const std::string& address) {
        return address.size() == identifier.size() &&
               std::equal(address.begin(), address.end(), identifier.begin(),
                          [](unsigned char a, unsigned char b) {
                              return std::toupper(a) == std::toupper(b);
                          });
    };
    for (const auto& [path, interfaces] : tree_) {
        auto device = interfaces.find(DEVICE);
        if (device == interfaces.end() || !isUnder(path, adapterPath_)) continue;
        if (!same(getString(device->second, "Address").value_or(""))) continue;
        // The first matching device under the chosen adapter is returned, with its name and RSSI
        // refreshed from the mirror.
        auto known = deviceFor(path);
        known->setName(deviceName(path));
        known->setRssi(deviceRssi(path));
        return known;
    }
    return nullptr;
}

void Central::stopScan() {
    // Cleared at once for isScanning and again on the queue. Clearing heardThisScan_ makes the
    // next scan report every device afresh.
    scanning_ = false;
    onQueue([](Central& c) {
        c.scanning_ = false;
        c.heardThisScan_.clear();
        if (!c.discoveryStarted_) return;
        c.discoveryStarted_ = false;
        if (c.bus_) c.bus_->dropDiscovery(c.busListener_);
    });
}

}  // namespace orvex::detail::bluez
