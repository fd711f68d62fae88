// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <iterator>

#include "platform/bluez/Central.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail::bluez {

namespace {

// 23 is the default ATT MTU and 517 the largest. A write payload is the MTU less the 3-byte ATT
// header: 23 gives 20 bytes, and 517 gives 514.
constexpr std::int64_t DEFAULT_MTU = 23;
constexpr std::int64_t MAX_MTU = 517;
constexpr std::size_t ATT_HEADER = 3;

// An object without a UUID property yields nullopt, and select then skips it.
std::optional<platform::Uuid> uuidOf(const PropMap& props) {
    auto text = getString(props, "UUID");
    if (!text) return std::nullopt;
    return platform::Uuid::parse(*text);
}

// The objects of `interface` below `parent` whose UUID is asked for, in the order asked
// (everything, in path order, when nothing in particular is asked for).
template <class Accept>
std::vector<std::pair<std::string, platform::Uuid>> select(
    const ObjectTree& tree, const char* interface, const std::vector<platform::Uuid>& wanted,
    Accept accept) {
    // The first pass keeps every object carrying the interface that accept admits and that has a
    // UUID, in tree order.
    std::vector<std::pair<std::string, platform::Uuid>> found;
    for (const auto& [path, interfaces] : tree) {
        auto it = interfaces.find(interface);
        if (it == interfaces.end() || !accept(path, it->second)) continue;
        if (auto uuid = uuidOf(it->second)) found.emplace_back(path, *uuid);
    }
    if (wanted.empty()) return found;
    // Each wanted UUID pulls in all found entries with that UUID. A UUID listed twice duplicates
    // them, and one with no object adds nothing. For example, wanted {B, A} with found {A at /s1,
    // B at /s2} gives {B at /s2, A at /s1}.
    std::vector<std::pair<std::string, platform::Uuid>> ordered;
    for (const auto& uuid : wanted) {
        for (const auto& entry : found) {
            if (entry.second == uuid) ordered.push_back(entry);
        }
    }
    return ordered;
}

}  // namespace

// --- Services and characteristics ----------------------------------------------------------

void Central::discoverServices(const std::shared_ptr<Device>& device,
                               std::vector<platform::Uuid> uuids) {
    // Off a connected link the answer is an empty list with the error flag set. It is posted, not
    // delivered inline.
    if (device->link != Device::Link::connected) {
        post([device](Central&) {
            if (auto d = device->delegate())
                d->didDiscoverServices(device, platform::ServiceList{}, true);
        });
        return;
    }
    // A later call replaces the wanted list. If a fetch is already out, servicesFetched reads the
    // newest list when it lands.
    device->servicesWanted = std::move(uuids);
    if (device->fetchingServices) return;
    // operator[] inserts an empty entry for an unknown path. The lookup below then finds no Device
    // properties, and the code waits for ServicesResolved.
    const auto& object = tree_[device->path()];
    auto props = object.find(DEVICE);
    if (props != object.end() && getBool(props->second, "ServicesResolved").value_or(false)) {
        servicesResolved(device);
        return;
    }
    // BlueZ resolves the services by itself after connecting; wait for it, not for ever.
    if (device->resolveTimer) device->resolveTimer->invalidate();
    // The timer captures attempt without bumping it. When it fires, it gives up only if the
    // connection is the same, no fetch has started and the request still stands.
    const unsigned attempt = device->attempt;
    device->resolveTimer = queue_->schedule(
        options_.resolveTimeout, false, [weak = weak_from_this(), device, attempt] {
            auto self = weak.lock();
            if (!self || attempt != device->attempt || device->fetchingServices ||
                !device->servicesWanted) {
                return;
            }
            self->servicesFailed(device);
        });
}

