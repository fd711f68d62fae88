// SPDX-License-Identifier: Apache-2.0
// The bridge as a process against a real mosquitto broker started by each test.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BridgeProcess.hpp"
#include "Spool.hpp"
#include "TestBroker.hpp"
#include "TestClient.hpp"

namespace orvex::test {
namespace {

using namespace std::chrono_literals;

// The time limit handed to every wait in these tests: subscriptions, log lines and predicates over
// received messages.
constexpr double kWait = 20.0;

// Each test gets a fresh temporary directory and its own broker. The broker is started before the
// test body, and the spool file lives in that directory, so no state carries over between tests.
class BridgeAgainstBroker : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs, so no test body ever runs without a
    // broker.
    void SetUp() override { ASSERT_TRUE(broker.start()) << "mosquitto did not start"; }

    // The bridge on the simulated reader, publishing to the test's broker under gateway gw.
    std::vector<std::string> bridgeArgs(std::vector<std::string> extra = {}) const {
        // The fixed arguments run the simulated reader against this test's broker under gateway
        // "gw", which puts topics under orvex/gw/. The spool file sits in the test's directory,
        // which is the same path that spooledMessages and lastSequence open.
        std::vector<std::string> args{"--sim",          "--broker",        broker.url(),
                                      "--gateway",      "gw",              "--spool",
                                      dir.file("spool.db"), "--reconnect-max", "0.5"};
        // Extra arguments go after the fixed ones, so a test can add simulator options or flags
        // such as --once and --timeout.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // These simulator options give a steady stream of export records, which the outage tests use
    // to keep sequence numbers growing while the broker is down.
    static std::vector<std::string> exportStream() {
        return {"--sim-export-every", "0.1", "--sim-stored", "5", "--sim-delay", "0.01"};
    }

    // Opens the spool file directly, outside the bridge, and counts what it holds. It returns -1
    // when the open fails, so a spool that cannot be read is never taken for an empty one (0).
    std::int64_t spooledMessages() {
        std::string error;
        auto spool = bridge::Spool::open(dir.file("spool.db"), 100000, false, error);
        return spool ? static_cast<std::int64_t>(spool->size()) : -1;
    }
    // Gives the last number the spool recorded for the reader named "reader", which is the single
    // default reader, or -1 when the spool cannot be opened.
    std::int64_t lastSequence() {
        std::string error;
        auto spool = bridge::Spool::open(dir.file("spool.db"), 100000, false, error);
        return spool ? spool->lastSequence("reader") : -1;
    }

    // Builds a predicate over everything received so far that holds once at least n topics end
    // with suffix. For example, countOn("/export", 20) waits for the twentieth export message.
    // suffix and n are captured by value because the predicate outlives this call.
    static auto countOn(const std::string& suffix, std::size_t n) {
        return [suffix, n](const std::vector<Received>& all) {
            std::size_t count = 0;
            for (const auto& m : all) count += m.topic.ends_with(suffix) ? 1 : 0;
            return count >= n;
        };
    }
    // Builds a predicate that holds once the last element of sequences(all) is at least last. An
    // empty result never satisfies it.
    static auto seqReaches(std::int64_t last) {
        return [last](const std::vector<Received>& all) {
            const auto seqs = sequences(all);
            return !seqs.empty() && *seqs.rbegin() >= last;
        };
    }

    // Members are built in declaration order, so dir exists before broker is constructed from it.
    TempDir dir;
    TestBroker broker{dir};
};

TEST_F(BridgeAgainstBroker, readingsFromTheSimulatedReaderReachASubscriber) {
    // The consumer subscribes before the bridge starts so the bridge's first status and reading
    // messages are not missed.
    TestClient consumer(broker.port(), "consumer", {"orvex/#"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    BridgeProcess bridge(bridgeArgs({"--sim-trigger-every", "0.3"}));

    // Two readings on the reading topic prove the --sim-trigger-every option fires repeatedly, not
    // just once.
    ASSERT_TRUE(consumer.waitFor(countOn("/gw/reader/reading", 2), kWait)) << bridge.output();
    const auto all = consumer.received();
    const auto reading =
        std::find_if(all.begin(), all.end(), [](const Received& m) { return m.topic.ends_with("/reading"); });
    ASSERT_NE(reading, all.end());
    EXPECT_EQ(reading->topic, "orvex/gw/reader/reading");
    EXPECT_EQ(reading->body["tag"]["id"], "999 000000012345");
    EXPECT_EQ(reading->body["tag"]["type"], "FDXB");
    // Readings raised by the reader's trigger carry source "trigger"; the scan command in the
    // command test gives "host" instead.
    EXPECT_EQ(reading->body["source"], "trigger");
    EXPECT_TRUE(reading->body["tag"]["contact"].is_object()) << reading->payload;
    EXPECT_TRUE(reading->body["time"].get<std::string>().ends_with("Z"));
    // The reader's "connected" status must also carry a version string.
    EXPECT_TRUE(consumer.waitFor(
        [](const std::vector<Received>& m) {
            return std::any_of(m.begin(), m.end(), [](const Received& r) {
                return r.topic == "orvex/gw/reader/status" && r.body["state"] == "connected" &&
                       r.body["version"].is_string();
            });
        },
        kWait));

    // A clean stop: the reader's status says so and the gateway says offline itself.
    EXPECT_EQ(bridge.stop(SIGTERM), 0) << bridge.output();
    const auto after = consumer.received();
    // After a SIGTERM the gateway's own "offline" status must be among the messages, published by
    // the bridge itself and not left to the broker.
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Received& r) {
        return r.topic == "orvex/gw/status" && r.body["state"] == "offline";
    }));
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const Received& r) {
        return r.topic == "orvex/gw/reader/status" && r.body["state"] == "stopped";
    }));
    // No sequence number may be skipped between the first and the last one received.
    EXPECT_TRUE(gapless(sequences(after)));
    // After a clean stop every message was delivered, so the spool holds none.
    EXPECT_EQ(spooledMessages(), 0);
}

