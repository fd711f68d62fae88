// SPDX-License-Identifier: Apache-2.0
#include "platform/bluez/SdbusBus.hpp"

#include "platform/bluez/LoopSockets.hpp"
#include "platform/bluez/WriteValueStream.hpp"

namespace orvex::detail::bluez {

std::unique_ptr<Bus> SdbusBus::open(const std::optional<std::string>& address, Sink sink) {
    auto client = BusClient::open(address, std::move(sink));
    // The client is started before it is wrapped, so the returned bus is already running.
    client->start();
    return std::make_unique<SdbusBus>(std::move(client));
}

void SdbusBus::call(const std::string& path, const std::string& interface,
                    const std::string& method, std::chrono::milliseconds timeout, Done done) {
    // The call carries no arguments and discards the reply, forwarding only the error. A null done
    // is allowed.
    client_->call(path, interface, method, nullptr, timeout,
                  [done = std::move(done)](sdbus::MethodReply*, const CallError* error) {
                      if (done) done(error);
                  });
}

void SdbusBus::setLeDiscoveryFilter(const std::string& adapterPath,
                                    std::chrono::milliseconds timeout, Done done) {
    client_->call(
        adapterPath, ADAPTER, "SetDiscoveryFilter",
        [](sdbus::MethodCall& m) {
            DbusProps filter;
            // The filter dictionary holds only Transport=le, limiting discovery to LE devices.
            filter.emplace("Transport", sdbus::Variant(std::string("le")));
            m << filter;
        },
        timeout,
        [done = std::move(done)](sdbus::MethodReply*, const CallError* error) {
            if (done) done(error);
        });
}

void SdbusBus::getManagedObjects(std::chrono::milliseconds timeout, TreeDone done) {
    client_->call("/", OBJECT_MANAGER, "GetManagedObjects", nullptr, timeout,
                  [done = std::move(done)](sdbus::MethodReply* reply, const CallError* error) {
                      if (!reply) {
                          // A missing reply with no error still fails, with a default CallError.
                          CallError failed = error ? *error : CallError{};
                          done(std::nullopt, &failed);
                          return;
                      }
                      try {
                          DbusTree raw;
                          *reply >> raw;
                          done(toTree(raw), nullptr);
                      } catch (const sdbus::Error& e) {
                          // A decoding failure is reported like a failed call, with the sdbus
                          // error's name and message.
                          CallError failed{e.getName(), e.getMessage()};
                          done(std::nullopt, &failed);
                      }
                  });
}

void SdbusBus::acquire(const std::string& path, const std::string& method,
                       std::chrono::milliseconds timeout, SocketDone done) {
    client_->call(
        path, GATT_CHARACTERISTIC, method, [](sdbus::MethodCall& m) { m << DbusProps{}; },
        timeout, [done = std::move(done)](sdbus::MethodReply* reply, const CallError*) {
            // Owned from the moment it leaves the message: whoever drops it last closes it.
            std::shared_ptr<OwnedFd> fd;
            // The MTU stays 0 when there is no reply.
            std::uint16_t mtu = 0;
            if (reply) {
                try {
                    sdbus::UnixFd raw;
                    *reply >> raw >> mtu;
                    if (raw.isValid())
                        fd = std::make_shared<OwnedFd>(raw.release(), &gattSocketCounter());
                } catch (const sdbus::Error&) {
                    fd.reset();
                }
            }
            // Call errors are not passed on: a null fd alone signals failure.
            done(std::move(fd), mtu);
        });
}

void SdbusBus::writeValues(const std::string& path, std::vector<Bytes> pieces, bool withResponse,
                           unsigned window, std::chrono::milliseconds timeout,
                           std::weak_ptr<const void> alive, WritesEnded ended) {
    // The stream is started at once. This function keeps no reference to it, so its lifetime is up
    // to WriteValueStream.
    auto stream = std::make_shared<WriteValueStream>(*client_, client_->proxyIfOpen(path),
                                                     std::move(pieces), withResponse, window,
                                                     timeout, std::move(alive), std::move(ended));
    stream->start();
}

std::unique_ptr<PacketSockets> SdbusBus::packetSockets() {
    // Each call makes a new LoopSockets on the client's loop; Central creates one on first use and
    // keeps it.
    return std::make_unique<LoopSockets>(client_->loop());
}

}  // namespace orvex::detail::bluez
