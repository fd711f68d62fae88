// SPDX-License-Identifier: Apache-2.0
#include "platform/bluez/LoopSockets.hpp"

#include <memory>

namespace orvex::detail::bluez {

LoopSockets::~LoopSockets() {
    // Every id still recorded is unwatched under the lock, so add and remove on other threads
    // cannot change the set mid-walk.
    std::lock_guard lock(mutex_);
    for (unsigned id : ids_) loop_.unwatch(id);
}

unsigned LoopSockets::add(OwnedFd fd, Packet packet, Closed closed) {
    const int raw = fd.get();
    // The watch owns the socket: it is closed when the watch ends, whichever way.
    auto owned = std::make_shared<OwnedFd>(std::move(fd));
    const unsigned id = loop_.watch(
        raw, [owned, packet = std::move(packet), closed = std::move(closed)](short revents) {
            // While readPackets succeeds, the watch stays. On failure the socket is closed first,
            // then closed runs, and returning false ends the watch.
            if (!readPackets(owned->get(), revents, packet)) return true;
            owned->reset();
            if (closed) closed();
            return false;
        });
    std::lock_guard lock(mutex_);
    ids_.insert(id);
    return id;
}

void LoopSockets::remove(unsigned id) {
    {
        std::lock_guard lock(mutex_);
        ids_.erase(id);
    }
    loop_.unwatch(id);
}

}  // namespace orvex::detail::bluez
