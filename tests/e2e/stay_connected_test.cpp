// SPDX-License-Identifier: Apache-2.0
// Staying connected: the link connects again by itself after the reader is lost, to the same
// reader, with pauses that grow to a cap, and stops when the host lets the reader go.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/E2eSession.hpp"

using namespace orvex;
using namespace orvex::e2e;

namespace {

const std::string kTagLine =
    "scanReceived 999 000000012345 pending=0 contact=+44 7946 0001|OWNER@EXAMPLE.COM";

// What the host is told about the connection, and what the link asks of the platform (a
// search, a connection, a cancel, each write), in one list, each line with its virtual time.
class Timeline : public RecordingDelegate, public sim::SimObserver {
public:
    explicit Timeline(const sim::SimPlatform& platform) : platform_(platform) {}

    void connecting() override {
        note("connecting");
        RecordingDelegate::connecting();
    }
    void connectionFailed(OrvexConnectionError error) override {
        note("connectionFailed " + name(error));
        RecordingDelegate::connectionFailed(error);
    }
    void readerConnected() override {
        note("readerConnected");
        RecordingDelegate::readerConnected();
    }
    void readerDisconnected(OrvexDisconnectionCause cause) override {
        note("readerDisconnected " + name(cause));
        RecordingDelegate::readerDisconnected(cause);
    }

    void onScanForPeripherals() override { note("search"); }
    void onConnect(const std::shared_ptr<platform::Peripheral>& peripheral) override {
        note("connect " + peripheral->identifier());
    }
    void onWrite(const std::shared_ptr<platform::Peripheral>&, const sim::Bytes& bytes,
                 const sim::Uuid&, sim::WriteType) override {
        note(bytes == sim::Bytes{0xFE, 0x00, 0xFE, 0x01} ? "write ping" : "write");
    }

    struct Line {
        double time;
        std::string what;
    };
    const std::vector<Line>& lines() const { return lines_; }
    // The lines from the first that starts with `prefix` on (none when there is none).
    std::vector<Line> from(const std::string& prefix) const {
        auto first = std::find_if(lines_.begin(), lines_.end(),
                                  [&](const Line& l) { return l.what.starts_with(prefix); });
        return {first, lines_.end()};
    }
    // The times of the lines that start with `prefix`.
    std::vector<double> times(const std::string& prefix) const {
        std::vector<double> out;
        for (const auto& l : lines_) {
            if (l.what.starts_with(prefix)) out.push_back(l.time);
        }
        return out;
    }

private:
    void note(std::string what) { lines_.push_back({platform_.now(), std::move(what)}); }

    const sim::SimPlatform& platform_;
    std::vector<Line> lines_;
};

std::vector<std::string> texts(const std::vector<Timeline::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.what);
    return out;
}

std::size_t countOf(const std::vector<Timeline::Line>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.what.starts_with(prefix); }));
}

class StayConnected : public ::testing::Test {
protected:
    StayConnected() {
        timeline = std::make_shared<Timeline>(s.platform());
        s.platform().setObserver(timeline);
        s.link().setDelegate(timeline);
        s.link().setStayConnected(true);
    }

    // Powers up and connects; true once the set-up has ended with the battery level.
    bool connect() {
        s.link().initializeBluetooth();
        s.platform().runUntilIdle();
        s.link().connectToReader();
        return s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 1; }, 30) &&
               s.runUntil([&] { return host().countPrefix("battery") == 1; }, 30);
    }
    RecordingDelegate& host() { return *timeline; }
    // A trigger reading on the reader; true once its final report has come.
    bool readingFlows() {
        const auto before = host().count(kTagLine);
        s.reader().triggerReading();
        return s.runUntil([&] { return host().count(kTagLine) == before + 1; }, 30);
    }

    Session s;
    std::shared_ptr<Timeline> timeline;
};

// One way of losing the reader, and of getting it back.
struct Loss {
    std::string name;
    std::string cause;  // of the readerDisconnected report
    std::function<void(Session&)> lose;
    // Runs once the loss has been reported; the reader is to be found again after it.
    std::function<void(Session&)> restore;
};

void PrintTo(const Loss& loss, std::ostream* os) {
    *os << loss.name;
}

class StayConnectedAfterLoss : public StayConnected,
                               public ::testing::WithParamInterface<Loss> {};