void Central::servicesResolved(const std::shared_ptr<Device>& device) {
    if (device->resolveTimer) device->resolveTimer->invalidate();
    device->resolveTimer.reset();
    // While fetchingServices is set, discoverServices and deviceChanged start no second fetch.
    // servicesFetched or servicesFailed clears it.
    device->fetchingServices = true;
    const unsigned attempt = device->attempt;
    // The reply is re-posted onto the queue through this raw pointer. The weak pointer then
    // decides whether Central still exists to handle it.
    auto* queue = queue_.get();
    if (!bus_) {
        servicesFailed(device);
        return;
    }
    // The GATT objects are read afresh from the tree: the order of InterfacesAdded and the
    // ServicesResolved change is not to be relied on.
    bus_->bus().getManagedObjects(
        options_.callTimeout,
        [queue, weak = weak_from_this(), device, attempt](std::optional<ObjectTree> tree,
                                                          const CallError*) {
                   queue->post([weak, device, attempt, tree = std::move(tree)] {
                       if (auto self = weak.lock()) self->servicesFetched(device, attempt, tree);
                   });
               });
}

void Central::servicesFetched(const std::shared_ptr<Device>& device, unsigned attempt,
                              const std::optional<ObjectTree>& tree) {
    // Results for an older attempt, or for a link that is no longer connected, are dropped.
    if (attempt != device->attempt || device->link != Device::Link::connected) return;
    device->fetchingServices = false;
    if (!tree) {
        servicesFailed(device);
        return;
    }
    // The whole cached tree is replaced. Later discoverCharacteristics, payloadLimit and hasFlag
    // calls all read this snapshot.
    tree_ = *tree;
    // servicesWanted is consumed here; an empty vector selects every service of the device.
    const auto wanted = device->servicesWanted.value_or(std::vector<platform::Uuid>{});
    device->servicesWanted.reset();
    const auto& devicePath = device->path();
    auto found =
        select(tree_, GATT_SERVICE, wanted, [&](const std::string& path, const PropMap& p) {
            auto owner = getString(p, "Device");
            // The service's Device property decides ownership; path containment is used only when
            // that property is absent.
            return owner ? *owner == devicePath : isUnder(path, devicePath);
        });
    platform::ServiceList list;
    for (const auto& [path, uuid] : found) {
        // Service objects are kept per path and reused across discoveries, so the caller gets the
        // same shared_ptr again. A new one is made only when none exists or the UUID at that path
        // changed.
        auto& service = device->services[path];
        if (!service || service->uuid() != uuid)
            service = std::make_shared<GattService>(uuid, path);
        list.push_back(service);
    }
    if (auto d = device->delegate()) d->didDiscoverServices(device, list, false);
}

void Central::servicesFailed(const std::shared_ptr<Device>& device) {
    device->servicesWanted.reset();
    device->fetchingServices = false;
    // A failure comes with an empty list (an absent list means "no services").
    if (auto d = device->delegate()) d->didDiscoverServices(device, platform::ServiceList{}, true);
}

void Central::discoverCharacteristics(const std::shared_ptr<Device>& device,
                                      std::vector<platform::Uuid> uuids,
                                      std::shared_ptr<platform::Service> service) {
    // Characteristics come from the cached tree_ of the last services fetch, with no bus call.
    // Both branches post their answer.
    auto gatt = std::dynamic_pointer_cast<GattService>(service);
    if (device->link != Device::Link::connected || !gatt) {
        post([device, service](Central&) {
            if (auto d = device->delegate()) {
                d->didDiscoverCharacteristics(device, service, platform::CharacteristicList{},
                                              true);
            }
        });
        return;
    }
    // Ownership is judged as for services: the Service property first, otherwise path containment.
    const auto& servicePath = gatt->path();
    auto found =
        select(tree_, GATT_CHARACTERISTIC, uuids, [&](const std::string& path, const PropMap& p) {
            auto owner = getString(p, "Service");
            return owner ? *owner == servicePath : isUnder(path, servicePath);
        });
    platform::CharacteristicList list;
    for (const auto& [path, uuid] : found) {
        auto& characteristic = device->characteristics[path];
        // The characteristic object for a path is reused unless its UUID changed, so earlier
        // shared_ptrs stay valid keys.
        if (!characteristic || characteristic->uuid() != uuid) {
            characteristic = std::make_shared<GattCharacteristic>(uuid, path);
        }
        list.push_back(characteristic);
    }
    post([device, service, list = std::move(list)](Central&) {
        if (auto d = device->delegate())
            d->didDiscoverCharacteristics(device, service, list, false);
    });
}

// --- Notifications -------------------------------------------------------------------------

