// SPDX-License-Identifier: Apache-2.0
// The contact read that follows every FDX-B reading, and the host's contact write.

#include "orvex/Contact.hpp"
#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {

void ContactReadExchange::start() {
    // Armed before the command goes out, so that even the fastest answer can cancel it.
    arm(CONTACT_TIMEOUT);
    link_.writer().send(Command::contactRead);
}

bool ContactReadExchange::take(const Message& message) {
    switch (message.kind) {
        case MessageKind::contact: {
            Bytes record(message.bytes.begin() + 1, message.bytes.end());
            report(Contact::decode(record));
            finish();
            return true;
        }
        case MessageKind::noResult:  // the reader has no contact to give
            report(nullptr);
            finish();
            return true;
        case MessageKind::status:
            // The reader's scan has already ended with this reading; the read goes on.
            return message.bytes[STATUS_MESSAGE_SIZE - 1] == STATUS_END;
        default:
            return false;
    }
}

// The reading is reported without its contact; the answer may still come (Link::lateContact).
// A message half received is left to complete: it may be anything the reader sends (the
// watchdog drops it if the reader falls silent).
void ContactReadExchange::timedOut() {
    report(nullptr);
    link_.contactReadTimedOut(reading_);
    finish();
}

void ContactReadExchange::dismiss() {
    report(nullptr);
    finish();
}

void ContactReadExchange::lost() {
    report(nullptr);
}

void ContactReadExchange::report(std::shared_ptr<Contact> contact) {
    link_.readingDone();
    ScanResult result = reading_;
    result.contact = std::move(contact);
    link_.report([&](auto& d) { d.scanReceived(std::move(result), false); });
}

void ContactWriteExchange::start() {
    // The timer exists before the command leaves, so even the fastest answer finds it.
    arm(CONTACT_WRITE_PHASE_TIMEOUT);
    link_.writer().send(Command::scan);
}

bool ContactWriteExchange::take(const Message& message) {
    switch (message.kind) {
        case MessageKind::requestedReading: {
            if (phase_ != Phase::scanning) return true;  // a repeated scan answer
            const ScanResult result = decodePackedScan(message.bytes, link_.now());
            if (!result.scan || !result.scan->xpdr || result.scan->xpdr->id != xpdrId_) {
                end(false, OrvexContactStatus::wrongChip);
                return true;
            }
            phase_ = Phase::writing;
            arm(CONTACT_WRITE_PHASE_TIMEOUT);
            link_.writer().send(Command::contactWrite, record_);
            return true;
        }
        case MessageKind::contactWritten:
        case MessageKind::contactNotWritten:
        case MessageKind::negative:
            // Before the record has gone out, none of these answers it.
            if (phase_ == Phase::writing) {
                const bool written = message.kind == MessageKind::contactWritten;
                end(written, written ? OrvexContactStatus::success
                                     : OrvexContactStatus::writeOperationFailed);
            }
            return true;
        default:
            return false;
    }
}

void ContactWriteExchange::timedOut() {
    end(false, phase_ == Phase::scanning ? OrvexContactStatus::contactReadTimeout
                                         : OrvexContactStatus::writeOperationFailed);
}

void ContactWriteExchange::lost() {
    auto completion = std::move(completion_);
    const auto status = phase_ == Phase::scanning ? OrvexContactStatus::contactReadTimeout
                                                  : OrvexContactStatus::writeOperationFailed;
    if (completion) link_.complete("contact-write completion", [&] { completion(false, status); });
}

void ContactWriteExchange::end(bool success, OrvexContactStatus status) {
    if (ended()) return;
    auto completion = std::move(completion_);
    // The link is handed on first: what waited during the write (the contact reads of
    // readings made meanwhile) starts, then the host hears the outcome.
    finish();
    if (completion) {
        link_.complete("contact-write completion", [&] { completion(success, status); });
    }
}

}  // namespace orvex::detail
