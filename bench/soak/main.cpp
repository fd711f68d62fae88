// SPDX-License-Identifier: Apache-2.0
// orvex_soak: whole sessions on virtual time with lost, doubled and stray notifications,
// random notification sizes and answer delays, and overlapping host calls. For every kind
// of exchange it counts how many ended in exactly one outcome, in none and in more than
// one, and names the random start value of the sessions that break the rule. It then
// checks that an idle link survives a day of lost answers and that a slow reader connects.
// Exit status 1 on any violation, 2 on a bad argument.

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SoakSession.hpp"
#include "Tally.hpp"

namespace {

using orvex::soak::SoakOptions;
using orvex::soak::SoakSession;

// Session n of a run uses start value firstStart + n, so the defaults run starts 1 to 2000.
struct Arguments {
    SoakOptions options;
    std::uint64_t sessions = 2000;
    std::uint64_t firstStart = 1;
    // Whether the idle-day and slow-reader checks run after the random sessions; --no-checks
    // clears it.
    bool checks = true;
};

void usage() {
    std::fputs(
        "usage: orvex_soak [--sessions N] [--start S] [--drop R] [--duplicate R] [--garbage R]\n"
        "                  [--overlap] [--race] [--pace LOW HIGH] [--quiet-host]\n"
        "                  [--seconds T] [--through-c-seam] [--no-checks] [--trace]\n"
        "  Runs N sessions with random start values S, S+1, ... (rates R from 0 to 1).\n"
        "  --overlap issues contact writes shortly after scans; --race has the reader read\n"
        "  tags on its trigger every 0.3-2 s, report its battery and export by itself,\n"
        "  and checks every message it sent against what the host heard (--pace sets the\n"
        "  seconds between trigger readings; --quiet-host has the host only connect);\n"
        "  --through-c-seam runs the link on the C host platform, the simulated one its host;\n"
        "  --trace prints every report (use it with --sessions 1 to replay one session).\n",
        stderr);
}

// Succeeds only if the whole text is one number: "12x" fails because from_chars stops at 'x',
// leaving ptr short of end, and an empty text fails with an error code.
template <class T>
bool parse(std::string_view text, T& out) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

// "1.5" parses as a number but is refused, since a rate must lie in [0, 1].
bool parseRate(std::string_view text, double& out) {
    return parse(text, out) && out >= 0.0 && out <= 1.0;
}

// Walks argv once and stops at the first bad or unknown argument; an option given twice keeps its
// last value.
bool parseArguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next entry as the option's value and moves i past it, so the loop does not
        // read that value again as an option.
        auto value = [&](std::string_view& v) {
            // An option that is the last entry has no value; i stays on it, so the message names
            // the option itself.
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        std::string_view v;
        bool ok = true;
        if (arg == "--sessions") {
            // Zero sessions is refused.
            ok = value(v) && parse(v, a.sessions) && a.sessions > 0;
        } else if (arg == "--start") {
            ok = value(v) && parse(v, a.firstStart);
        } else if (arg == "--drop") {
            ok = value(v) && parseRate(v, a.options.dropRate);
        } else if (arg == "--duplicate") {
            ok = value(v) && parseRate(v, a.options.duplicateRate);
        } else if (arg == "--garbage") {
            ok = value(v) && parseRate(v, a.options.garbageRate);
        } else if (arg == "--seconds") {
            ok = value(v) && parse(v, a.options.sessionSeconds) && a.options.sessionSeconds > 0;
        } else if (arg == "--overlap") {
            a.options.overlap = true;
        } else if (arg == "--race") {
            a.options.race = true;
        } else if (arg == "--pace") {
            std::string_view high;
            // Reads two values; the low pace must be at least 0.05 and the high not below it, so
            // "--pace 0.5 0.2" is refused. The chain stops at the first failure, so a bad low
            // value is reported before the high one is read.
            ok = value(v) && parse(v, a.options.paceLow) && value(high) &&
                 parse(high, a.options.paceHigh) && a.options.paceLow >= 0.05 &&
                 a.options.paceHigh >= a.options.paceLow;
        } else if (arg == "--through-c-seam") {
            a.options.throughCSeam = true;
        } else if (arg == "--quiet-host") {
            a.options.quietHost = true;
        } else if (arg == "--no-checks") {
            a.checks = false;
        } else if (arg == "--trace") {
            a.options.trace = true;
        } else if (arg == "--help") {
            usage();
            // Exits at once with status 0, and the arguments after --help are not looked at.
            std::exit(0);
        } else {
            ok = false;
        }
        if (!ok) {
            // argv[i] is the last entry read: the value if one was taken, otherwise the option.
            std::fprintf(stderr, "orvex_soak: bad argument near '%s' (see --help)\n", argv[i]);
            return false;
        }
    }
    return true;
}

