// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BluezHarness.hpp"
#include "platform/bluez/Bus.hpp"

namespace orvex::bluez_test {

// org.bluez as the backend sees it through its Bus, in memory: an object tree the test
// edits, the calls the backend made (as lines "Method path" in `calls`), and the changes the
// test sends. What a call leaves behind (a socket, the bytes written) is in place before
// the call shows in `calls`. Every call is answered at once, with success unless the test names an error
// for its method. An acquired socket is one end of a socket pair; the test keeps the other.
class BusWorld : public std::enable_shared_from_this<BusWorld> {
public:
    Log calls;

    // Options that make the backend use this world in place of a bus.
    BluezOptions options() {
        BluezOptions options;
        options.connectBus = [world = shared_from_this()](Bus::Sink sink) -> std::unique_ptr<Bus> {
            world->setSink(std::move(sink));
            return std::make_unique<Port>(world);
        };
        return options;
    }

    void put(const std::string& path, const std::string& interface, PropMap props) {
        std::lock_guard lock(mutex_);
        tree_[path][interface] = std::move(props);
    }
    void fail(const std::string& method, const std::string& errorName) {
        std::lock_guard lock(mutex_);
        failing_[method] = CallError{errorName, "refused by the test"};
    }
    // An object appears, as InterfacesAdded tells it.
    void add(const std::string& path, const std::string& interface, PropMap props) {
        put(path, interface, props);
        BusEvent event;
        event.kind = BusEvent::Kind::interfacesAdded;
        event.path = path;
        event.added[interface] = std::move(props);
        send(std::move(event));
    }
    // Properties change, as PropertiesChanged tells it.
    void change(const std::string& path, const std::string& interface, PropMap changed) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, value] : changed) tree_[path][interface][key] = value;
        }
        BusEvent event;
        event.kind = BusEvent::Kind::propertiesChanged;
        event.path = path;
        event.interface = interface;
        event.changed = std::move(changed);
        send(std::move(event));
    }
    // The test's end of the socket acquired last with `method` ("AcquireNotify"), or -1.
    int peerOf(const std::string& method) {
        std::lock_guard lock(mutex_);
        auto it = peers_.find(method);
        return it == peers_.end() ? -1 : it->second.get();
    }
    std::vector<Bytes> written() {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    class Port final : public Bus {
    public:
        explicit Port(std::shared_ptr<BusWorld> world) : world_(std::move(world)) {}
        bool isClosed() const override { return false; }
        void call(const std::string& path, const std::string&, const std::string& method,
                  std::chrono::milliseconds, Done done) override {
            auto error = world_->answer(method, path);
            if (done) done(error ? &*error : nullptr);
        }
        void setLeDiscoveryFilter(const std::string& adapterPath, std::chrono::milliseconds,
                                  Done done) override {
            auto error = world_->answer("SetDiscoveryFilter", adapterPath);
            if (done) done(error ? &*error : nullptr);
        }
        void getManagedObjects(std::chrono::milliseconds, TreeDone done) override {
            auto error = world_->answer("GetManagedObjects", "/");
            if (error) return done(std::nullopt, &*error);
            done(world_->tree(), nullptr);
        }
        void acquire(const std::string& path, const std::string& method,
                     std::chrono::milliseconds, SocketDone done) override {
            // The socket exists before the call is seen: a test that saw it may use it.
            auto socket = world_->pair(method);
            if (world_->answer(method, path)) return done(nullptr, 0);
            done(std::move(socket), 185);
        }
        void writeValues(const std::string& path, std::vector<Bytes> pieces, bool, unsigned,
                         std::chrono::milliseconds, std::weak_ptr<const void>,
                         WritesEnded ended) override {
            std::optional<CallError> error;
            for (auto& piece : pieces) {
                if (world_->failing("WriteValue")) {
                    error = world_->answer("WriteValue", path);
                    break;
                }
                world_->keepWritten(std::move(piece));  // kept before the call is seen
                world_->answer("WriteValue", path);
            }
            ended(error);
        }

        std::unique_ptr<PacketSockets> packetSockets() override {
            return std::make_unique<SocketPoller>();
        }

    private:
        std::shared_ptr<BusWorld> world_;
    };

    void setSink(Bus::Sink sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    void send(BusEvent event) {
        Bus::Sink sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (sink) sink(std::move(event));
    }
    std::optional<CallError> answer(const std::string& method, const std::string& path) {
        calls.add(method + " " + path);
        std::lock_guard lock(mutex_);
        auto it = failing_.find(method);
        if (it == failing_.end()) return std::nullopt;
        return it->second;
    }
    bool failing(const std::string& method) {
        std::lock_guard lock(mutex_);
        return failing_.count(method) > 0;
    }
    ObjectTree tree() {
        std::lock_guard lock(mutex_);
        return tree_;
    }
    std::shared_ptr<OwnedFd> pair(const std::string& method) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
        std::lock_guard lock(mutex_);
        peers_[method] = OwnedFd(fds[1]);
        return std::make_shared<OwnedFd>(fds[0], &gattSocketCounter());
    }
    void keepWritten(Bytes piece) {
        std::lock_guard lock(mutex_);
        written_.push_back(std::move(piece));
    }

    std::mutex mutex_;
    Bus::Sink sink_;
    ObjectTree tree_;
    std::map<std::string, CallError> failing_;
    std::map<std::string, OwnedFd> peers_;
    std::vector<Bytes> written_;
};

}  // namespace orvex::bluez_test
