// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/ReaderUpdater.hpp"
#include "reader/Writer.hpp"

namespace orvex::updater_test {
namespace {

using detail::Command;
using detail::MessageKind;
using detail::ReaderUpdater;
using Bytes = std::vector<std::uint8_t>;

// The frame written after the last slice is acknowledged, and also after a refused slice.
const Bytes kUnlock{0xFE, 0x00, 0x02, 0xFE, 0x01};

// Byte i of the image is i mod 256 (no FE in the first 254 bytes).
Bytes image(std::size_t size) {
    // Image byte i is i truncated to a byte, so the 16-byte head is 00 to 0F and the first slice
    // starts at 10.
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

Bytes part(const Bytes& data, std::size_t begin, std::size_t end) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
}

// Built with detail::frame, as the write hook builds the actual frames, so both sides share the
// framing and escaping.
Bytes lockFrame(const Bytes& head) { return detail::frame(Command::lock, head); }
Bytes sliceFrame(const Bytes& body) { return detail::frame(Command::slice, body); }

class ReaderUpdaterTest : public ::testing::Test {
protected:
    // These ASSERTs return only from this helper; after a null updater or a refused start, the
    // calling test goes on and fails later.
    void create(Bytes data) {
        updater = ReaderUpdater::create(std::move(data));
        ASSERT_NE(updater, nullptr);
        ASSERT_TRUE(updater->startUpdate(hooks()));
    }
    ReaderUpdater::Hooks hooks() {
        // The write, the start call with its announced count, and each finished slice index are
        // recorded in the order the updater makes them.
        return {[this](Command command, std::span<const std::uint8_t> payload) {
                    writes.push_back(detail::frame(command, payload));
                },
                [this](long slices) { calls.push_back("start " + std::to_string(slices)); },
                [this](long slice) { calls.push_back("slice " + std::to_string(slice)); }};
    }
    // Returns handleMessage's result, which these tests treat as whether the message was the
    // answer being awaited; the completion records each outcome and how many frames had been
    // written by then.
    bool answer(MessageKind kind) {
        return updater->handleMessage(kind, [this](std::optional<OrvexDeviceUpdateStatus> status) {
            outcomes.push_back(status);
            writesAtOutcome = writes.size();
        });
    }

    std::vector<Bytes> writes;
    std::vector<std::string> calls;
    std::shared_ptr<ReaderUpdater> updater;
    std::vector<std::optional<OrvexDeviceUpdateStatus>> outcomes;
    std::size_t writesAtOutcome = 0;
};

TEST(ReaderUpdaterCreate, NeedsAnImageWithAWholeHead) {
    EXPECT_EQ(ReaderUpdater::create(std::nullopt), nullptr);
    EXPECT_EQ(ReaderUpdater::create(Bytes{}), nullptr);
    // The head is 16 bytes: 15 is refused, while 16 is accepted even with nothing after it.
    EXPECT_EQ(ReaderUpdater::create(image(15)), nullptr);
    EXPECT_NE(ReaderUpdater::create(image(16)), nullptr);
}

TEST_F(ReaderUpdaterTest, UploadsEverySliceBetweenLockAndUnlock) {
    struct Case {
        std::size_t size;
        long announced;
        std::vector<std::size_t> sliceSizes;
    };
    // Slices are 80 bytes with a shorter last one, but the announced count drops that remainder:
    // 16+170 sends 80, 80 and 10 yet announces 2, and a bare 16-byte head still sends one empty
    // slice.
    const std::vector<Case> cases{
        {16, 0, {0}},     {16 + 80, 1, {80}}, {16 + 160, 2, {80, 80}}, {16 + 170, 2, {80, 80, 10}},
        {16 + 1, 0, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The fixture is shared by all cases, so its records are cleared, and create replaces the
        // updater.
        writes.clear();
        calls.clear();
        outcomes.clear();
        const Bytes data = image(c.size);
        create(data);

        // The lock frame with the head goes out at start, before any answer.
        std::vector<Bytes> expected{lockFrame(part(data, 0, 16))};
        EXPECT_EQ(writes, expected);

        std::vector<std::string> expectedCalls{"start " + std::to_string(c.announced)};
        EXPECT_TRUE(answer(MessageKind::lockAck));
        std::size_t offset = 16;
        // Each slice is written only after the previous answer, and acknowledging slice n reports
        // index n.
        for (std::size_t n = 0; n < c.sliceSizes.size(); ++n) {
            expected.push_back(sliceFrame(part(data, offset, offset + c.sliceSizes[n])));
            offset += c.sliceSizes[n];
            EXPECT_EQ(writes, expected);
            EXPECT_TRUE(answer(MessageKind::sliceAck));
            expectedCalls.push_back("slice " + std::to_string(n));
        }
        expected.push_back(kUnlock);
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(calls, expectedCalls);
        EXPECT_EQ(ReaderUpdater::announcedSlices(c.size), c.announced);

        EXPECT_TRUE(outcomes.empty());
        // After the unlock frame, only unlockAck ends the upload; an empty status is its success
        // outcome, and no further frame follows.
        EXPECT_FALSE(answer(MessageKind::ack));  // not the unlock answer: left alone
        EXPECT_TRUE(outcomes.empty());
        EXPECT_TRUE(answer(MessageKind::unlockAck));
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], std::nullopt);
        EXPECT_EQ(writes, expected);
    }
}

// An FE inside a payload is doubled: head byte 2 and body byte 1 each become FE FE, lengthening
// their frames by one byte.
TEST_F(ReaderUpdaterTest, HeadAndSlicesAreEscaped) {
    Bytes data = image(16 + 3);
    data[2] = 0xFE;
    data[17] = 0xFE;
    create(data);
    const Bytes lock{0xFE, 0x00, 0x00, 0x00, 0x01, 0xFE, 0xFE, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xFE, 0x01};
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], lock);
    answer(MessageKind::lockAck);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0xFE, 0x00, 0x01, 0x10, 0xFE, 0xFE, 0x12, 0xFE, 0x01}));
}

