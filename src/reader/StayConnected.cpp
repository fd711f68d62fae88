// SPDX-License-Identifier: Apache-2.0
// Staying connected: with the policy on, the link connects again by itself after the reader
// drops, after a failed attempt and when a lost adapter comes back, to the same reader, with
// pauses that grow from RECONNECT_FIRST_DELAY to RECONNECT_MAX_DELAY (Commands.hpp says why).
// Each attempt is reported as the host's own would be: connecting(), then readerConnected()
// or connectionFailed(). disconnectFromReader() ends it.

#include <algorithm>

#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

void Link::setStayConnected(bool on) {
    onQueue([on](Link& link) {
        link.tellPlatform("setStayConnected", {on ? "on" : "off"});
        link.stayConnected_ = on;
        if (!on) {
            link.stopTimer(link.reconnectTimer_, true);
            link.keptReader_.clear();
            link.reconnectDelay_ = RECONNECT_FIRST_DELAY;
        } else if (link.isConnected_.load() && link.readerPeripheral) {
            link.keptReader_ = link.readerPeripheral->identifier();
        }
    });
}

void Link::connectAgainLater() {
    if (!staysConnected() || reconnectTimer_ || attemptOpen || isConnected_.load() ||
        readerPeripheral) {
        return;
    }
    log(LogLevel::info, "connecting again in {:g} s", reconnectDelay_);
    reconnectTimer_ = schedule(reconnectDelay_, false, &Link::reconnectTimerFired);
    reconnectDelay_ = std::min(reconnectDelay_ * 2, RECONNECT_MAX_DELAY);
}

void Link::reconnectTimerFired() {
    reconnectTimer_.reset();
    if (!staysConnected() || attemptOpen || isConnected_.load() || readerPeripheral) return;
    // An adapter that is not on cannot connect; its return to powered on arms the next
    // attempt.
    if (!btCentralManager || btCentralManager->state() != platform::ManagerState::poweredOn) {
        log(LogLevel::info, "not connecting again while the adapter is not on");
        return;
    }
    beginAttempt();
}

void Link::stayedConnected() {
    reconnectDelay_ = RECONNECT_FIRST_DELAY;
    if (stayConnected_ && readerPeripheral) keptReader_ = readerPeripheral->identifier();
}

void Link::stopStaying() {
    hostWantsReader_ = false;
    stopTimer(reconnectTimer_, true);
    keptReader_.clear();
    reconnectDelay_ = RECONNECT_FIRST_DELAY;
}

}  // namespace orvex::detail
