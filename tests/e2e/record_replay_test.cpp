// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/E2eSession.hpp"
#include "orvex/ReaderInterface.hpp"
#include "orvex/record/Recorder.hpp"
#include "orvex/sim/SimPlatform.hpp"
#include "orvex/sim/SimReader.hpp"
#include "replay/Format.hpp"
#include "replay/Recorders.hpp"
#include "orvex/sim/Replay.hpp"

// A recorded session replays, in virtual time, to the same delegate calls: one recorded on
// the real-time simulator, and ones recorded in virtual time on a platform whose timers fire
// late, as on a loaded machine.

namespace {

using namespace orvex;
using namespace std::chrono_literals;

// Lines written from several threads, read by the test.
class Lines {
public:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool any(const std::string& prefix) const { return count(prefix) > 0; }
    std::size_t count(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // The lines that tell what the host saw: delegate calls and contact-write completions.
    std::vector<std::string> hostCalls() const {
        std::vector<std::string> out;
        for (const auto& l : all()) {
            if (l.rfind("delegate ", 0) == 0 || l.rfind("completion(", 0) == 0) out.push_back(l);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Waits (in real time) until one of `prefixes` has been seen, at most `limit`.
bool waitFor(const Lines& lines, std::initializer_list<const char*> prefixes,
             std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const char* p : prefixes) {
            if (lines.any(p)) return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Waits (in real time) until more than `before` lines start with `prefix`, at most `limit`.
bool waitForAnother(const Lines& lines, const std::string& prefix, std::size_t before,
                    std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (lines.count(prefix) <= before) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(RecordReplay, AFaultySessionReplaysToTheSameDelegateCalls) {
    sim::SimReaderConfig config;
    config.answerDelay = 0.01;
    config.microAppCurrent = false;
    config.faults.dropRate = 0.03;
    config.faults.duplicateRate = 0.15;
    config.faults.garbageRate = 0.15;
    config.faults.randomStart = 7;
    config.faults.disconnectAtSlice = 3;  // the first upload is cut off

    Lines script;
    Lines live;
    std::atomic<bool> recording{true};
    {
        auto simPlatform = std::make_shared<sim::SimPlatform>(sim::Clock::realTime);
        simPlatform->setMicroAppImage(e2e::testImage(16 + 80 * 6));
        sim::addNearbyPeripherals(*simPlatform);
        auto reader = sim::SimReader::attach(*simPlatform, config);

        auto recorded =
            record::recordTo(simPlatform, [&](std::string_view line) {
                if (recording) script.add(std::string(line));
            });
        auto out = std::make_shared<sim::ReplayOutput>();
        out->sink = [&](const std::string& line) { live.add(line); };
        auto link = ReaderInterface::create(recorded);
        link->setDelegate(std::make_shared<sim::RecordingDelegate>(out));

        link->initializeBluetooth();
        ASSERT_TRUE(waitFor(live, {"delegate btReader"}, 5s));
        link->connectToReader();
        // The upload breaks off with the connection; connect again for a whole one.
        ASSERT_TRUE(waitFor(live, {"delegate readerDisconnected", "delegate battery"}, 15s));
        if (!live.any("delegate battery")) {
            link->connectToReader();
            waitFor(live, {"delegate battery"}, 15s);
        }
        link->scan();
        waitFor(live, {"delegate scanReceived(result: {scan: {xpdr: {id: \"999", "delegate scanFailed"},
                3s);
        link->writeContact("VET@EXAMPLE.ORG", "+33 612345678", "999 000000012345",
                           [out](bool success, OrvexContactStatus status) {
                               out->line("completion(success: " + sim::format::boolean(success) +
                                         ", status: " + sim::format::name(status) + ")");
                           });
        waitFor(live, {"completion("}, 3s);
        const std::string scanEnd = "delegate readerScanning(active: false)";
        const auto scanEnds = live.count(scanEnd);
        reader->triggerReading(sim::SimReadingFormat::text);
        waitForAnother(live, scanEnd, scanEnds, 3s);
        // The first upload's disconnection was reported already: wait for this one's.
        const std::string disconnected = "delegate readerDisconnected";
        const auto disconnections = live.count(disconnected);
        const bool connected = link->isConnected();
        link->disconnectFromReader();
        if (connected) {
            ASSERT_TRUE(waitForAnother(live, disconnected, disconnections, 60s));
        }
        // The conversation ends between two blocks of the link queue: from there on nothing
        // is written down and the host hears nothing, whatever the teardown still sets off.
        simPlatform->sync([&] {
            recording = false;
            link->setDelegate(nullptr);
        });
        link.reset();
        recorded.reset();
        simPlatform->shutdown();
    }

    const auto lines = script.all();
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    // A conversation took place (how far it got depends on the faults the dice chose).
    EXPECT_TRUE(live.any("delegate readerConnected")) << text;
    EXPECT_TRUE(live.any("delegate readerDisconnected")) << text;

    Lines replayed;
    std::istringstream in(text);
    const auto error =
        sim::runScript(in, [&](const std::string& line) { replayed.add(line); });
    ASSERT_FALSE(error) << *error;
    const auto expected = live.hostCalls();
    const auto actual = replayed.hostCalls();
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "delegate call " << i << " differs\n" << text;
    }
    EXPECT_EQ(actual.size(), expected.size()) << text;
}

// A platform that forwards to a simulated one but fires every timer late: a one-shot timer
// `oneShotLate` seconds after its time, a repeating one `repeatingLate` seconds after each of
// its times.
class LateTimers : public platform::Platform {
public:
    LateTimers(std::shared_ptr<sim::SimPlatform> inner, double oneShotLate, double repeatingLate)
        : inner_(std::move(inner)), oneShotLate_(oneShotLate), repeatingLate_(repeatingLate) {}

    std::shared_ptr<platform::CentralManager> createCentralManager(
        std::weak_ptr<platform::CentralManagerDelegate> delegate) override {
        return inner_->createCentralManager(std::move(delegate));
    }
    platform::Executor& linkQueue() override { return inner_->linkQueue(); }
    platform::Executor& mainExecutor() override { return inner_->mainExecutor(); }
    double now() const override { return inner_->now(); }
    std::optional<platform::Bytes> microAppImage() override { return inner_->microAppImage(); }

    std::shared_ptr<platform::Timer> scheduleTimer(double seconds, bool repeats,
                                                   std::function<void()> action) override {
        if (!repeats) return inner_->scheduleTimer(seconds + oneShotLate_, false, std::move(action));
        // Late for its first firing, then every interval from there.
        auto timer = std::make_shared<Repeating>();
        timer->current = inner_->scheduleTimer(
            seconds + repeatingLate_, false,
            [inner = std::weak_ptr(inner_), weak = std::weak_ptr(timer), seconds, action] {
                action();
                auto t = weak.lock();
                auto platform = inner.lock();
                if (!t || !platform) return;
                std::lock_guard lock(t->mutex);
                if (!t->invalidated) t->current = platform->scheduleTimer(seconds, true, action);
            });
        return timer;
    }

private:
    struct Repeating : platform::Timer {
        void invalidate() override {
            std::lock_guard lock(mutex);
            invalidated = true;
            if (current) current->invalidate();
        }
        std::mutex mutex;
        bool invalidated = false;
        std::shared_ptr<platform::Timer> current;
    };

    std::shared_ptr<sim::SimPlatform> inner_;
    double oneShotLate_;
    double repeatingLate_;
};

struct Lateness {
    double oneShot = 0.0;
    double repeating = 0.0;
};

// What the platform's timers do late; and what the host does, in virtual time, with a link
// over a recorder over that platform.
struct TimedSession {
    const char* name;
    Lateness late;
    std::function<void(sim::SimPlatform&, ReaderInterface&)> run;
};

std::ostream& operator<<(std::ostream& os, const TimedSession& s) {
    return os << s.name;
}

// From initializeBluetooth() to a script-driven reader whose characteristics are known; the
// handshake is still to come.
void findScriptedReader(sim::SimPlatform& platform, ReaderInterface& link) {
    link.initializeBluetooth();
    platform.runUntilIdle();
    link.connectToReader();
    platform.runUntilIdle();
    platform.discover(platform.addPeripheral("KX-BT4 0001"));
    platform.runUntilIdle();
    platform.completeConnect(true);
    platform.runUntilIdle();
    platform.reportServices(std::vector<sim::Uuid>{sim::Uuid("FFE0")});
    platform.runUntilIdle();
    platform.reportCharacteristics(sim::Uuid("FFE0"), std::vector<sim::Uuid>{sim::Uuid("FFE1")});
    platform.runUntilIdle();
}

void readerSession(sim::SimPlatform& platform, ReaderInterface& link) {
    auto reader = sim::SimReader::attach(platform, sim::SimReaderConfig{});
    link.initializeBluetooth();
    platform.runUntilIdle();
    link.connectToReader();
    platform.advance(3.0);
    // A reading and its contact read between two watchdog ticks, pings on both sides.
    reader->triggerReading(sim::SimReadingFormat::text);
    platform.advance(9.0);
}

const TimedSession kTimedSessions[] = {
    {"AReaderSessionWithWatchdogTicksBetweenItsEvents", {}, readerSession},
    // The reader drops the connection and the link, staying connected, connects again by
    // itself: the recording says so, and the replay does the same.
    {"StayingConnectedThroughADrop",
     {},
     [](sim::SimPlatform& platform, ReaderInterface& link) {
         auto reader = sim::SimReader::attach(platform, sim::SimReaderConfig{});
         link.setStayConnected(true);
         link.initializeBluetooth();
         platform.runUntilIdle();
         link.connectToReader();
         platform.advance(3.0);
         reader->disconnect();
         platform.advance(5.0);
     }},
    {"TheSameWithLateTimers", {0.02, 0.02}, readerSession},
    // A battery level notified twice within the window of a doubled notification, as the live
    // clock goes, while the watchdog's tick is due between them but fires after the first.
    {"ANotificationRepeatedAroundALateTick",
     {0.02, 0.02},
     [](sim::SimPlatform& platform, ReaderInterface& link) {
         findScriptedReader(platform, link);  // the watchdog ticks at 0, 2.5, 5, ...
         platform.advance(2.517);
         platform.notify({0x8E, 0x78, 0x00});
         platform.advance(0.004);  // the tick due at 2.5 has fired at 2.52
         platform.notify({0x8E, 0x78, 0x00});
         platform.advance(1.0);
     }},
    // The connection timer is due at 10, a watchdog tick at 10.01; the platform fires the
    // tick first.
    {"TimersThePlatformFiresOutOfOrder",
     {0.03, 0.0},
     [](sim::SimPlatform& platform, ReaderInterface& link) {
         link.initializeBluetooth();
         platform.runUntilIdle();
         link.connectToReader();
         platform.advance(0.01);
         platform.discover(platform.addPeripheral("KX-BT4 0001"));
         platform.runUntilIdle();
         platform.completeConnect(true);
         platform.runUntilIdle();
         platform.reportServices(std::vector<sim::Uuid>{sim::Uuid("FFE0")});
         platform.runUntilIdle();
         platform.reportCharacteristics(sim::Uuid("FFE0"),
                                        std::vector<sim::Uuid>{sim::Uuid("FFE1")});
         platform.advance(11.0);
     }},
};

class RecordReplayTimed : public testing::TestWithParam<TimedSession> {};

// Every line the host and the platform see (delegate calls, writes, platform calls) is the
// same live and replayed.
TEST_P(RecordReplayTimed, ReplaysToTheSameCallsAndWrites) {
    const TimedSession& session = GetParam();
    Lines script;
    Lines live;
    {
        auto simPlatform = std::make_shared<sim::SimPlatform>(sim::Clock::virtualTime);
        auto out = std::make_shared<sim::ReplayOutput>();
        out->sink = [&](const std::string& line) { live.add(line); };
        simPlatform->setObserver(std::make_shared<sim::RecordingObserver>(out));
        auto recorded = record::recordTo(
            std::make_shared<LateTimers>(simPlatform, session.late.oneShot, session.late.repeating),
            [&](std::string_view line) { script.add(std::string(line)); });
        auto link = ReaderInterface::create(recorded);
        link->setDelegate(std::make_shared<sim::RecordingDelegate>(out));
        session.run(*simPlatform, *link);
        out->closed = true;  // the teardown is no part of the conversation
        link.reset();
        recorded.reset();
        simPlatform->shutdown();
    }
    std::string text;
    for (const auto& l : script.all()) text += l + "\n";
    Lines replayed;
    std::istringstream in(text);
    const auto error = sim::runScript(in, [&](const std::string& line) { replayed.add(line); });
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(replayed.all(), live.all()) << text;
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordReplayTimed, testing::ValuesIn(kTimedSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordReplay, RestrictionsAndAddressesAreRecorded) {
    Lines script;
    {
        auto simPlatform = std::make_shared<sim::SimPlatform>(sim::Clock::virtualTime);
        sim::SimReaderConfig left;
        left.address = "C4:00:00:00:00:0A";
        sim::SimReaderConfig right;
        right.address = "C4:00:00:00:00:0B";
        sim::SimReader::attach(*simPlatform, left);
        sim::SimReader::attach(*simPlatform, right);
        auto recorded =
            record::recordTo(simPlatform, [&](std::string_view line) { script.add(std::string(line)); });
        auto link = ReaderInterface::create(recorded);
        link->setReaderAddress("C4:00:00:00:00:0B");
        link->initializeBluetooth();
        simPlatform->runUntilIdle();  // the adapter reports its state: the link is ready
        link->connectToReader();
        simPlatform->advance(5.0);
        EXPECT_TRUE(link->isConnected());
        link.reset();
        recorded.reset();
        simPlatform->shutdown();
    }
    const auto lines = script.all();
    const auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("host readerAddress \"C4:00:00:00:00:0B\""));
    EXPECT_TRUE(has("found \"KX-BT4 SIM\" at C4:00:00:00:00:0A"));
    EXPECT_TRUE(has("found \"KX-BT4 SIM\" at C4:00:00:00:00:0B"));
    EXPECT_EQ(lines.at(1), "host initializeBluetooth");  // after the address restriction
}

}  // namespace
