// SPDX-License-Identifier: Apache-2.0
// Scans: the host's, answered by a reading that opens with 88, and the one the reader
// announces itself.

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"

namespace orvex::detail {

void HostScanExchange::start() {
    // Armed before the command goes out, so that even the fastest answer can cancel it.
    arm(SCAN_TIMEOUT);
    link_.writer().send(Command::scan);
}

bool HostScanExchange::take(const Message& message) {
    switch (message.kind) {
        case MessageKind::requestedReading:
            // Its answer. A reading made on the trigger meanwhile (8F, 55) is not: it is
            // reported on its own and the scan goes on.
            link_.readingReceived(message);
            finish();
            return true;
        case MessageKind::noResult:
            link_.report([](auto& d) { d.scanFailed(); });
            finish();
            return true;
        default:
            return false;
    }
}

// The scan ends without a reading. A message half received is left to complete: it may be
// anything the reader sends (the watchdog drops it if the reader falls silent).
void HostScanExchange::timedOut() {
    link_.report([](auto& d) { d.scanFailed(); });
    finish();
}

void HostScanExchange::lost() {
    link_.report([](auto& d) { d.scanFailed(); });
}

void ReaderScanExchange::start() {
    // A scan whose end was lost must not hold the link for good.
    arm(SCAN_TIMEOUT);
}

bool ReaderScanExchange::take(const Message& message) {
    switch (message.kind) {
        case MessageKind::reading:
        case MessageKind::textReading:
        case MessageKind::requestedReading:
            finish();  // the scan has brought its reading, which is reported as any other
            return false;
        case MessageKind::status:
            if (message.bytes[STATUS_MESSAGE_SIZE - 1] == STATUS_END) finish();
            return false;
        case MessageKind::noResult:
            link_.report([](auto& d) { d.scanFailed(); });
            finish();
            return true;
        default:
            return false;
    }
}

void ReaderScanExchange::timedOut() {
    finish();
}

}  // namespace orvex::detail