// An idle link whose reader loses 1 % of its answers stays up for a whole day.
bool idleDayCheck(bool throughCSeam) {
    orvex::sim::SimReaderConfig reader;
    reader.faults.dropRate = 0.01;
    // A fixed random start value for the reader's faults, independent of the session start passed
    // below.
    reader.faults.randomStart = 1;
    SoakOptions options;
    options.throughCSeam = throughCSeam;
    // The given reader configuration replaces the one the session would otherwise draw from its
    // start value.
    SoakSession session(options, 1, reader);
    session.connectAndIdle(24 * 3600.0);
    // Passes only if the link is still up and never dropped during the whole virtual day.
    const bool ok = session.host().connected && session.host().disconnections == 0;
    fmt::print("idle link, 1 % of answers lost, 24 h of virtual time: {} ({} disconnections)\n",
               ok ? "stays up" : "DROPPED", session.host().disconnections);
    return ok;
}

// A reader that takes 2.6 s to answer connects and reports its version.
bool slowReaderCheck(bool throughCSeam) {
    orvex::sim::SimReaderConfig reader;
    reader.answerDelay = 2.6;
    SoakOptions options;
    options.throughCSeam = throughCSeam;
    SoakSession session(options, 1, reader);
    session.connectAndIdle(120.0);
    const auto& host = session.host();
    // Being connected is not enough: the version must have been reported as well.
    const bool ok = host.connected && host.version.has_value();
    fmt::print("reader answering in 2.6 s: {}{}\n", ok ? "connected, version " : "NOT CONNECTED",
               host.version ? "\"" + *host.version + "\"" : std::string());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!parseArguments(argc, argv, a)) return 2;

    orvex::soak::Tally tally;
    for (std::uint64_t n = 0; n < a.sessions; ++n) {
        // Starts are consecutive, so a start named in the tally can be replayed alone with --start
        // S --sessions 1.
        const std::uint64_t start = a.firstStart + n;
        SoakSession session(a.options, start);
        session.play();
        session.ledger().addTo(tally, start);
        // The race ledger is added to the same tally only when --race is set; otherwise only the
        // plain ledger counts.
        if (a.options.race) session.raceLedger().addTo(tally, start);
        if (a.options.trace) {
            // With tracing on, each message the race ledger lists as invented is printed for this
            // session.
            for (const auto& what : session.raceLedger().invented()) {
                fmt::print("violation: {}\n", what);
            }
        }
    }
    fmt::print(
        "{} sessions (random start {} to {}), {:.0f} s of host activity each; answers lost "
        "{:.1f} %, doubled {:.1f} %, preceded by garbage {:.1f} %; contact writes {}\n",
        a.sessions, a.firstStart, a.firstStart + a.sessions - 1, a.options.sessionSeconds,
        a.options.dropRate * 100, a.options.duplicateRate * 100, a.options.garbageRate * 100,
        a.options.overlap ? "shortly after scans" : "while no scan is outstanding");
    if (a.options.race) {
        fmt::print("race traffic: trigger readings every {}-{} s, battery reports, exports{}\n",
                   a.options.paceLow, a.options.paceHigh,
                   a.options.quietHost ? "; the host only connects" : "");
    }
    if (a.options.throughCSeam) fmt::print("link through the C host platform\n");
    tally.print(a.options.race);

    bool ok = !tally.hasViolation();
    if (a.checks) {
        // Each check is called before `&& ok`, so both checks run and print their lines even when
        // the sessions have already failed.
        ok = idleDayCheck(a.options.throughCSeam) && ok;
        ok = slowReaderCheck(a.options.throughCSeam) && ok;
    }
    fmt::print("{}\n", ok ? "no violation" : "VIOLATIONS FOUND");
    // Any violation gives 1; a bad argument has already returned 2.
    return ok ? 0 : 1;
}
