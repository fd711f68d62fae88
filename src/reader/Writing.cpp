// SPDX-License-Identifier: Apache-2.0
// What the platform says of the link's writes: the outcome of a write with response, and a
// peripheral ready for writes without response again.

#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

// The link has no write of its own to retry: a request the reader never got is one the
// exchange that wrote it waits for in vain, and its timer (or the watchdog's silence rule
// for the handshake and an upload) ends it as for any unanswered request.
void Link::didWriteValue(const std::shared_ptr<platform::Peripheral>& peripheral,
                         const std::shared_ptr<platform::Characteristic>&, bool error) {
    if (!error || peripheral != readerPeripheral) return;
    log(LogLevel::error, "a write to {} failed; the request it carried goes unanswered",
        describe(*peripheral));
}

void Link::peripheralIsReadyToSendWriteWithoutResponse(
    const std::shared_ptr<platform::Peripheral>& peripheral) {
    if (peripheral != readerPeripheral) return;
    writer_.readyToWrite();
}

}  // namespace orvex::detail
