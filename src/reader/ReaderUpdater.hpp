// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "orvex/Status.hpp"
#include "reader/Commands.hpp"
#include "reader/MessageFramer.hpp"
#include "reader/Writer.hpp"

namespace orvex::detail {

// Uploads a micro-app image to the reader: the 16-byte head locks the reader, the body
// follows in 80-byte slices, each acknowledged, and an unlock ends the upload. The image is
// opaque bytes. One upload per updater; it has no timer of its own (the upload exchange
// watches it) and runs on the link queue only.
class ReaderUpdater : public std::enable_shared_from_this<ReaderUpdater> {
public:
    // Receives a failure status, or nothing when the upload finished successfully.
    using Completion = std::function<void(std::optional<OrvexDeviceUpdateStatus>)>;
    // What the upload writes and reports.
    struct Hooks {
        std::function<void(Command, std::span<const std::uint8_t>)> send;
        std::function<void(long slices)> started;   // the reader is locked
        std::function<void(long slice)> sliceTaken;  // slice `slice` (from 0) is acknowledged
    };

    // Nothing when there is no image or it is shorter than its head.
    static std::shared_ptr<ReaderUpdater> create(std::optional<Bytes> image);

    explicit ReaderUpdater(Bytes image);
    ReaderUpdater(const ReaderUpdater&) = delete;
    ReaderUpdater& operator=(const ReaderUpdater&) = delete;

    // Sends the lock frame; false (nothing sent) unless the updater is fresh.
    bool startUpdate(Hooks hooks);

    // One whole message from the reader. `completion` is called at most once per call.
    // Returns whether the message was one the upload awaits in its current phase (its
    // acknowledgement, or the reader's refusal, 7F); others are left alone.
    bool handleMessage(MessageKind kind, const Completion& completion);

    // Slices announced by the start report for an image of `imageSize` bytes.
    static long announcedSlices(std::size_t imageSize);

private:
    enum class UpdateState {
        starting,
        finished,
        waitingForLock,
        sendNextSlice,
        sliceSent,
        sendUnlock,
        unlockSent,
        updated,
    };

    void sendSlice();

    UpdateState updateState = UpdateState::starting;
    Hooks hooks_;
    const Bytes microAppData;
    long sliceCounter = 0;
    bool success = false;
};

}  // namespace orvex::detail
