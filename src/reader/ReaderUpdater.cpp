// SPDX-License-Identifier: Apache-2.0
#include "reader/ReaderUpdater.hpp"

#include <algorithm>
#include <utility>

namespace orvex::detail {

std::shared_ptr<ReaderUpdater> ReaderUpdater::create(std::optional<Bytes> image) {
    // A missing image, or one shorter than the head, yields no updater, so startUpdate() never
    // sees an image too small to lock with.
    if (!image || image->size() < MICRO_APP_HEAD_SIZE) return nullptr;
    return std::make_shared<ReaderUpdater>(std::move(*image));
}

ReaderUpdater::ReaderUpdater(Bytes image) : microAppData(std::move(image)) {}

long ReaderUpdater::announcedSlices(std::size_t imageSize) {
    if (imageSize < MICRO_APP_HEAD_SIZE) return 0;
    // Integer division rounds down. With the header's 16-byte head and 80-byte slices, a 216-byte
    // image gives (216 - 16) / 80 = 2.
    return static_cast<long>((imageSize - MICRO_APP_HEAD_SIZE) / MICRO_APP_SLICE_SIZE);
}

bool ReaderUpdater::startUpdate(Hooks hooks) {
    if (updateState != UpdateState::starting) return false;
    if (microAppData.size() < MICRO_APP_HEAD_SIZE) return false;
    hooks_ = std::move(hooks);
    // The head is sent as the lock command's payload. Because the state leaves starting, a second
    // startUpdate() returns false.
    updateState = UpdateState::waitingForLock;
    hooks_.send(Command::lock, std::span<const std::uint8_t>(microAppData).first(MICRO_APP_HEAD_SIZE));
    return true;
}

bool ReaderUpdater::handleMessage(MessageKind kind, const Completion& completion) {
    // The completion may drop the owner's reference to this updater.
    auto self = weak_from_this().lock();
    const bool refused = kind == MessageKind::negative;

    switch (updateState) {
        case UpdateState::waitingForLock:
            // In the lock and slice phases, a negative message is also taken, as a refusal. Any
            // other unexpected kind returns false and leaves the state unchanged.
            if (kind != MessageKind::lockAck && !refused) return false;
            if (!refused) {
                updateState = UpdateState::sendNextSlice;
                if (hooks_.started) hooks_.started(announcedSlices(microAppData.size()));
            } else {
                updateState = UpdateState::finished;
                completion(OrvexDeviceUpdateStatus::readerLockingFailed);
            }
            break;
        case UpdateState::sliceSent:
            if (kind != MessageKind::sliceAck && !refused) return false;
            if (!refused) {
                if (hooks_.sliceTaken) hooks_.sliceTaken(sliceCounter);
                // sliceTaken gets the index before the increment. On a 216-byte image the third
                // acknowledgement makes sliceCounter 3, so sent = 16 + 240 = 256 ≥ 216, and the
                // unlock is sent next.
                ++sliceCounter;
                const std::size_t sent =
                    MICRO_APP_HEAD_SIZE +
                    MICRO_APP_SLICE_SIZE * static_cast<std::size_t>(sliceCounter);
                updateState = sent >= microAppData.size() ? UpdateState::sendUnlock
                                                          : UpdateState::sendNextSlice;
                // success is true only when the acknowledgement of the last slice moved the upload
                // to unlocking.
                success = updateState == UpdateState::sendUnlock;
            } else {
                updateState = UpdateState::sendUnlock;
                completion(OrvexDeviceUpdateStatus::sliceUploadFailed);
            }
            break;
        case UpdateState::unlockSent:
            // In the unlock phase, only the unlock acknowledgement is taken; a negative message
            // returns false here.
            if (kind != MessageKind::unlockAck) return false;
            if (success) {
                updateState = UpdateState::updated;
                completion(std::nullopt);
            } else {
                updateState = UpdateState::finished;
                completion(OrvexDeviceUpdateStatus::readerUnlockingFailed);
            }
            break;
        default:
            return false;
    }

    // The second switch writes the next frame for the state chosen above, and it runs after any
    // completion call.
    switch (updateState) {
        case UpdateState::sendNextSlice:
            sendSlice();
            break;
        case UpdateState::sendUnlock:
            hooks_.send(Command::unlock, {});
            updateState = UpdateState::unlockSent;
            break;
        default:
            break;
    }
    return true;
}

void ReaderUpdater::sendSlice() {
    const std::size_t begin =
        MICRO_APP_HEAD_SIZE + MICRO_APP_SLICE_SIZE * static_cast<std::size_t>(sliceCounter);
    // The last slice is cut short at the image end. For example, slice 2 of 216 bytes runs from
    // 176 to 216, which is 40 bytes.
    const std::size_t end = std::min(begin + MICRO_APP_SLICE_SIZE, microAppData.size());
    hooks_.send(Command::slice, std::span<const std::uint8_t>(microAppData).subspan(begin, end - begin));
    // The state moves to sliceSent only after the write, so handleMessage accepts a slice
    // acknowledgement only when a slice is out.
    updateState = UpdateState::sliceSent;
}

}  // namespace orvex::detail
