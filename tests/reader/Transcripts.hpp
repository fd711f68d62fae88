// SPDX-License-Identifier: Apache-2.0
#pragma once

// Golden transcripts: every tests/scenarios/*.txt holds a replay script, a line `---`, and
// the output expected from it. In the expected part, blank lines and lines starting with
// `#` are skipped (no output line is blank or starts with `#`).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::transcripts {

namespace fs = std::filesystem;

struct Transcript {
    std::string script;
    struct Line {
        int fileLine;
        std::string text;
    };
    std::vector<Line> expected;
    std::string problem;  // the file itself is not a transcript
};

inline Transcript load(const fs::path& path) {
    Transcript t;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        t.problem = "cannot read " + path.string();
        return t;
    }
    std::string line;
    bool inExpected = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!inExpected) {
            if (line == "---") {
                inExpected = true;
            } else {
                t.script += line + "\n";
            }
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        t.expected.push_back({number, line});
    }
    if (!inExpected) t.problem = path.filename().string() + " has no line ---";
    return t;
}

// Every transcript of `dir`, in name order.
inline std::vector<fs::path> files(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A test case named after its file: "link_dispatch" for tests/scenarios/link_dispatch.txt.
inline std::string testName(const ::testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// Fails the test with the first line where `actual` and `expected` part, and the whole
// output; `fileLine` names the expected line's place in the file, 0 when unknown.
inline void expectSameOutput(const fs::path& file, const std::vector<std::string>& actual,
                             const std::vector<std::string>& expected,
                             const std::vector<int>& fileLines = {}) {
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    if (at == actual.size() && at == expected.size()) return;

    std::ostringstream report;
    report << file.filename().string() << ": first difference at output line " << at + 1;
    if (at < fileLines.size()) report << " (file line " << fileLines[at] << ")";
    report << "\n  expected: " << (at < expected.size() ? expected[at] : "<end of output>")
           << "\n  actual:   " << (at < actual.size() ? actual[at] : "<end of output>")
           << "\nwhole output:\n";
    for (const auto& line : actual) report << "  " << line << "\n";
    ADD_FAILURE() << report.str();
}

}  // namespace orvex::transcripts