void Central::acquire(const std::string& path, const std::string& method,
                      std::function<void(Central&, std::shared_ptr<OwnedFd>, std::uint16_t)> done) {
    auto* queue = queue_.get();
    // AcquireNotify and AcquireWrite share this path. The bus answer is re-posted to the queue,
    // and done runs only if Central still exists.
    auto handler = [queue, weak = weak_from_this(), done = std::move(done)](
                       std::shared_ptr<OwnedFd> fd, std::uint16_t mtu) {
        queue->post([weak, done, fd, mtu] {
            if (auto self = weak.lock()) done(*self, fd, mtu);
        });
    };
    if (!bus_) {
        // Without a bus, the failure (null fd, MTU 0) still goes through the post, so callers see
        // the same asynchronous answer as a refusal.
        handler(nullptr, 0);
        return;
    }
    bus_->bus().acquire(path, method, options_.callTimeout, std::move(handler));
}

void Central::setNotify(const std::shared_ptr<Device>& device, bool enabled,
                        std::shared_ptr<platform::Characteristic> characteristic) {
    auto gatt = std::dynamic_pointer_cast<GattCharacteristic>(characteristic);
    // Foreign characteristics, or a link that is not connected, are ignored without a callback.
    if (!gatt || device->link != Device::Link::connected) return;
    const auto path = gatt->path();
    if (!enabled) {
        device->notifying.erase(path);
        if (device->notifySockets.count(path)) {
            closeNotifySocket(device, path);  // BlueZ ends the session with the socket
        } else {
            call(path, GATT_CHARACTERISTIC, "StopNotify", options_.callTimeout,
                 nullptr);
        }
        return;
    }
    // notifying records the request and is checked again when AcquireNotify answers.
    device->notifying.insert(path);
    if (device->notifySockets.count(path)) return;
    // notifyPending counts outstanding enables. pumpWrites holds every write of the device until
    // it returns to zero, so writes go out only once notifications are set up.
    ++device->notifyPending;
    const unsigned attempt = device->attempt;
    // A socket spares every notification its D-Bus signal. BlueZ refuses it when the
    // characteristic cannot notify, while another session exists or when it is already
    // acquired: then StartNotify. InProgress (BlueZ is already enabling it) counts as
    // success; other failures leave the characteristic quiet, which the link's own
    // supervision notices.
    acquire(path, "AcquireNotify",
            [device, attempt, path](Central& c, std::shared_ptr<OwnedFd> fd, std::uint16_t) {
                // A reply from an earlier attempt is ignored.
                if (attempt != device->attempt) return;
                if (fd && device->notifying.count(path)) {
                    c.notifyAcquired(device, path, std::move(fd));
                    c.notifyAnswered(device);
                    return;
                }
                // Our reference to the socket is dropped before StartNotify, so the descriptor is
                // closed once its last holder lets go.
                fd.reset();
                c.call(path, GATT_CHARACTERISTIC, "StartNotify", c.options_.callTimeout,
                       [device, attempt](Central& self, const CallError*) {
                           if (attempt != device->attempt) return;
                           self.notifyAnswered(device);
                       });
            });
}

void Central::notifyAcquired(const std::shared_ptr<Device>& device, const std::string& path,
                             std::shared_ptr<OwnedFd> fd) {
    if (!bus_) return;
    // The poller is created lazily on the first acquired notify socket and then serves every
    // device.
    if (!poller_) poller_ = bus_->bus().packetSockets();
    auto* queue = queue_.get();
    auto weak = weak_from_this();
    const unsigned attempt = device->attempt;
    // The id is shared because the close handler is built before add returns it. Comparing against
    // the map entry keeps an old socket's close from erasing a newer socket on the same path.
    auto id = std::make_shared<unsigned>(0);
    *id = poller_->add(
        std::move(*fd),
        [queue, weak, path](Bytes value) {
            // Each packet is one value, handed to valueChanged on the queue rather than on the
            // poller's thread.
            queue->post([weak, path, value = std::move(value)] {
                if (auto self = weak.lock()) self->valueChanged(path, value);
            });
        },
        [queue, weak, device, path, attempt, id] {
            // BlueZ closed it (link lost, or its reconnection): the session is over.
            queue->post([weak, device, path, attempt, id] {
                if (!weak.lock() || attempt != device->attempt) return;
                auto it = device->notifySockets.find(path);
                if (it != device->notifySockets.end() && it->second == *id)
                    device->notifySockets.erase(it);
            });
        });
    device->notifySockets[path] = *id;
}

