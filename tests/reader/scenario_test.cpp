// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "orvex/sim/Replay.hpp"
#include "reader/Transcripts.hpp"

namespace orvex::sim {
namespace {

namespace fs = std::filesystem;
using transcripts::Transcript;

class ScenarioTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(ScenarioTest, PrintsTheExpectedOutput) {
    // A transcript that failed to load carries a non-empty problem text, which is reported instead
    // of running the script.
    const Transcript s = transcripts::load(GetParam());
    ASSERT_TRUE(s.problem.empty()) << s.problem;

    std::vector<std::string> actual;
    std::istringstream script(s.script);
    // Every printed line is collected; an error from the script stops the test and names the file.
    const auto error = runScript(script, [&](const std::string& line) { actual.push_back(line); });
    ASSERT_FALSE(error) << GetParam().filename().string() << ": " << *error;

    std::vector<std::string> expected;
    // Each expected line's place in the transcript file is passed along so that a mismatch can be
    // reported at that line.
    std::vector<int> fileLines;
    for (const auto& line : s.expected) {
        expected.push_back(line.text);
        fileLines.push_back(line.fileLine);
    }
    transcripts::expectSameOutput(GetParam(), actual, expected, fileLines);
}

// One test per transcript file in the scenario directory, named by transcripts::testName.
INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest,
                         ::testing::ValuesIn(transcripts::files(ORVEX_SCENARIO_DIR)),
                         transcripts::testName);

}  // namespace
}  // namespace orvex::sim
