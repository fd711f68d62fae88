// SPDX-License-Identifier: Apache-2.0
// Owner contacts: the late answer of a contact read whose time ran out, and the host's
// contact write.
//
// Whose contact is it? A contact record holds no tag identifier, so only the order of
// exchanges can tell which reading an answer belongs to. The reader answers its commands in
// the order it takes them, and the link has at most one contact read (or host scan, whose
// "no result" 7E looks the same) outstanding at a time. An answer that comes while a read is
// under way is that read's. When a read runs out of time, its reading is reported without a
// contact and kept as the late contact: the next contact record or 7E is its answer. No other
// contact read or host scan is written while a late contact is kept: first a fence, a ping
// written after the read's time ran out. The reader answers the fence after the read, so
// once the fence's answer has come the read's answer has come before it, or never will, and
// the late contact is let go. A late contact record is reported with its own reading (again,
// with the contact); it can never reach another reading, and no reading's read is written
// before the late answer is out of the way.

#include <memory>
#include <utility>

#include "orvex/Contact.hpp"
#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

void Link::contactReadTimedOut(const ScanResult& reading) {
    lateContact_ = reading;
    pingsWrittenAtLateContact_ = pingsWritten_;
    log(LogLevel::info, "the contact read of {} ran out of time; its answer may still come",
        reading.scan && reading.scan->xpdr ? reading.scan->xpdr->id : std::string("a reading"));
}

std::shared_ptr<Exchange> Link::makeFence() {
    return std::make_shared<FenceExchange>(*this);
}

void Link::releaseLateContact(const char* why) {
    if (!lateContact_) return;
    log(LogLevel::debug, "no late contact answer is coming: {}", why);
    lateContact_.reset();
}

void Link::giveUpOldestContactRead() {
    ContactReadExchange* oldest = nullptr;
    exchanges_.forEachWaiting([&](Exchange& e) {
        if (!oldest) oldest = dynamic_cast<ContactReadExchange*>(&e);
    });
    if (!oldest) return;
    log(LogLevel::info, "a contact read waited too long for its turn; its reading is reported without it");
    auto keep = oldest->shared_from_this();
    oldest->dismiss();
}

void Link::lateContactAnswer(const Message& message) {
    if (!lateContact_) return;
    ScanResult reading = std::move(*lateContact_);
    lateContact_.reset();
    const std::string id =
        reading.scan && reading.scan->xpdr ? reading.scan->xpdr->id : std::string("a reading");
    if (message.kind != MessageKind::contact) {
        log(LogLevel::info, "the reader had no contact for {} after all", id);
        return;
    }
    Bytes record(message.bytes.begin() + 1, message.bytes.end());
    auto contact = Contact::decode(record);
    if (!contact) {
        log(LogLevel::info, "the late contact record of {} did not check out", id);
        return;
    }
    log(LogLevel::info, "the contact of {} came late; it is reported again with it", id);
    reading.contact = std::move(contact);
    report([&](auto& d) { d.scanReceived(std::move(reading), false); });
}

void Link::doWriteContact(std::string name, std::string phone, std::string xpdrId,
                          std::function<void(bool, OrvexContactStatus)> completion) {
    auto refuse = [&](OrvexContactStatus status) {
        if (completion) complete("contact-write completion", [&] { completion(false, status); });
    };
    // What the host asked to write is written as asked or not at all: texts the record would
    // hold otherwise (cut, or with a character turned into a space) are refused first.
    if (auto why = Contact::refusal(phone, name)) {
        log(LogLevel::error, "contact write refused: {}", *why);
        refuse(OrvexContactStatus::contactNotStorable);
        return;
    }
    // A write needs a connected reader, and the link to itself: no exchange under way but a
    // ping or battery request (which give way), no reading whose contact is still to be
    // read, and no message half received.
    const auto& current = exchanges_.current();
    if (!readerPeripheral || !readerCharacteristic || !isConnected_.load() ||
        (current && !current->givesWay()) || exchanges_.waiting() > 0 ||
        framer_.buffered() > 0) {
        refuse(OrvexContactStatus::protocolError);
        return;
    }
    Bytes record = Contact::encode(phone, name);
    exchanges_.submit(std::make_shared<ContactWriteExchange>(*this, std::move(record),
                                                             std::move(xpdrId),
                                                             std::move(completion)));
}

}  // namespace orvex::detail
