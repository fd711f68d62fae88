// SPDX-License-Identifier: Apache-2.0
// Keep-alive: the watchdog that probes the reader until the handshake and pings it
// afterwards, the periodic battery request, and the silence rule.

#include <memory>

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {

// Every WATCHDOG_INTERVAL seconds, and once when the characteristics become known. Ticks
// that find another exchange under way are skipped and not counted.
void Link::watchdog() {
    // Anything heard from the reader since the last tick shows it is alive: only pings lost
    // in a row count toward the limit.
    if (heardFromReader_) pingCounter = 0;
    // A ping or battery request still unanswered a whole interval later was lost. The tick
    // goes on as an idle one, so the ping stays counted and a reader that has gone silent
    // reaches the ping limit instead of leaving the link waiting for ever.
    if (isConnected_.load()) {
        if (auto current = exchanges_.current(); current && current->givesWay()) current->tick();
    }
    // A message half received keeps the link from pinging: the answer would be taken for its
    // next byte.
    if (auto current = exchanges_.current(); current || framer_.buffered() > 0) {
        log(LogLevel::debug, "watchdog tick: link busy, {} silent tick(s) so far", silentTicks);
        if (current && isConnected_.load()) current->tick();
        countSilentTick();
        return;
    }
    silentTicks = 0;
    heardFromReader_ = false;
    if (pingCounter > PING_LIMIT) {
        log(LogLevel::info, "the reader left {} pings unanswered; dropping the link", pingCounter);
        if (readerPeripheral) {
            cancelReaderConnection();  // the disconnection handling does the rest
        } else {
            isConnected_.store(false);
        }
        return;
    }
    ++msgCounter;
    if (msgCounter % BATTERY_PERIOD == 0) {
        log(LogLevel::debug, "watchdog tick {}: asking for the battery level", msgCounter);
        if (isConnected_.load()) {
            exchanges_.submit(std::make_shared<BatteryExchange>(*this));
        } else {
            writer_.send(Command::battery);
        }
        return;
    }
    log(LogLevel::debug, "watchdog tick {}: ping ({} unanswered)", msgCounter, pingCounter);
    if (isConnected_.load()) {
        exchanges_.submit(std::make_shared<PingExchange>(*this));
    } else {
        writer_.send(Command::ping);  // the handshake probe: its answer is judged by the handshake rule
    }
}

void Link::pingWritten(bool keepAlive) {
    ++pingsOwed_;
    ++pingsWritten_;
    if (keepAlive) ++pingCounter;
}

// Busy ticks are skipped, so a reader that stops answering would leave the link waiting
// for ever with no ping counted. Instead, once the link has waited through more than
// PING_LIMIT ticks in a row without a byte from the reader, it drops the connection, as
// the ping limit does; a message left half-received is dropped instead and the link goes
// on. Readings and contact operations have timers of their own.
void Link::countSilentTick() {
    const bool midMessage = framer_.buffered() > 0;
    if (!midMessage) {
        const auto& current = exchanges_.current();
        if (!current || !current->silenceDropsLink()) {
            silentTicks = 0;
            heardFromReader_ = false;
            return;
        }
    }
    if (!isConnected_.load()) return;
    silentTicks = heardFromReader_ ? 0 : silentTicks + 1;
    heardFromReader_ = false;
    if (silentTicks <= PING_LIMIT) return;
    log(LogLevel::info, "the reader stayed silent for {} watchdog ticks", silentTicks);
    silentTicks = 0;
    if (midMessage) {
        // A message that stopped half-way will not be completed: drop it; the pings then
        // tell whether the reader is still there.
        framer_.clear();
        return;
    }
    if (readerPeripheral) {
        cancelReaderConnection();  // the disconnection handling does the rest
    } else {
        isConnected_.store(false);
    }
}

}  // namespace orvex::detail
