// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cseam/CSeamPlatform.hpp"
#include "reader/Transcripts.hpp"
#include "replay/Seam.hpp"

// Every golden transcript of tests/scenarios again, with the link on the C host platform
// (<orvex/orvex.h>) whose host is the replay's simulated platform: the same script must
// print the same output through the C seam.

namespace orvex::sim {
namespace {

namespace fs = std::filesystem;

// What the C seam cannot carry, and so prints differently however faithful the host: an
// output line starting with `prefix` is compared only up to `compareUpTo` (a line without
// it whole), or not at all when that is null.
struct InherentDifference {
    const char* prefix;
    const char* compareUpTo;
    const char* why;
};
const InherentDifference inherentDifferences[] = {
    {"peripheral discoverServices", " [",
     "the discover_services callback has no list of the services looked for"},
    {"peripheral discoverCharacteristics ", " [",
     "the discover_characteristics callback has the service but no list of characteristics"},
    {"central create", nullptr,
     "the C seam has no call for making a central: the host makes its stack (and hears its "
     "adapter's state) before it makes the platform, not when the link starts"},
};

std::optional<std::string> comparable(const std::string& line) {
    for (const auto& d : inherentDifferences) {
        if (line.rfind(d.prefix, 0) != 0) continue;
        if (!d.compareUpTo) return std::nullopt;
        const auto end = line.find(d.compareUpTo);
        return end == std::string::npos ? line : line.substr(0, end);
    }
    return line;
}

class ThroughTheCSeam : public ::testing::TestWithParam<fs::path> {};

TEST_P(ThroughTheCSeam, PrintsWhatTheScenarioExpects) {
    const auto s = transcripts::load(GetParam());
    ASSERT_TRUE(s.problem.empty()) << s.problem;
    std::vector<std::string> actual;
    std::istringstream script(s.script);
    const auto error = runScriptOn(
        script,
        [&](const std::string& line) {
            if (auto kept = comparable(line)) actual.push_back(*kept);
        },
        [](const std::shared_ptr<SimPlatform>& simulated) {
            return orvex::testing::throughCSeam(simulated);
        });
    ASSERT_FALSE(error) << *error;

    std::vector<std::string> expected;
    for (const auto& line : s.expected) {
        if (auto kept = comparable(line.text)) expected.push_back(*kept);
    }
    transcripts::expectSameOutput(GetParam(), actual, expected);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThroughTheCSeam,
                         ::testing::ValuesIn(transcripts::files(ORVEX_SCENARIO_DIR)),
                         transcripts::testName);

}  // namespace
}  // namespace orvex::sim
