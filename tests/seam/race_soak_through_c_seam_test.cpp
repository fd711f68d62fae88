// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "SoakSession.hpp"
#include "Tally.hpp"

// The race soak (bench/soak) both ways: each session, from the same start value, once with
// the link on the simulated platform and once on the C host platform whose host is that
// simulated platform. Every exchange must end the same way in both.

namespace orvex::soak {
namespace {

Tally playOnce(SoakOptions options, std::uint64_t start, bool throughCSeam) {
    options.throughCSeam = throughCSeam;
    SoakSession session(options, start);
    session.play();
    Tally tally;
    session.ledger().addTo(tally, start);
    if (options.race) session.raceLedger().addTo(tally, start);
    return tally;
}

// The kinds whose counts differ, one line each; empty when none does.
std::string differences(const Tally& direct, const Tally& seam) {
    std::ostringstream out;
    for (std::size_t k = 0; k < kExchangeKinds; ++k) {
        const auto kind = static_cast<Exchange>(k);
        const auto& a = direct.of(kind);
        const auto& b = seam.of(kind);
        if (a.total != b.total || a.exactlyOne != b.exactlyOne || a.none != b.none ||
            a.moreThanOne != b.moreThanOne) {
            out << "  " << label(kind) << ": total " << a.total << " / " << b.total
                << ", exactly one " << a.exactlyOne << " / " << b.exactlyOne << ", none "
                << a.none << " / " << b.none << ", more than one " << a.moreThanOne << " / "
                << b.moreThanOne << "\n";
        }
    }
    return out.str();
}

struct SoakCase {
    const char* name;
    bool overlap;
};

class RaceSoakBothWays : public ::testing::TestWithParam<SoakCase> {};

TEST_P(RaceSoakBothWays, EndsEveryExchangeAsTheSimulatedPlatformDoes) {
    SoakOptions options;
    options.race = true;
    options.overlap = GetParam().overlap;
    constexpr std::uint64_t sessions = 40;
    for (std::uint64_t start = 1; start <= sessions; ++start) {
        const Tally direct = playOnce(options, start, false);
        const Tally seam = playOnce(options, start, true);
        const std::string diff = differences(direct, seam);
        ASSERT_TRUE(diff.empty()) << "session " << start
                                  << " (simulated platform / C seam):\n" << diff;
        EXPECT_FALSE(seam.hasViolation()) << "session " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, RaceSoakBothWays,
                         ::testing::Values(SoakCase{"HostCallsApart", false},
                                           SoakCase{"HostCallsOverlapping", true}),
                         [](const ::testing::TestParamInfo<SoakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvex::soak
