// SPDX-License-Identifier: Apache-2.0
// Tag readings: the host's scan request, packed (88, 8F) and text (55) readings with the
// contact reads of FDX-B tags, and the reader's export records (AA).

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"
#include "reader/Messages.hpp"

namespace orvex::detail {

void Link::doScan() {
    // The link must be free: no exchange under way but a ping (which gives way), no reading whose contact is still to be read, and no message half received (an
    // export under way, say).
    const auto& current = exchanges_.current();
    if (!isConnected_.load() || (current && !current->givesWayToScan()) || exchanges_.waiting() > 0 ||
        framer_.buffered() > 0) {
        report([](auto& d) { d.scanFailed(); });
        return;
    }
    exchanges_.submit(std::make_shared<HostScanExchange>(*this));
}

// A packed (88, 8F) or text (55) reading, whatever asked for it. Every one is reported at
// once: an FDX-B reading with its contact pending (the contact is read in turn), a reading
// of another type as final (only FDX-B tags carry a contact), and one of a type the link
// does not know as scanFailed().
void Link::readingReceived(const Message& message) {
    ScanResult result = message.kind == MessageKind::textReading
                            ? decodeTextScan(message.bytes, now())
                            : decodePackedScan(message.bytes, now());
    const auto& scan = result.scan;
    const auto type = scan && scan->xpdr ? Transponder::typeFromRaw(scan->xpdr->type)
                                         : std::nullopt;
    if (!type || *type == Transponder::Types::none) {
        log(LogLevel::info, "a reading of no known transponder type ends the scan");
        report([](auto& d) { d.scanFailed(); });
        return;
    }
    if (type != Transponder::Types::FDXB) {
        report([&](auto& d) { d.scanReceived(result, false); });
        return;
    }
    if (readingsAwaitingContact_ >= READING_QUEUE_CAP) {
        log(LogLevel::error,
            "{} readings already wait for their contact; reading {} is reported without one",
            readingsAwaitingContact_, scan->xpdr->id);
        report([&](auto& d) { d.scanReceived(result, false); });
        return;
    }
    ++readingsAwaitingContact_;
    report([&](auto& d) { d.scanReceived(result, true); });
    exchanges_.submit(std::make_shared<ContactReadExchange>(*this, std::move(result)));
}

// One or more export records in a row. The records are decoded where they lie; those of one
// notification came together and share one reading of the clock.
void Link::exportRecordsReceived(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t textOffset = EXPORT_RECORD_SIZE - TEXT_SCAN_SIZE;
    const double at = now();
    // The record reported last, while a record equal to it would be a doubled one: the one
    // kept from an earlier notification within the window, then each reported one where it
    // lies. The last one is kept.
    const std::uint8_t* last = nullptr;
    if (hasLastExportRecord && at - lastExportRecordAt < DOUBLED_EXPORT_RECORD_WINDOW) {
        last = lastExportRecord.data();
    }
    bool reported = false;
    for (std::size_t done = 0; done + EXPORT_RECORD_SIZE <= bytes.size();) {
        const auto record = bytes.subspan(done).first<EXPORT_RECORD_SIZE>();
        done += EXPORT_RECORD_SIZE;
        if (last && std::equal(record.begin(), record.end(), last)) {
            continue;  // the same notification twice
        }
        last = record.data();
        reported = true;
        ScanResult reading = decodeTextScan(record.subspan(textOffset), at);
        const long number = exportRecordNumber(record);
        report([&](auto& d) { d.exportReceived(std::move(reading), number); });
    }
    if (reported) {
        std::memcpy(lastExportRecord.data(), last, EXPORT_RECORD_SIZE);  // `last` lies in `bytes`
        hasLastExportRecord = true;
        lastExportRecordAt = at;
    }
}

}  // namespace orvex::detail