// Whatever took the reader away, the link reports the loss once, writes nothing until it is
// connected again, reports that connection once, and readings flow again.
TEST_P(StayConnectedAfterLoss, ConnectsAgainOnceAndReadingsFlow) {
    const Loss& loss = GetParam();
    ASSERT_TRUE(connect());
    const double lostAt = s.now();
    loss.lose(s);
    ASSERT_TRUE(s.runUntil(
        [&] { return countOf(timeline->lines(), "readerDisconnected") == 1; }, 60));
    loss.restore(s);
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 120))
        << ::testing::PrintToString(texts(timeline->from("readerDisconnected")));
    EXPECT_TRUE(readingFlows());
    s.run(120.0);

    const auto afterLoss = timeline->from("readerDisconnected");
    ASSERT_FALSE(afterLoss.empty());
    EXPECT_GE(afterLoss.front().time, lostAt);
    EXPECT_EQ(afterLoss.front().what, "readerDisconnected " + loss.cause);
    EXPECT_EQ(countOf(afterLoss, "readerDisconnected"), 1u);
    EXPECT_EQ(countOf(afterLoss, "readerConnected"), 1u);
    EXPECT_TRUE(s.link().isConnected());
    // Between the loss and the handshake the only writes are the handshake's pings, made on
    // the new connection.
    std::vector<std::string> untilHandshake;
    for (const auto& line : afterLoss) {
        if (line.what == "readerConnected") break;
        if (line.what.starts_with("write") || line.what.starts_with("connect ")) {
            untilHandshake.push_back(line.what);
        }
    }
    ASSERT_FALSE(untilHandshake.empty());
    EXPECT_EQ(untilHandshake.front(), "connect " + s.reader().peripheral()->identifier());
    EXPECT_EQ(untilHandshake.back(), "write ping");
    for (const auto& what : untilHandshake) {
        EXPECT_TRUE(what.starts_with("connect ") || what == "write ping") << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Losses, StayConnectedAfterLoss,
    ::testing::Values(
        Loss{"TheReaderDropsTheConnection", "connectionInterrupted",
             [](Session& s) { s.reader().disconnect(); }, [](Session&) {}},
        Loss{"TheReaderIsOutOfRangeForAMinute", "connectionInterrupted",
             [](Session& s) { s.reader().goAway(); },
             [](Session& s) {
                 s.run(60.0);
                 s.reader().comeBack();
             }},
        Loss{"TheAdapterIsOffForAMinute", "bluetoothStatusChanged",
             [](Session& s) { s.platform().setAdapterState(sim::ManagerState::poweredOff); },
             [](Session& s) {
                 s.run(60.0);
                 s.platform().setAdapterState(sim::ManagerState::poweredOn);
             }},
        Loss{"TheReaderFallsSilent", "connectionInterrupted",
             [](Session& s) {
                 sim::SimFaults faults;
                 faults.dropRate = 1.0;
                 s.reader().setFaults(faults);
             },
             [](Session& s) { s.reader().setFaults({}); }}),
    [](const auto& info) { return info.param.name; });

// While the reader stays away, each attempt is reported and fails; the pauses between a
// failure and the next attempt double from 1 s up to 30 s.
TEST_F(StayConnected, AttemptsAreSpacedByPausesThatDoubleUpToACap) {
    ASSERT_TRUE(connect());
    s.reader().goAway();
    s.run(400.0);
    const auto away = timeline->from("readerDisconnected");
    std::vector<double> pauses;
    double failedAt = away.front().time;
    for (const auto& line : away) {
        if (line.what.starts_with("connectionFailed")) failedAt = line.time;
        // To a tenth of a second: the times are sums of the virtual clock's steps.
        if (line.what == "connecting") pauses.push_back(std::round((line.time - failedAt) * 10) / 10);
    }
    ASSERT_GE(pauses.size(), 8u);
    pauses.resize(8);
    EXPECT_EQ(pauses, (std::vector<double>{1, 2, 4, 8, 16, 30, 30, 30}));
    // One outcome per attempt (the last one may still be under way).
    const auto attemptsMade = countOf(away, "connecting");
    const auto failures = countOf(away, "connectionFailed");
    EXPECT_TRUE(attemptsMade == failures || attemptsMade == failures + 1)
        << attemptsMade << " attempts, " << failures << " failures";
    // A handshake starts the pauses over.
    s.reader().comeBack();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 60));
    s.reader().disconnect();
    s.run(5.0);
    const auto drops = timeline->times("readerDisconnected");
    const auto attempts = timeline->times("connecting");
    EXPECT_NEAR(attempts.back() - drops.back(), 1.0, 1e-6);
    EXPECT_EQ(countOf(timeline->lines(), "readerConnected"), 3u);
}