TEST_F(BridgeAgainstBroker, commandsRoundTripWithAndWithoutAResponseTopic) {
    TestClient consumer(broker.port(), "consumer", {"orvex/#", "app/replies"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    BridgeProcess bridge(bridgeArgs());
    // Commands are sent only after the bridge logs that the reader is ready, so none reaches a
    // reader that is still connecting.
    ASSERT_TRUE(bridge.waitForLine("reader reader: ready", kWait)) << bridge.output();

    // What expect means depends on ok. When ok is true it is "key=value", or empty to skip the
    // check. When ok is false it is a piece of text the reply's error must contain.
    struct Case {
        const char* name;
        const char* command;
        std::string payload;
        bool responseTopic;
        bool ok;
        std::string expect;  // a field of the reply that must hold, "key=value", or error text
        std::string status = {};  // the reply's "status", where it must have one
    };
    const std::vector<Case> cases = {
        {"scan", "scan", R"({"id":"s1"})", true, true, "tag.id=999 000000012345"},
        {"write contact", "write-contact",
         R"({"id":"w1","tag":"999 000000012345","phone":"+44 7946 0002","email":"VET@EXAMPLE.ORG"})",
         true, true, "status=success"},
        {"export", "export", R"({"id":"e1"})", false, true, ""},
        {"write contact without a phone", "write-contact", R"({"id":"w2","tag":"999 000000012345","email":"X"})",
         false, false, "\"phone\" is missing"},
        {"write contact the record cannot hold", "write-contact",
         R"({"id":"w3","tag":"999 000000012345","phone":"+44 7946 0002","email":"VET,CLINIC@EXAMPLE.ORG"})",
         true, false, "the e-mail has \",\" at position 4", "contact-not-storable"},
        {"unknown command", "dance", R"({"id":"d1"})", true, false, "unknown command 'dance'"},
        {"payload that is not JSON", "scan", "{not json", false, false, "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A correlation unique to each case keeps a reply from an earlier case from matching,
        // because received() accumulates over the whole test.
        const std::string correlation = std::string("corr-") + c.name;
        // With a response topic the reply goes there (app/replies, which the consumer also
        // subscribed to). Without one it goes to the reader's reply topic.
        const std::string replyTopic = c.responseTopic ? "app/replies" : "orvex/gw/reader/reply";
        // An empty response topic means the request carries none.
        ASSERT_TRUE(consumer.publish(std::string("orvex/gw/reader/cmd/") + c.command, c.payload,
                                     c.responseTopic ? "app/replies" : "", correlation));
        const auto isReply = [&](const Received& m) {
            return m.topic == replyTopic && m.correlation == correlation;
        };
        ASSERT_TRUE(consumer.waitFor(
            [&](const std::vector<Received>& all) { return std::any_of(all.begin(), all.end(), isReply); },
            kWait))
            << bridge.output();
        const auto all = consumer.received();
        // The assertion just above ensures a matching reply exists, so the iterator is not end()
        // here.
        const auto reply = *std::find_if(all.begin(), all.end(), isReply);
        EXPECT_EQ(reply.body["ok"], c.ok) << reply.payload;
        EXPECT_EQ(reply.body["command"], c.command);
        EXPECT_TRUE(reply.body["seq"].is_number_integer());
        if (c.ok && !c.expect.empty()) {
            // The text is split at the first '='. For example, "tag.id=999 000000012345" gives
            // path "tag.id" and value "999 000000012345".
            const auto eq = c.expect.find('=');
            const std::string path = c.expect.substr(0, eq);
            const std::string value = c.expect.substr(eq + 1);
            // "tag.id" is looked up as the nested tag.id field, because body["tag.id"] would look
            // for a key with a dot in it.
            const auto& field = path == "tag.id" ? reply.body["tag"]["id"] : reply.body[path];
            EXPECT_EQ(field, value) << reply.payload;
        } else if (!c.ok) {
            EXPECT_NE(reply.body["error"].get<std::string>().find(c.expect), std::string::npos)
                << reply.payload;
        }
        // Only the case whose contact cannot be stored sets status, and there it must read
        // "contact-not-storable".
        if (!c.status.empty()) {
            EXPECT_EQ(reply.body["status"], c.status) << reply.payload;
        }
    }
    // The export's records come on the export topic; the scan's reading on the reading topic.
    EXPECT_TRUE(consumer.waitFor(countOn("/gw/reader/export", 3), kWait));
    const auto all = consumer.received();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Received& r) {
        return r.topic == "orvex/gw/reader/reading" && r.body["source"] == "host";
    }));
    // The gap check runs over readings, exports, statuses and replies taken together.
    EXPECT_TRUE(gapless(sequences(all)));
}

