// SPDX-License-Identifier: Apache-2.0
// The link's writes as a Bluetooth stack asks for them: cut to the largest write length, and
// held while the peripheral cannot take writes without response.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/E2eSession.hpp"

using namespace orvex;
using namespace orvex::e2e;
using orvex::sim::SimReaderConfig;
using orvex::sim::SimService;

namespace {

// One write as the observer saw it. `platformReady` is sampled before the stall is switched on, so
// the write numbered `stallAt` itself still records true.
struct Write {
    sim::Bytes bytes;
    bool platformReady;  // whether the platform took writes without response at that moment
    sim::WriteType type;
};

// Records every write; at the write numbered `stallAt` (from 1) the platform stops taking
// writes without response, in the middle of the link's flush.
class Writes : public sim::SimObserver {
public:
    // A `stallAt` of 0 never stalls, because the list holds at least one write by the time its
    // size is compared.
    Writes(sim::SimPlatform& platform, std::size_t stallAt) : platform_(platform), stallAt_(stallAt) {}

    void onWrite(const std::shared_ptr<platform::Peripheral>&, const sim::Bytes& bytes,
                 const sim::Uuid&, sim::WriteType type) override {
        std::lock_guard lock(mutex_);
        // Readiness is read before this write is counted. Every write-without-response recorded
        // after the stall, until the test sets the platform ready again, would carry false.
        writes_.push_back({bytes, platform_.canSendWriteWithoutResponse(), type});
        if (writes_.size() == stallAt_) platform_.setReadyToSendWriteWithoutResponse(false);
    }
    // Returns a copy made under the lock, so callers can walk it while further writes arrive.
    std::vector<Write> all() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    std::size_t count() const { return all().size(); }
    // All written bytes joined in order. Comparing this with the reference checks that slicing and
    // pausing changed only where the bytes were cut, not which bytes went out or their order.
    sim::Bytes stream() const {
        sim::Bytes out;
        for (const auto& w : all()) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
        return out;
    }

private:
    sim::SimPlatform& platform_;
    const std::size_t stallAt_;
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
};

struct PacingCase {
    const char* name;
    SimService service;
    // Passed to `setMaximumWriteLength`. Each recorded write must be no longer than this.
    std::size_t writeLength;
    // When true, the platform stops taking writes without response at write number `STALL_AT`.
    bool notReadyWindow;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

SimReaderConfig outdatedReader(SimService service) {
    SimReaderConfig config;
    config.service = service;
    // Marked as not current, so that the session includes the upload that `endUpdate` and
    // `uploadedImage` are checked against.
    config.microAppCurrent = false;
    return config;
}

// 16 + 960 + 33 = 1009 bytes.
constexpr std::size_t IMAGE_SIZE = 16 + 80 * 12 + 33;
constexpr std::size_t STALL_AT = 40;  // well inside the upload's slices

// The bytes the link writes in a whole session with an upload, with no limit and no pause.
sim::Bytes referenceStream(SimService service) {
    Session s(outdatedReader(service));
    s.platform().setMicroAppImage(testImage(IMAGE_SIZE));
    // No maximum write length is set and no stall happens, so this is the stream to compare
    // against.
    auto writes = std::make_shared<Writes>(s.platform(), 0);
    s.platform().setObserver(writes);
    EXPECT_TRUE(s.connect(120));
    return writes->stream();
}

class WritePacing : public testing::TestWithParam<PacingCase> {};

TEST_P(WritePacing, AnUploadArrivesWholeWithNothingLostReorderedOrDoubled) {
    const PacingCase& c = GetParam();
    Session s(outdatedReader(c.service));
    const auto image = testImage(IMAGE_SIZE);
    s.platform().setMicroAppImage(image);
    s.platform().setMaximumWriteLength(c.writeLength);
    auto writes = std::make_shared<Writes>(s.platform(), c.notReadyWindow ? STALL_AT : 0);
    s.platform().setObserver(writes);

    // Connects by hand instead of with `s.connect`, so the test can act while the flush is
    // stalled.
    if (c.notReadyWindow) {
        s.link().initializeBluetooth();
        s.run(1);
        s.link().connectToReader();
        ASSERT_TRUE(s.runUntil([&] { return !s.platform().canSendWriteWithoutResponse(); }, 60));
        const auto before = writes->count();
        // For one virtual second the count must not grow. This covers writes of every type, not
        // only those without response.
        s.run(1.0);  // the peripheral takes nothing for a second
        EXPECT_EQ(writes->count(), before) << "a write went out while the peripheral was not ready";
        s.platform().setReadyToSendWriteWithoutResponse(true);
        // The battery report marks the end of set-up after the platform is released.
        ASSERT_TRUE(s.runUntil([&] { return s.host().countPrefix("battery") == 1; }, 120));
    } else {
        ASSERT_TRUE(s.connect(120));
    }

    EXPECT_EQ(s.host().countPrefix("endUpdate successful"), 1u);
    EXPECT_EQ(s.reader().uploadedImage(), image);
    EXPECT_EQ(writes->stream(), referenceStream(c.service));
    for (const auto& w : writes->all()) {
        EXPECT_LE(w.bytes.size(), c.writeLength);
        if (w.type == sim::WriteType::withoutResponse) {
            EXPECT_TRUE(w.platformReady) << "a write without response was sent while not ready";
        }
    }
}

// The empty prefix makes the test names `WritePacing.<case name>`.
INSTANTIATE_TEST_SUITE_P(
    , WritePacing,
    testing::Values(
        PacingCase{"twentyByteWritesWithoutResponse", SimService::serial16, 20, false},
        PacingCase{"twentyByteWritesWithoutResponsePausedMidUpload", SimService::serial16, 20, true},
        PacingCase{"oneByteWritesPausedMidUpload", SimService::serial16, 1, true},
        PacingCase{"twentyByteWritesWithResponse", SimService::uart, 20, false}),
    [](const testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

TEST(WritePacingOnDisconnection, WritesHeldWhenTheConnectionEndsAreNeverSent) {
    Session s(outdatedReader(SimService::serial16));
    s.platform().setMicroAppImage(testImage(IMAGE_SIZE));
    s.platform().setMaximumWriteLength(20);
    auto writes = std::make_shared<Writes>(s.platform(), STALL_AT);
    s.platform().setObserver(writes);
    s.link().initializeBluetooth();
    s.run(1);
    s.link().connectToReader();
    ASSERT_TRUE(s.runUntil([&] { return !s.platform().canSendWriteWithoutResponse(); }, 60));

    // The reader drops while writes are held back by the stall.
    s.reader().disconnect();
    ASSERT_TRUE(s.runUntil([&] { return s.host().countPrefix("readerDisconnected") == 1; }, 10));
    const auto atDisconnection = writes->count();
    // Making the platform ready after the drop must not release the held writes. The upload is
    // instead reported as failed once.
    s.platform().setReadyToSendWriteWithoutResponse(true);
    s.run(5);
    EXPECT_EQ(writes->count(), atDisconnection);
    EXPECT_EQ(s.host().countPrefix("endUpdate failed"), 1u);
}

}  // namespace
