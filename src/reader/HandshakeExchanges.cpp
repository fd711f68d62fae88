// SPDX-License-Identifier: Apache-2.0
// The steps after the handshake: the version request and the micro-app check.

#include <memory>

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {
namespace {

// The version request and the micro-app check have no timer of their own, and a reader that
// keeps reading tags is never silent: an answer lost on the way would hold the link (and the
// contact reads of every reading) for good. A request left unanswered for a whole watchdog
// interval while the reader goes on talking is sent again; an answer to both is taken once,
// the second finding nothing waiting. A silent reader is left to the silence rule.
bool askAgain(Link& link, long& ticks) {
    if (++ticks < 2 || !link.heardFromReader()) return false;
    ticks = 0;
    return true;
}

}  // namespace

void VersionExchange::start() {
    link_.writer().send(Command::version);
}

bool VersionExchange::take(const Message& message) {
    if (message.kind == MessageKind::version) {
        link_.versionReported(versionText(message.bytes));
    } else if (message.kind == MessageKind::negative) {
        link_.versionReported(std::string(VERSION_REFUSED_TEXT));
    } else {
        return false;
    }
    finish(std::make_shared<MicroAppCheckExchange>(link_));
    return true;
}

void VersionExchange::tick() {
    if (!askAgain(link_, ticks_)) return;
    log(LogLevel::info, "the reader left the version request unanswered; asking again");
    link_.writer().send(Command::version);
}

void MicroAppCheckExchange::start() {
    link_.writer().send(Command::checkMicroApp);
}

bool MicroAppCheckExchange::take(const Message& message) {
    if (message.kind == MessageKind::microAppCheck && message.bytes[1] == 0x00 &&
        message.bytes[2] == 0x01) {
        finish(std::make_shared<BatteryExchange>(link_));  // the micro app is current
        return true;
    }
    if (message.kind != MessageKind::microAppCheck && message.kind != MessageKind::negative) {
        return false;
    }
    // Any other answer, or a refusal, asks for an upload.
    finish(std::make_shared<UploadExchange>(link_));
    return true;
}

void MicroAppCheckExchange::tick() {
    if (!askAgain(link_, ticks_)) return;
    log(LogLevel::info, "the reader left the micro-app check unanswered; asking again");
    link_.writer().send(Command::checkMicroApp);
}

}  // namespace orvex::detail