TEST_F(BridgeAgainstBroker, aBrokerOutageMidStreamLosesNoRecord) {
    TestClient consumer(broker.port(), "consumer", {"orvex/gw/reader/#"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    BridgeProcess bridge(bridgeArgs(exportStream()));
    // Twenty exports first, so the outage interrupts a stream already in flow.
    ASSERT_TRUE(consumer.waitFor(countOn("/export", 20), kWait)) << bridge.output();

    broker.stop();
    ASSERT_TRUE(bridge.waitForLine("readings go to the spool", kWait)) << bridge.output();
    // Two seconds of outage let many export records pile up in the spool.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(broker.start());
    // The "delivering" line shows the bridge reconnected and started sending the spool.
    ASSERT_TRUE(bridge.waitForLine("delivering", kWait)) << bridge.output();

    // Everything numbered until a while after the restart arrives, with no number missing.
    const auto before = sequences(consumer.received());
    ASSERT_FALSE(before.empty());
    // The target lies 60 numbers past the highest seen so far, so the wait covers the spooled
    // backlog and records made after the restart. For example, with 40 seen the test waits for
    // 100.
    const std::int64_t target = *before.rbegin() + 60;
    ASSERT_TRUE(consumer.waitFor(seqReaches(target), kWait)) << bridge.output();
    EXPECT_TRUE(gapless(sequences(consumer.received())));
    EXPECT_EQ(bridge.stop(SIGTERM), 0);
    // Checked again after the stop, so the messages sent during shutdown keep the numbering
    // unbroken too.
    EXPECT_TRUE(gapless(sequences(consumer.received())));
}

TEST_F(BridgeAgainstBroker, readingsSpooledBeforeASigkillDuringAnOutageArriveAfterARestart) {
    TestClient consumer(broker.port(), "consumer", {"orvex/gw/reader/#"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    {
        BridgeProcess bridge(bridgeArgs(exportStream()));
        // Ten exports are delivered before the outage begins.
        ASSERT_TRUE(consumer.waitFor(countOn("/export", 10), kWait)) << bridge.output();
        broker.stop();
        ASSERT_TRUE(bridge.waitForLine("readings go to the spool", kWait)) << bridge.output();
        std::this_thread::sleep_for(1500ms);
        // SIGKILL cannot be caught, so the bridge gets no chance to flush or say goodbye. stop
        // reports -1 for it, where a clean SIGTERM gives 0.
        EXPECT_EQ(bridge.stop(SIGKILL), -1);
    }
    // The spool is read after the killed process is gone: what remains is what had already been
    // stored.
    const std::int64_t spooled = spooledMessages();
    const std::int64_t last = lastSequence();
    EXPECT_GT(spooled, 10) << "the outage should have filled the spool";

    ASSERT_TRUE(broker.start());
    // The second bridge has no export stream; what it sends first is the spool left by the killed
    // one.
    BridgeProcess bridge(bridgeArgs());
    // The wait ends only when the last spooled number has arrived, so every spooled message must
    // reach the consumer.
    ASSERT_TRUE(consumer.waitFor(seqReaches(last), kWait)) << bridge.output();
    EXPECT_TRUE(gapless(sequences(consumer.received())));
    EXPECT_EQ(bridge.stop(SIGTERM), 0);
    // The numbers go on from where they stopped.
    EXPECT_GT(lastSequence(), last);
}

TEST_F(BridgeAgainstBroker, aFullSpoolRefusesNewReadingsAndSaysSo) {
    // With the broker stopped from the start, every message goes to the spool until it fills.
    broker.stop();
    {
        // A limit of 12 with records every 0.1 s fills the spool within a few seconds.
        BridgeProcess bridge(bridgeArgs({"--spool-limit", "12", "--sim-export-every", "0.1",
                                         "--sim-stored", "5"}));
        ASSERT_TRUE(bridge.waitForLine("the spool is full (12 messages)", kWait)) << bridge.output();
        std::this_thread::sleep_for(500ms);  // more records come, and are refused
        EXPECT_EQ(bridge.stop(SIGTERM), 0) << bridge.output();
    }
    // Twelve messages and the statuses telling of it, in the reserve above the limit.
    EXPECT_GT(spooledMessages(), 12);
    // The count lies above the limit of 12 but at most 16 beyond it.
    EXPECT_LT(spooledMessages(), 12 + 16 + 1);

    ASSERT_TRUE(broker.start());
    TestClient consumer(broker.port(), "consumer", {"orvex/gw/reader/#"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    // This is read before the draining bridge starts, so it is the last number the spool kept.
    const std::int64_t last = lastSequence();
    // --once makes the bridge exit by itself, and wait() returns its exit code, expected to be 0.
    BridgeProcess bridge(bridgeArgs({"--once", "--timeout", "15"}));
    EXPECT_EQ(bridge.wait(), 0) << bridge.output();
    // The broker acknowledged everything; its copies reach the consumer a moment later.
    ASSERT_TRUE(consumer.waitFor(seqReaches(last), kWait));
    const auto all = consumer.received();
    // Refused readings took no number: what was kept arrives without a gap.
    EXPECT_TRUE(gapless(sequences(all)));
    // At least one status message reported the spool full, with one or more readings refused.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const Received& r) {
        return r.topic.ends_with("/status") && r.body["spool"]["full"] == true &&
               r.body["spool"]["refused"].get<int>() >= 1;
    }));
    // The --once run delivered the whole spool.
    EXPECT_EQ(spooledMessages(), 0);
}

TEST_F(BridgeAgainstBroker, theLastWillMarksAVanishedGatewayOffline) {
    TestClient consumer(broker.port(), "consumer", {"orvex/gw/status"});
    ASSERT_TRUE(consumer.waitSubscribed(kWait));
    BridgeProcess bridge(bridgeArgs());
    // The check looks only at the latest message, so an earlier "online" cannot satisfy a wait for
    // "offline".
    const auto state = [](const char* value) {
        return [value](const std::vector<Received>& all) {
            return !all.empty() && all.back().body["state"] == value;
        };
    };
    ASSERT_TRUE(consumer.waitFor(state("online"), kWait)) << bridge.output();
    // A SIGKILL leaves the bridge unable to publish "offline" itself, so the status seen next
    // comes from the broker.
    bridge.stop(SIGKILL);
    EXPECT_TRUE(consumer.waitFor(state("offline"), kWait));

    // It is retained: a consumer that comes later learns it too.
    TestClient late(broker.port(), "late", {"orvex/gw/status"});
    // The first message a new subscriber gets is the retained one, and it must say "offline".
    EXPECT_TRUE(late.waitFor(
        [](const std::vector<Received>& all) {
            return !all.empty() && all.front().retained && all.front().body["state"] == "offline";
        },
        kWait));
}

}  // namespace
}  // namespace orvex::test
