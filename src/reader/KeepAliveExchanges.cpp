// SPDX-License-Identifier: Apache-2.0
// The keep-alive's exchanges: the ping, the battery request, and the fence that proves a
// late contact answer is not coming.

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

void PingExchange::start() {
    link_.pingWritten(true);
    link_.writer().send(Command::ping);
}

bool PingExchange::take(const Message& message) {
    if (message.kind != MessageKind::ack) return false;
    link_.pingAnswered();
    finish();
    return true;
}

void BatteryExchange::start() {
    link_.writer().send(Command::battery);
}

bool BatteryExchange::take(const Message& message) {
    if (message.kind == MessageKind::negative) {
        finish();  // the reader keeps its level to itself
        return true;
    }
    // The level is reported by the listener, like one the reader sends on its own.
    if (message.kind == MessageKind::battery) finish();
    return false;
}

void FenceExchange::start() {
    link_.pingWritten(false);
    link_.writer().send(Command::ping);
    // Two watchdog intervals: a reader that answers pings at all has answered by then.
    arm(2 * WATCHDOG_INTERVAL);
}

bool FenceExchange::take(const Message& message) {
    switch (message.kind) {
        case MessageKind::contact:
        case MessageKind::noResult:
            // Before the fence's answer: the late answer itself.
            link_.lateContactAnswer(message);
            finish();
            return true;
        case MessageKind::ack:
            if (!link_.fenceProven()) return true;  // the answer of a ping written earlier
            link_.releaseLateContact("the reader answered a ping written after it");
            finish();
            return true;
        default:
            return false;
    }
}

// A ping lost on the way (or one written earlier and lost) leaves the fence unanswered: the
// pings before it are written off and the fence is written again. A reader that answers no
// fence at all would hold every reading waiting for its contact: from the second time on,
// the oldest of them is given up (reported without its contact) each time, so that no reading
// waits much longer than a contact read of its own would have.
void FenceExchange::timedOut() {
    log(LogLevel::info, "the fence went unanswered; the pings before it are taken as lost");
    link_.writeOffPings();
    if (++timeouts_ >= 2) link_.giveUpOldestContactRead();
    start();
}

}  // namespace orvex::detail
