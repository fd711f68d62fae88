// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "replay/Seam.hpp"
#include "cseam/CSeamPlatform.hpp"

// Every golden transcript of tests/scenarios again, with the link on the C host platform
// (<orvex/orvex.h>) whose host is the replay's simulated platform: the same script must
// print the same output through the C seam.

namespace orvex::sim {
namespace {

namespace fs = std::filesystem;

struct Scenario {
    std::string script;
    std::vector<std::string> expected;
};

Scenario load(const fs::path& path) {
    Scenario s;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool inExpected = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inExpected) {
            if (line == "---") {
                inExpected = true;
            } else {
                s.script += line + "\n";
            }
        } else if (!line.empty() && line.front() != '#') {
            s.expected.push_back(line);
        }
    }
    return s;
}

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

std::vector<fs::path> scenarioFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ORVEX_SCENARIO_DIR, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string testName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class ThroughTheCSeam : public ::testing::TestWithParam<fs::path> {};

TEST_P(ThroughTheCSeam, PrintsWhatTheScenarioExpects) {
    const Scenario s = load(GetParam());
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
        if (auto kept = comparable(line)) expected.push_back(*kept);
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    if (at == actual.size() && at == expected.size()) return;

    std::ostringstream report;
    report << GetParam().filename().string() << ": first difference at output line " << at + 1
           << "\n  expected: " << (at < expected.size() ? expected[at] : "<end of output>")
           << "\n  actual:   " << (at < actual.size() ? actual[at] : "<end of output>")
           << "\nwhole output:\n";
    for (const auto& line : actual) report << "  " << line << "\n";
    ADD_FAILURE() << report.str();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThroughTheCSeam, ::testing::ValuesIn(scenarioFiles()),
                         testName);

}  // namespace
}  // namespace orvex::sim
