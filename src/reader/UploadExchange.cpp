// SPDX-License-Identifier: Apache-2.0
// The micro-app upload, which a ReaderUpdater carries out when the check asks for one.

#include <memory>

#include "reader/Exchanges.hpp"
#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

void UploadExchange::start() {
    auto updater = ReaderUpdater::create(link_.loadMicroAppImage());
    if (!updater) {
        end(OrvexDeviceUpdateStatus::initializationError);
        return;
    }
    updater_ = updater;
    ReaderUpdater::Hooks hooks{
        [this](Command command, std::span<const std::uint8_t> payload) {
            link_.writer().send(command, payload);
        },
        [this](long slices) { link_.report([slices](auto& d) { d.startUpdate(slices); }); },
        [this](long slice) { link_.report([slice](auto& d) { d.updateStatus(slice); }); },
    };
    if (!updater->startUpdate(std::move(hooks))) end(OrvexDeviceUpdateStatus::unableToStart);
}

bool UploadExchange::take(const Message& message) {
    if (!updater_) return false;
    auto updater = updater_;
    const bool taken = updater->handleMessage(
        message.kind, [this](std::optional<OrvexDeviceUpdateStatus> failure) { end(failure); });
    if (taken) ticks_ = 0;  // the upload has heard from the reader
    return taken;
}

// An upload waits for each acknowledgement without a timer of its own. When the reader goes
// on talking but leaves the upload unanswered for UPLOAD_STALL_TICKS ticks (far longer than
// any answer takes), the acknowledgement was lost: the upload ends as failed (no unlock is
// sent, so the reader never takes a half-written micro app for a whole one) and the link
// goes on; the next connection's check asks for the upload again.
void UploadExchange::tick() {
    if (++ticks_ < UPLOAD_STALL_TICKS || !link_.heardFromReader()) return;
    log(LogLevel::error, "the reader left the micro-app upload unanswered for {} watchdog ticks",
        UPLOAD_STALL_TICKS);
    end(OrvexDeviceUpdateStatus::failed);
}

// An upload cannot outlive its connection: it is reported as failed, so the next connection
// starts with a fresh micro-app check.
void UploadExchange::lost() {
    link_.report([](auto& d) { d.endUpdate(OrvexDeviceUpdateStatus::failed); });
}

void UploadExchange::end(std::optional<OrvexDeviceUpdateStatus> failure) {
    if (ended()) return;
    const auto outcome = failure.value_or(OrvexDeviceUpdateStatus::successful);
    link_.report([outcome](auto& d) { d.endUpdate(outcome); });
    finish(std::make_shared<BatteryExchange>(link_));
}

}  // namespace orvex::detail
