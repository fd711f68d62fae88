// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/bluez/Bus.hpp"
#include "platform/bluez/BusClient.hpp"

namespace orvex::detail::bluez {

// The bus over sdbus-c++: a BusClient and its loop thread, on which every `done` runs.
class SdbusBus final : public Bus {
public:
    // Connects (see BusClient::open) and starts the loop. Throws sdbus::Error when the bus
    // cannot be reached.
    static std::unique_ptr<Bus> open(const std::optional<std::string>& address, Sink sink);
    explicit SdbusBus(std::unique_ptr<BusClient> client) : client_(std::move(client)) {}

    bool isClosed() const override { return client_->isClosed(); }
    void call(const std::string& path, const std::string& interface, const std::string& method,
              std::chrono::milliseconds timeout, Done done) override;
    void setLeDiscoveryFilter(const std::string& adapterPath, std::chrono::milliseconds timeout,
                              Done done) override;
    void getManagedObjects(std::chrono::milliseconds timeout, TreeDone done) override;
    void acquire(const std::string& path, const std::string& method,
                 std::chrono::milliseconds timeout, SocketDone done) override;
    void writeValues(const std::string& path, std::vector<Bytes> pieces, bool withResponse,
                     unsigned window, std::chrono::milliseconds timeout,
                     std::weak_ptr<const void> alive, WritesEnded ended) override;
    // Read on the bus loop's thread.
    std::unique_ptr<PacketSockets> packetSockets() override;

private:
    std::unique_ptr<BusClient> client_;
};

}  // namespace orvex::detail::bluez
