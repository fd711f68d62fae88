// SPDX-License-Identifier: Apache-2.0
// The receive path: notifications from the reader, the handshake, whole messages routed to
// the exchange under way, and the listener for what the reader says on its own.

#include <algorithm>
#include <memory>

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {
namespace {

// The lead bytes of what a reader sends by itself, asked or not: a reader that is reading
// tags or sending its stored readings as the link connects goes on doing so, and none of it
// may be lost to the handshake.
bool readerMaySendUnasked(std::uint8_t lead) {
    return lead == code::scan || lead == code::text || lead == code::exportRecord ||
           lead == code::battery;
}

}  // namespace

void Link::didUpdateValue(const std::shared_ptr<platform::Peripheral>& peripheral,
                          const std::shared_ptr<platform::Characteristic>& characteristic,
                          const Bytes& value) {
    traceNotification(*peripheral, value);
    if (!readerPeripheral || !readerCharacteristic || !readerUartReadCharacteristic) return;
    if (peripheral != readerPeripheral) return;
    if (characteristic != readerCharacteristic && characteristic != readerUartReadCharacteristic) {
        return;
    }
    if (value.empty()) return;
    heardFromReader_ = true;
    std::span<const std::uint8_t> bytes(value);
    if (!isConnected_.load() && framer_.buffered() == 0) {
        const auto rest = handshakeAnswer(bytes);
        if (!rest) return;
        bytes = *rest;
    }
    framer_.push(bytes, [this](const Message& message) { route(message); });
}

// The handshake has one rule, in two steps. A notification that starts with a byte the
// reader may send on its own is read as messages (heardBeforeHandshake judges each); any
// other is the answer to the handshake ping, where only its first byte counts: 80 completes
// the handshake (what follows it in the notification is read as messages), anything else is a
// bad answer.
std::optional<std::span<const std::uint8_t>> Link::handshakeAnswer(
    std::span<const std::uint8_t> bytes) {
    if (readerMaySendUnasked(bytes.front())) return bytes;
    if (bytes.front() != code::ack) {
        refuseHandshake();
        return std::nullopt;
    }
    completeHandshake();
    return bytes.subspan(1);
}

bool Link::heardBeforeHandshake(const Message& message) {
    switch (message.kind) {
        case MessageKind::reading:
        case MessageKind::textReading:
        case MessageKind::exportRecord:
        case MessageKind::battery:
            return true;
        case MessageKind::status: {
            // The reader's scan state is reported; the link has no scan of its own to follow.
            const auto scanState = message.bytes[STATUS_MESSAGE_SIZE - 1];
            if (scanState == STATUS_BEGIN || scanState == STATUS_END) {
                readerScanState(scanState == STATUS_BEGIN);
            }
            return false;
        }
        case MessageKind::ack:
            completeHandshake();
            return false;
        default:
            refuseHandshake();  // the framer drops the rest of the notification
            return false;
    }
}

void Link::completeHandshake() {
    isConnected_.store(true);
    attemptOpen = false;
    pingCounter = 0;
    msgCounter = 0;
    silentTicks = 0;
    pingsOwed_ = 0;
    pingsWritten_ = 0;
    stopTimer(connectionTimer, false);
    stayedConnected();
    report([](auto& d) { d.readerConnected(); });
    exchanges_.startNow(std::make_shared<VersionExchange>(*this));
}

void Link::refuseHandshake() {
    isConnected_.store(false);
    framer_.clear();
    stopTimer(watchdogTimer, true);
    abandonReaderConnection();
    // A reading the reader sent before its bad answer gets its final report now, without a
    // contact: there is no link to read one over.
    exchanges_.loseAll();
    // The connection going down after this is not reported again.
    failConnection(OrvexConnectionError::badAnswer);
}

bool Link::isDoubled(const Message& message) {
    bool doubled = false;
    switch (message.kind) {
        case MessageKind::reading:
        case MessageKind::requestedReading:
        case MessageKind::textReading:
        case MessageKind::battery:
        case MessageKind::contact:
        case MessageKind::noResult: {
            const auto at = platform_->now();
            doubled = hasLastMessage && at - lastMessageAt < DOUBLED_MESSAGE_WINDOW &&
                      std::equal(message.bytes.begin(), message.bytes.end(),
                                 lastMessage.begin(), lastMessage.end());
            lastMessage.assign(message.bytes.begin(), message.bytes.end());
            hasLastMessage = true;
            // A doubled notification follows its original at once: the window runs from the
            // original.
            if (!doubled) lastMessageAt = at;
            break;
        }
        default:
            hasLastMessage = false;
            break;
    }
    if (doubled) log(LogLevel::debug, "a doubled notification of the message before it dropped");
    return doubled;
}

void Link::route(const Message& message) {
    if (message.kind != MessageKind::exportRecord) hasLastExportRecord = false;
    if (isDoubled(message)) return;
    if (!isConnected_.load()) {
        if (heardBeforeHandshake(message)) heard(message);
        return;
    }
    if (message.kind == MessageKind::ack && pingsOwed_ > 0) --pingsOwed_;
    // Held while the exchange takes the message: taking it may end the exchange.
    if (auto exchange = exchanges_.current()) {
        if (exchange->take(message)) return;
    }
    heard(message);
}

void Link::heard(const Message& message) {
    switch (message.kind) {
        case MessageKind::reading:
        case MessageKind::textReading:
        case MessageKind::requestedReading:
            readingReceived(message);
            return;
        case MessageKind::exportRecord:
            exportRecordsReceived(message.bytes);
            return;
        case MessageKind::battery:
            batteryReported(message.bytes);
            return;
        case MessageKind::status:
            statusMessage(message.bytes[STATUS_MESSAGE_SIZE - 1]);
            return;
        case MessageKind::contact:
        case MessageKind::noResult:
            if (lateContact_) {
                lateContactAnswer(message);
            } else if (message.kind == MessageKind::contact) {
                log(LogLevel::info, "a contact record that answers no contact read dropped");
            }
            return;
        case MessageKind::ack:
            // The answer to a keep-alive ping written after a contact read ran out of time
            // proves, as a fence does, that the read's answer is not coming.
            if (lateContact_ && pingsOwed_ == 0 && pingsWritten_ > pingsWrittenAtLateContact_) {
                releaseLateContact("the reader answered a ping written after it");
            }
            return;
        default:
            // An answer whose exchange has ended (a late or repeated one), or one to nothing.
            log(LogLevel::debug, "a message no exchange waits for dropped");
            return;
    }
}

// A status message: 55 "QX,S" and the reader's scan state.
void Link::statusMessage(std::uint8_t scanState) {
    if (scanState == STATUS_END) {
        readerScanState(false);
    } else if (scanState == STATUS_BEGIN) {
        // The reader is busy with its own scan: the link leaves it to it, unless it is
        // waiting for an answer of its own.
        const auto& current = exchanges_.current();
        if (!current || current->givesWay()) {
            exchanges_.startNow(std::make_shared<ReaderScanExchange>(*this));
        }
        readerScanState(true);
    }
}

}  // namespace orvex::detail
