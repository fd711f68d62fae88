// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <mutex>
#include <set>

#include "platform/bluez/BusLoop.hpp"
#include "platform/bluez/Sockets.hpp"

namespace orvex::detail::bluez {

// Packet sockets read on the bus loop's thread: a notification goes from its socket to the
// link queue with no thread of its own in between. The loop must outlive this.
class LoopSockets final : public PacketSockets {
public:
    explicit LoopSockets(BusLoop& loop) : loop_(loop) {}
    ~LoopSockets() override;
    LoopSockets(const LoopSockets&) = delete;
    LoopSockets& operator=(const LoopSockets&) = delete;

    unsigned add(OwnedFd fd, Packet packet, Closed closed) override;
    void remove(unsigned id) override;

private:
    BusLoop& loop_;
    std::mutex mutex_;
    std::set<unsigned> ids_;  // perhaps ended by the loop already: unwatching those is harmless
};

}  // namespace orvex::detail::bluez