void Central::closeNotifySocket(const std::shared_ptr<Device>& device, const std::string& path) {
    auto it = device->notifySockets.find(path);
    if (it == device->notifySockets.end()) return;
    // Removing the watch ends it, and the watch owns the socket, which is then closed.
    if (poller_) poller_->remove(it->second);
    device->notifySockets.erase(it);
}

void Central::notifyAnswered(const std::shared_ptr<Device>& device) {
    // Only the answer that brings notifyPending down to 0 releases writes, and a call at zero is
    // ignored. For example, three enables count up to 3, and the third answer pumps every write
    // queue.
    if (device->notifyPending == 0 || --device->notifyPending > 0) return;
    // Copy the paths: a write's failure may change the queues while they are pumped.
    std::vector<std::string> paths;
    for (const auto& [path, queue] : device->writes) paths.push_back(path);
    for (const auto& path : paths) pumpWrites(device, path);
}

void Central::valueChanged(const std::string& path, const Bytes& value) {
    std::shared_ptr<Device> device;
    std::shared_ptr<GattCharacteristic> characteristic;
    // The device is found by path prefix, and the first device containing the path decides. The
    // value is dropped if that device is not connected, has not asked for notifications on the
    // path, or does not know the characteristic.
    for (auto& [devicePath, d] : devices_) {
        if (!isUnder(path, devicePath)) continue;
        if (d->link != Device::Link::connected || !d->notifying.count(path)) return;
        auto c = d->characteristics.find(path);
        if (c == d->characteristics.end()) return;
        device = d;
        characteristic = c->second;
        break;
    }
    if (!device) return;
    if (auto d = device->delegate()) d->didUpdateValue(device, characteristic, value);
}

// --- Writes --------------------------------------------------------------------------------

std::size_t Central::payloadLimit(const std::string& characteristicPath) const {
    // The MTU comes from the cached characteristic properties, with 23 as the fallback. The clamp
    // keeps the subtraction from underflowing: an MTU of 0 gives 20 bytes, and 600 gives 514.
    std::int64_t mtu = DEFAULT_MTU;
    if (auto object = tree_.find(characteristicPath); object != tree_.end()) {
        if (auto props = object->second.find(GATT_CHARACTERISTIC); props != object->second.end()) {
            mtu = getInt(props->second, "MTU").value_or(DEFAULT_MTU);
        }
    }
    mtu = std::clamp(mtu, DEFAULT_MTU, MAX_MTU);
    return static_cast<std::size_t>(mtu) - ATT_HEADER;
}

std::size_t Central::writeLength(const Device& device) const {
    // An open write socket's negotiated payload wins, taking the first open one in path order.
    for (const auto& [path, queue] : device.writes) {
        if (queue.socket == Device::WriteSocket::open) return queue.socketPayload;
    }
    // Without an open socket, the MTU of the first known characteristic by path is used, or 20
    // bytes when none is known.
    if (device.characteristics.empty()) return static_cast<std::size_t>(DEFAULT_MTU) - ATT_HEADER;
    return payloadLimit(device.characteristics.begin()->first);
}

std::size_t Device::maximumWriteLength(platform::WriteType) const {
    // The write type plays no part. Once Central is gone, the default of 20 bytes is returned.
    auto central = central_.lock();
    return central ? central->writeLength(*this)
                   : static_cast<std::size_t>(DEFAULT_MTU) - ATT_HEADER;
}