TEST_F(ReaderUpdaterTest, RefusedLockEndsWithoutSlicesOrUnlock) {
    create(image(16 + 160));
    // Until the lock is answered, an ack is not taken; a negative ends the upload with
    // readerLockingFailed, no start call and only the lock frame.
    EXPECT_FALSE(answer(MessageKind::ack));  // a late ping answer is not the lock answer
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(answer(MessageKind::negative));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], OrvexDeviceUpdateStatus::readerLockingFailed);
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(answer(MessageKind::lockAck));  // finished: nothing more happens
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ReaderUpdaterTest, RefusedSliceReportsThenUnlocks) {
    // 240 body bytes announce 3 slices; the negative arrives while the third slice is awaited, so
    // two slice calls come before the failure.
    create(image(16 + 240));
    answer(MessageKind::lockAck);
    answer(MessageKind::sliceAck);
    answer(MessageKind::sliceAck);
    // A reading made on the reader's trigger is not the slice answer.
    EXPECT_FALSE(answer(MessageKind::textReading));
    EXPECT_TRUE(outcomes.empty());
    answer(MessageKind::negative);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], OrvexDeviceUpdateStatus::sliceUploadFailed);
    EXPECT_EQ(calls, (std::vector<std::string>{"start 3", "slice 0", "slice 1"}));
    // The unlock frame follows the outcome.
    EXPECT_EQ(writes.size(), writesAtOutcome + 1);
    EXPECT_EQ(writes.back(), kUnlock);
    // Its answer, were it to reach this updater, reports the failed unlock state.
    answer(MessageKind::unlockAck);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1], OrvexDeviceUpdateStatus::readerUnlockingFailed);
}

TEST_F(ReaderUpdaterTest, StartsOnlyOnce) {
    create(image(16));
    // A second start is refused and writes no second lock frame.
    EXPECT_FALSE(updater->startUpdate(hooks()));
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ReaderUpdaterTest, CompletionMayReleaseTheUpdater) {
    create(image(16 + 160));
    answer(MessageKind::lockAck);
    // The call goes through a raw pointer because the completion resets the fixture's owner; the
    // test expects the unlock frame to be written afterward all the same.
    auto raw = updater.get();
    raw->handleMessage(MessageKind::negative, [this](std::optional<OrvexDeviceUpdateStatus>) {
        updater.reset();  // as the upload exchange does when the outcome arrives
    });
    EXPECT_EQ(updater, nullptr);
    EXPECT_EQ(writes.back(), kUnlock);
}

}  // namespace
}  // namespace orvex::updater_test
