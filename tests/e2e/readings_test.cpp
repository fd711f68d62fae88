// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/E2eSession.hpp"

using namespace orvex;
using namespace orvex::e2e;
using orvex::sim::SimReaderConfig;
using orvex::sim::SimReadingFormat;
using orvex::sim::SimTag;

namespace {

// The contact the simulated reader gives for its default tag; it appears after "contact=" in the
// final scanReceived report.
const std::string kOwner = "+44 7946 0001|OWNER@EXAMPLE.COM";

// Builds a SimTag from its type, country and national number, with every other field left at its
// default; the tests use it both for tags in the field and for stored readings.
SimTag tag(std::int8_t type, std::uint16_t country, std::uint64_t national) {
    SimTag t;
    t.type = type;
    t.country = country;
    t.nationalNumber = national;
    return t;
}

// A trigger reading shows up as readerScanning 1, a report with pending=1, a second report with
// pending=0 and the owner's contact, then readerScanning 0. This holds in both reading formats and
// at both notification sizes.
TEST(TriggerReading, ReachesTheHostInBothFormats) {
    struct Case {
        SimReadingFormat format;
        std::size_t notificationSize;
    };
    // Both formats crossed with both notification sizes give four independent sessions, each with
    // a fresh config.
    const Case cases[] = {{SimReadingFormat::packed, 20},
                          {SimReadingFormat::text, 20},
                          {SimReadingFormat::packed, 244},
                          {SimReadingFormat::text, 244}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.format == SimReadingFormat::text ? "text" : "packed",
                                 c.notificationSize));
        SimReaderConfig config;
        config.notificationSize = c.notificationSize;
        Session s(config);
        ASSERT_TRUE(s.connect());
        s.host().clear();
        s.reader().triggerReading(c.format);
        // readerScanning 0 is the last event of a reading, so waiting for it means the whole
        // expected sequence has had time to arrive.
        ASSERT_TRUE(s.runUntil([&] { return s.host().count("readerScanning 0") == 1; }, 30));
        EXPECT_EQ(
            s.host().events(),
            (std::vector<std::string>{"readerScanning 1", "scanReceived 999 000000012345 pending=1",
                                      "scanReceived 999 000000012345 pending=0 contact=" + kOwner,
                                      "readerScanning 0"}));
        const auto scans = s.host().scans();
        ASSERT_EQ(scans.size(), 2u);
        // The second, final report carries the tag type; for the default tag that is 4.
        EXPECT_EQ(scans[1].type(), 4);
    }
}

// Only the FDX-B case sends a pending=1 report first. The HDX and EM4102 cases report once, with
// pending=0 and contact=none.
TEST(TriggerReading, TagWithoutContactOrOfAnotherType) {
    struct Case {
        const char* what;
        SimTag tag;
        SimReadingFormat format;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"FDX-B without contact",
         tag(4, 250, 228000000123ULL),
         SimReadingFormat::packed,
         {"readerScanning 1", "scanReceived 250 228000000123 pending=1",
          "scanReceived 250 228000000123 pending=0 contact=none", "readerScanning 0"}},
        {"HDX",
         tag(1, 124, 1234),
         SimReadingFormat::text,
         {"readerScanning 1", "scanReceived 124 000000001234 pending=0 contact=none",
          "readerScanning 0"}},
        {"EM4102",
         tag(6, 0, 42),
         SimReadingFormat::packed,
         {"readerScanning 1", "scanReceived 000 000000000042 pending=0 contact=none",
          "readerScanning 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimReaderConfig config;
        // The tag list is replaced by this single tag, so the reading can only be of it.
        config.tags = {c.tag};
        Session s(config);
        ASSERT_TRUE(s.connect());
        s.host().clear();
        s.reader().triggerReading(c.format);
        ASSERT_TRUE(s.runUntil([&] { return s.host().count("readerScanning 0") == 1; }, 30));
        // This extra 25 shows that no late report follows, for example a second one from a contact
        // lookup that never ends.
        s.run(25.0);  // nothing more comes, also not from a contact timer
        EXPECT_EQ(s.host().events(), c.events);
    }
}

TEST(Export, ThousandStoredReadingsArriveOnceEachInOrder) {
    std::vector<SimTag> readings;
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        // Types cycle 2..6 then 1, and countries run i % 1000, so i = 1000 gives country 0.
        // National numbers 100001..101000 keep every record distinct.
        readings.push_back(tag(static_cast<std::int8_t>(1 + i % 6),
                               static_cast<std::uint16_t>(i % 1000), 100000 + i));
    }
    for (std::size_t size : {20u, 244u}) {
        SCOPED_TRACE(size);
        SimReaderConfig config;
        config.notificationSize = size;
        config.storedReadings = readings;
        Session s(config);
        ASSERT_TRUE(s.connect());
        s.host().clear();
        s.reader().exportReadings();
        // The wait accepts 1000 or more; the run that follows and the exact size check catch any
        // duplicate that arrives late.
        ASSERT_TRUE(s.runUntil([&] { return s.host().exports().size() >= 1000; }, 120));
        s.run(10.0);
        const auto exports = s.host().exports();
        ASSERT_EQ(exports.size(), 1000u);
        for (std::size_t i = 0; i < exports.size(); ++i) {
            SCOPED_TRACE(i);
            // Record numbers are three digits: 1 to 999, then 1000 comes as 000.
            EXPECT_EQ(exports[i].number, static_cast<long>((i + 1) % 1000));
            EXPECT_EQ(exports[i].id(), readings[i].id());
            EXPECT_EQ(exports[i].type(), readings[i].type);
            EXPECT_EQ(exports[i].contact(), "none");
        }
        // Each stored reading produces exactly one host event, with nothing else such as
        // readerScanning or a second report.
        EXPECT_EQ(s.host().events().size(), 1000u);
        EXPECT_TRUE(s.link().isConnected());
    }
}

}  // namespace