// The same reader comes back, not another one that happens to be around: the link keeps the
// identifier of the reader it connected to.
TEST_F(StayConnected, TheReaderConnectedToIsKept) {
    ASSERT_TRUE(connect());
    const auto first = s.reader().peripheral()->identifier();
    sim::SimReaderConfig other;
    other.name = "KX-BT4 OTHER";
    auto second = sim::SimReader::attach(s.platform(), other);
    s.reader().goAway();
    s.run(120.0);
    EXPECT_FALSE(s.link().isConnected());
    EXPECT_FALSE(second->isConnected());
    s.reader().comeBack();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 60));
    for (const auto& line : timeline->lines()) {
        if (line.what.starts_with("connect ")) {
            EXPECT_EQ(line.what, "connect " + first);
        }
    }
}

// A reader the platform knows is connected to without a search, and the connection is made
// as soon as it is in range again.
TEST_F(StayConnected, AKnownReaderIsConnectedToWithoutASearch) {
    ASSERT_TRUE(connect());
    EXPECT_EQ(countOf(timeline->lines(), "search"), 1u);
    s.reader().goAway();
    s.run(3.0);
    const double back = s.now();
    s.reader().comeBack();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 60));
    EXPECT_EQ(countOf(timeline->lines(), "search"), 1u);
    EXPECT_LT(timeline->times("readerConnected").back() - back, 1.0);
}

// disconnectFromReader() during a pause ends the policy: no attempt is made after it, and a
// later drop of a new connection is not followed up either without the host.
TEST_F(StayConnected, DisconnectFromReaderDuringAPauseStopsTheAttempts) {
    ASSERT_TRUE(connect());
    s.reader().disconnect();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerDisconnected") == 1; }, 10));
    s.link().disconnectFromReader();
    s.run(300.0);
    EXPECT_EQ(texts(timeline->from("readerDisconnected")),
              std::vector<std::string>{"readerDisconnected connectionInterrupted"});
}

// The host's own disconnectFromReader() of a live connection is not followed by an attempt;
// its next connectToReader() starts staying connected again.
TEST_F(StayConnected, TheHostsOwnDisconnectionIsNotFollowedUp) {
    ASSERT_TRUE(connect());
    s.link().disconnectFromReader();
    s.run(120.0);
    EXPECT_EQ(texts(timeline->from("readerDisconnected")),
              std::vector<std::string>{"readerDisconnected connectionInterrupted"});

    s.link().connectToReader();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 30));
    s.reader().disconnect();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 3; }, 30));
}

// A failed first attempt is followed up too: the reader is switched on after the host asked.
TEST_F(StayConnected, AFailedFirstAttemptIsFollowedUp) {
    s.reader().goAway();
    s.link().initializeBluetooth();
    s.platform().runUntilIdle();
    s.link().connectToReader();
    s.run(15.0);
    ASSERT_FALSE(timeline->from("connectionFailed").empty());
    EXPECT_EQ(timeline->from("connectionFailed").front().what, "connectionFailed connectionTimeout");
    s.reader().comeBack();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 1; }, 60));
}

// The adapter goes off while an attempt waits for a reader out of range: the attempt ends,
// none is made while the adapter is off, and once it is on and the reader back, the link has
// it again.
TEST_F(StayConnected, TheAdapterGoingOffDuringAnAttemptDoesNotStallIt) {
    ASSERT_TRUE(connect());
    s.reader().goAway();
    s.run(1.5);  // the first attempt waits for the reader
    ASSERT_EQ(texts(timeline->from("readerDisconnected")).back(), "connect " + s.reader().peripheral()->identifier());
    s.platform().setAdapterState(sim::ManagerState::poweredOff);
    s.run(60.0);
    const auto attemptsWhileOff = countOf(timeline->from("connectionFailed"), "connecting");
    s.platform().setAdapterState(sim::ManagerState::poweredOn);
    s.reader().comeBack();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerConnected") == 2; }, 60))
        << ::testing::PrintToString(texts(timeline->from("readerDisconnected")));
    EXPECT_EQ(attemptsWhileOff, 0u);
}

// Off (the default), a drop is the end: the host decides what comes next.
TEST(StayConnectedOff, ADropIsNotFollowedUp) {
    Session s;
    ASSERT_TRUE(s.connect());
    s.host().clear();
    s.reader().disconnect();
    s.run(120.0);
    EXPECT_EQ(s.host().events(),
              std::vector<std::string>{"readerDisconnected connectionInterrupted"});
}

// Turning it off during a pause cancels the attempt armed.
TEST_F(StayConnected, TurningItOffDuringAPauseCancelsTheAttempt) {
    ASSERT_TRUE(connect());
    s.reader().disconnect();
    ASSERT_TRUE(
        s.runUntil([&] { return countOf(timeline->lines(), "readerDisconnected") == 1; }, 10));
    s.link().setStayConnected(false);
    s.run(120.0);
    EXPECT_EQ(countOf(timeline->from("readerDisconnected"), "connecting"), 0u);
}

}  // namespace