// A characteristic missing from the cached tree counts as having no flags.
bool Central::hasFlag(const std::string& characteristicPath, const std::string& flag) const {
    auto object = tree_.find(characteristicPath);
    if (object == tree_.end()) return false;
    auto props = object->second.find(GATT_CHARACTERISTIC);
    if (props == object->second.end()) return false;
    const auto flags = getStrings(props->second, "Flags");
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

void Central::write(const std::shared_ptr<Device>& device, Bytes data,
                    std::shared_ptr<platform::Characteristic> characteristic,
                    platform::WriteType type) {
    auto gatt = std::dynamic_pointer_cast<GattCharacteristic>(characteristic);
    // Empty writes are dropped, and writes to a characteristic off a connected link vanish without
    // a callback.
    if (!gatt || device->link != Device::Link::connected || data.empty()) return;
    auto& queue = device->writes[gatt->path()];
    queue.pending.push_back(
        Device::Pending{std::move(data), type == platform::WriteType::withResponse});
    // Sent once this turn of the link queue is over: the link's call returns first.
    if (queue.pumpPosted) return;
    // pumpPosted merges many writes made in one turn into a single posted pump.
    queue.pumpPosted = true;
    post([device, path = gatt->path(), attempt = device->attempt](Central& c) {
        if (attempt != device->attempt) return;
        auto q = device->writes.find(path);
        if (q == device->writes.end()) return;
        q->second.pumpPosted = false;
        c.pumpWrites(device, path);
    });
}

namespace {

// Takes the write at the front of `queue` and cuts it into pieces of at most `limit` bytes.
// The link already cuts its frames to maximumWriteLength(), so this cuts only when the MTU
// fell between the link's write and the send (a socket acquired with a smaller MTU than the
// characteristic reported). Writes are never joined: the link decides what goes together.
void cutNextStream(Device::WriteQueue& queue, std::size_t limit) {
    // The limit is at least 20 from both callers, because of the clamps. For example, 50 bytes
    // with a limit of 20 become pieces of 20, 20 and 10. Every piece shares the write's
    // withResponse, and stream numbers this write so completions can be matched.
    Device::Pending next = std::move(queue.pending.front());
    queue.pending.pop_front();
    const Bytes& stream = next.bytes;
    for (std::size_t at = 0; at < stream.size(); at += limit) {
        const auto end = std::min(stream.size(), at + limit);
        queue.pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                  stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    queue.withResponse = next.withResponse;
    ++queue.stream;
}

}  // namespace

void Central::pumpWrites(const std::shared_ptr<Device>& device, const std::string& path) {
    auto it = device->writes.find(path);
    // While notification setup is pending, nothing leaves; notifyAnswered restarts the pump.
    if (it == device->writes.end() || device->notifyPending > 0) return;
    auto& queue = it->second;
    switch (queue.socket) {
        case Device::WriteSocket::untried:
            // The serial service is a byte stream: where BlueZ offers write-without-response
            // every write goes over a socket, with no D-Bus round trip at all.
            if (hasFlag(path, "write-without-response")) {
                acquireWrite(device, path);
                return;
            }
            // A characteristic without the flag is marked refused and never tries a socket again.
            queue.socket = Device::WriteSocket::refused;
            break;
        case Device::WriteSocket::acquiring:
            return;
        case Device::WriteSocket::open:
            // sendOverSocket returns true when the queue is drained or a retry is armed.
            if (sendOverSocket(device, path)) return;
            break;  // the socket broke: the rest goes by WriteValue
        case Device::WriteSocket::refused:
            break;
    }
    sendWriteValues(device, path);
}

void Central::acquireWrite(const std::shared_ptr<Device>& device, const std::string& path) {
    device->writes[path].socket = Device::WriteSocket::acquiring;
    const unsigned attempt = device->attempt;
    acquire(path, "AcquireWrite",
            [device, attempt, path](Central& c, std::shared_ptr<OwnedFd> fd, std::uint16_t mtu) {
                if (attempt != device->attempt) return;
                auto q = device->writes.find(path);
                if (q == device->writes.end()) return;
                auto& queue = q->second;
                // A socket whose MTU is not above the 3-byte header cannot carry data, so it
                // counts as refused and WriteValue is used.
                if (fd && mtu > ATT_HEADER) {
                    queue.fd = std::move(*fd);
                    // For example, an MTU of 185 gives a socket payload of 182 bytes.
                    queue.socketPayload = static_cast<std::size_t>(std::clamp<std::int64_t>(
                                              mtu, DEFAULT_MTU, MAX_MTU)) -
                                          ATT_HEADER;
                    queue.socket = Device::WriteSocket::open;
                } else {
                    queue.socket = Device::WriteSocket::refused;
                }
                // The pump runs on either outcome, so writes queued during the acquisition go out
                // now.
                c.pumpWrites(device, path);
            });
}

bool Central::sendOverSocket(const std::shared_ptr<Device>& device, const std::string& path) {
    auto& queue = device->writes[path];
    // Pieces are sent first, then the next pending write is cut, until both are empty.
    while (!queue.pieces.empty() || !queue.pending.empty()) {
        if (queue.pieces.empty()) cutNextStream(queue, queue.socketPayload);
        const auto& piece = queue.pieces.front();
        const int sent = sendPacket(queue.fd.get(), piece.data(), piece.size());
        // A positive count means the piece went out, zero means the socket is full, and anything
        // else means it closed.
        if (sent > 0) {
            queue.pieces.pop_front();
            continue;
        }
        if (sent == 0) {
            // The socket is full: try again shortly rather than block the link queue.
            if (!queue.retryArmed) {
                // retryArmed keeps at most one retry timer per queue.
                queue.retryArmed = true;
                const unsigned attempt = device->attempt;
                queue_->schedule(std::chrono::milliseconds(1), false,
                                 [weak = weak_from_this(), device, path, attempt] {
                                     auto self = weak.lock();
                                     if (!self || attempt != device->attempt) return;
                                     auto q = device->writes.find(path);
                                     if (q == device->writes.end()) return;
                                     q->second.retryArmed = false;
                                     self->pumpWrites(device, path);
                                 });
            }
            return true;
        }
        // BlueZ closed it: this stream stops here, later writes go by WriteValue.
        queue.fd.reset();
        queue.socket = Device::WriteSocket::refused;
        // The unsent rest of the current write is dropped. Pending writes stay queued and go
        // through sendWriteValues after pumpWrites breaks out.
        queue.pieces.clear();
        return false;
    }
    return true;
}

void Central::sendWriteValues(const std::shared_ptr<Device>& device, const std::string& path) {
    // This is the window passed to writeValues: up to 8 WriteValue calls in flight without
    // response, but one at a time with response.
    constexpr unsigned COMMAND_WINDOW = 8;
    auto& queue = device->writes[path];
    // What comes while a stream is under way waits for it, in order.
    if (queue.valueStreamOut) return;
    if (!bus_) {
        // With no bus, everything queued is discarded.
        queue.pieces.clear();
        queue.pending.clear();
        return;
    }
    // One stream per call: the pieces left over, or else the next pending write cut to the
    // characteristic's MTU payload.
    if (queue.pieces.empty()) {
        if (queue.pending.empty()) return;
        cutNextStream(queue, payloadLimit(path));
    }
    // The pieces are moved out, so writes arriving while the stream runs queue behind it.
    std::vector<Bytes> pieces(std::make_move_iterator(queue.pieces.begin()),
                              std::make_move_iterator(queue.pieces.end()));
    queue.pieces.clear();
    queue.valueStreamOut = true;
    auto* loop = queue_.get();
    bus_->bus().writeValues(
        path, std::move(pieces), queue.withResponse,
        queue.withResponse ? 1 : COMMAND_WINDOW, options_.writeTimeout, queue.alive,
        [loop, weak = weak_from_this(), device, path, attempt = device->attempt,
         number = queue.stream](const std::optional<CallError>& error) {
            loop->post([weak, device, path, attempt, number, error] {
                if (auto self = weak.lock())
                    self->writeValuesEnded(device, path, attempt, number, error);
            });
        });
}

void Central::writeValuesEnded(const std::shared_ptr<Device>& device, const std::string& path,
                               unsigned attempt, unsigned stream,
                               const std::optional<CallError>& error) {
    // Errors are logged even when the completion turns out to be stale.
    if (error) {
        log(LogLevel::error, "BlueZ {}.WriteValue on {} failed: {}: {}", GATT_CHARACTERISTIC,
            path, error->name, error->message);
    }
    if (attempt != device->attempt) return;
    auto q = device->writes.find(path);
    // A completion for an older stream does not release valueStreamOut.
    if (q == device->writes.end() || q->second.stream != stream) return;
    q->second.valueStreamOut = false;
    pumpWrites(device, path);
}

}  // namespace orvex::detail::bluez
