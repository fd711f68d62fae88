// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluez/Sockets.hpp"
#include "platform/bluez/Values.hpp"

namespace orvex::detail::bluez {

// One change seen on the bus, already copied out of the D-Bus message.
struct BusEvent {
    enum class Kind { interfacesAdded, interfacesRemoved, propertiesChanged, ownerChanged, closed };
    Kind kind = Kind::closed;
    std::string path;
    InterfaceMap added;                    // interfacesAdded
    std::vector<std::string> removed;      // interfacesRemoved
    std::string interface;                 // propertiesChanged
    PropMap changed;                       // propertiesChanged
    std::vector<std::string> invalidated;  // propertiesChanged
    std::string newOwner;                  // ownerChanged: empty when org.bluez left the bus
};

// The outcome of a method call: an error name (empty on success) and the reply.
struct CallError {
    std::string name;
    std::string message;
};

// The calls this backend makes to org.bluez, with nothing of the D-Bus library in the way:
// one implementation over sdbus-c++ (SdbusBus) and one in memory, for tests of the
// backend's logic without a bus daemon.
//
// The changes it hears of go to the sink given when the bus is made, in the order they
// came. Every `done` runs once, on the bus's own thread, or at once on the caller's when
// the call cannot be sent (the bus is gone).
class Bus {
public:
    using Sink = std::function<void(BusEvent)>;
    using Done = std::function<void(const CallError* error)>;
    // The tree, or nothing and the error (a reply that cannot be read is an error too).
    using TreeDone = std::function<void(std::optional<ObjectTree> tree, const CallError* error)>;
    // The acquired socket (nullptr when the call failed) and its MTU.
    using SocketDone = std::function<void(std::shared_ptr<OwnedFd> socket, std::uint16_t mtu)>;
    using WritesEnded = std::function<void(const std::optional<CallError>& error)>;

    virtual ~Bus() = default;

    virtual bool isClosed() const = 0;

    // A method without arguments: Device1.Connect and Disconnect, Adapter1.StartDiscovery
    // and StopDiscovery, GattCharacteristic1.StartNotify and StopNotify.
    virtual void call(const std::string& path, const std::string& interface,
                      const std::string& method, std::chrono::milliseconds timeout,
                      Done done) = 0;
    // Adapter1.SetDiscoveryFilter for LE devices only.
    virtual void setLeDiscoveryFilter(const std::string& adapterPath,
                                      std::chrono::milliseconds timeout, Done done) = 0;
    // ObjectManager.GetManagedObjects on org.bluez's root.
    virtual void getManagedObjects(std::chrono::milliseconds timeout, TreeDone done) = 0;
    // GattCharacteristic1.AcquireNotify or AcquireWrite (`method`) without options.
    virtual void acquire(const std::string& path, const std::string& method,
                         std::chrono::milliseconds timeout, SocketDone done) = 0;
    // GattCharacteristic1.WriteValue of each piece in order, as requests or commands, at
    // most `window` in flight, stopping at the first error or once `alive` has expired
    // (see WriteValueStream). `ended` runs once, when the last call has been answered.
    virtual void writeValues(const std::string& path, std::vector<Bytes> pieces,
                             bool withResponse, unsigned window,
                             std::chrono::milliseconds timeout, std::weak_ptr<const void> alive,
                             WritesEnded ended) = 0;
    // Where the acquired notification sockets are read (see PacketSockets); each is valid
    // while this bus lives.
    virtual std::unique_ptr<PacketSockets> packetSockets() = 0;
};

}  // namespace orvex::detail::bluez
