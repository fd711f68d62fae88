// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CliProcess.hpp"

namespace {

using WatchProcess = orvex::test::CliProcess;

TEST(CliWatch, PrintsJsonLinesUntilASignalThenExitsZero) {
    for (const int signal : {SIGINT, SIGTERM}) {
        // The same run is stopped once with SIGINT and once with SIGTERM. Stored readings are
        // exported, and a scan is triggered every 0.2.
        WatchProcess watch({"watch", "--sim", "--json", "--delay", "0.005", "--sim-export",
                            "--sim-trigger-every", "0.2"});
        // Matches the compact JSON text, with no space after the colon. The test waits up to 30
        // for a reading before stopping.
        ASSERT_TRUE(watch.waitForLine("\"event\":\"reading\"", 30.0)) << signal;
        // Ending the watch by either signal counts as a clean exit, code 0.
        EXPECT_EQ(watch.stop(signal), 0) << signal;

        std::vector<std::string> events;
        for (const auto& line : watch.lines) {
            const auto json = nlohmann::json::parse(line);  // every line is one JSON object
            events.push_back(json.at("event"));
            if (json["event"] == "reading") {
                EXPECT_EQ(json["id"], "999 000000012345");
                EXPECT_EQ(json["contact"]["phone"], "+44 7946 0001");
            }
            if (json["event"] == "export") {
                EXPECT_TRUE(json["number"].is_number());
            }
        }
        // At least seven events are needed to hold the fixed start of the sequence checked below.
        ASSERT_GE(events.size(), 7u);
        EXPECT_EQ(events[0], "connected");
        EXPECT_EQ(events[1], "battery");
        // The three stored readings, then the trigger reading with its scanning status.
        EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.begin() + 7),
                  (std::vector<std::string>{"export", "export", "export", "scanning", "reading"}));
    }
}

TEST(CliWatch, JsonLinesCarryTheUtcTime) {
    WatchProcess watch({"watch", "--sim", "--json", "--delay", "0.005"});
    ASSERT_TRUE(watch.waitForLine("\"event\":\"battery\"", 30.0));
    EXPECT_EQ(watch.stop(SIGINT), 0);
    ASSERT_FALSE(watch.lines.empty());
    for (const auto& line : watch.lines) {
        // Every line carries a UTC time with milliseconds.
        const std::string time = nlohmann::json::parse(line).at("time");
        // 2026-12-10T13:45:07.123Z
        ASSERT_EQ(time.size(), 24u) << time;
        // Index 4 is the dash after the year, 10 the T before the time, and 19 the dot before the
        // three millisecond digits.
        EXPECT_EQ(time[4], '-');
        EXPECT_EQ(time[10], 'T');
        EXPECT_EQ(time[19], '.');
        EXPECT_EQ(time.back(), 'Z');
    }
}

TEST(CliWatch, SeveralReadersEachLineLabelledWithItsReader) {
    const std::string a = "C4:00:00:00:00:0A";
    const std::string b = "C4:00:00:00:00:0B";
    // Two simulated readers are watched at once, one per --address.
    WatchProcess watch({"watch", "--sim", "--json", "--delay", "0.005", "--address", a,
                        "--address", b, "--sim-trigger-every", "0.2"});
    // A reading from each reader (they are triggered together).
    ASSERT_TRUE(watch.waitForLine("\"event\":\"reading\"", 30.0));
    ASSERT_TRUE(watch.waitForLine("\"event\":\"reading\"", 30.0));
    EXPECT_EQ(watch.stop(SIGINT), 0);
    std::vector<std::string> connected;
    for (const auto& line : watch.lines) {
        const auto json = nlohmann::json::parse(line);
        const std::string reader = json.at("reader");
        // Every line names the reader it came from, and only the two given addresses may appear.
        EXPECT_TRUE(reader == a || reader == b) << line;
        if (json["event"] == "connected") connected.push_back(reader);
    }
    // Connections are reported in the order the addresses were given, a before b.
    EXPECT_EQ(connected, (std::vector<std::string>{a, b}));
}

TEST(CliWatch, TextLinesCarryTheTimeOfDay) {
    WatchProcess watch({"watch", "--sim", "--delay", "0.005", "--sim-trigger-every", "0.2"});
    ASSERT_TRUE(watch.waitForLine("reading", 30.0));
    EXPECT_EQ(watch.stop(SIGINT), 0);
    // Each text line begins with an eight-character time of day, hh:mm:ss, so substr(8) leaves the
    // event text. The colons sit at indices 2 and 5.
    ASSERT_GE(watch.lines.size(), 3u);
    EXPECT_EQ(watch.lines[0].substr(8), "  connected  KX100-M 2.4.1");
    for (const auto& line : watch.lines) {
        EXPECT_EQ(line[2], ':') << line;
        EXPECT_EQ(line[5], ':') << line;
    }
}

// With --stay-connected a reader that drops the connection is connected to again, and the
// watch goes on: the loss is printed, then "connected" and readings again. Without it the
// loss ends the watch.
TEST(CliWatch, StayConnectedWatchesOnAfterTheReaderDrops) {
    // The simulated reader drops the link at frame 6, and a scan is triggered every 0.2 so that
    // readings follow the reconnection.
    WatchProcess watch({"watch", "--sim", "--json", "--delay", "0.005", "--stay-connected",
                        "--sim-drop-at-frame", "6", "--sim-trigger-every", "0.2"});
    // The three waits in sequence show that the loss was reported and that watching then resumed.
    ASSERT_TRUE(watch.waitForLine("\"event\":\"disconnected\"", 30.0));
    ASSERT_TRUE(watch.waitForLine("\"event\":\"connected\"", 30.0));
    ASSERT_TRUE(watch.waitForLine("\"event\":\"reading\"", 30.0));
    EXPECT_EQ(watch.stop(SIGINT), 0);
    std::vector<std::string> connections;
    for (const auto& line : watch.lines) {
        const auto json = nlohmann::json::parse(line);
        if (json["event"] == "connected" || json["event"] == "disconnected") {
            connections.push_back(json["event"]);
        }
        if (json["event"] == "disconnected") {
            EXPECT_EQ(json["reason"], "the reader disconnected: the connection ended");
        }
    }
    // Exactly one drop and one reconnection, in that order.
    EXPECT_EQ(connections, (std::vector<std::string>{"connected", "disconnected", "connected"}));
}

TEST(CliWatch, WithoutStayConnectedTheReadersDropEndsTheWatch) {
    WatchProcess watch({"watch", "--sim", "--json", "--delay", "0.005", "--sim-drop-at-frame",
                        "6"});
    ASSERT_TRUE(watch.waitForLine("\"event\":\"battery\"", 30.0));
    // No disconnected event appears during the 30 wait.
    EXPECT_FALSE(watch.waitForLine("\"event\":\"disconnected\"", 30.0));
    // The exit code is 1, not the 0 that a signal gives, so the drop itself ended the watch as a
    // failure.
    EXPECT_EQ(watch.stop(SIGINT), 1);
}

}  // namespace
