// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/RunCli.hpp"

using orvex::test::CliResult;
using orvex::test::lineCount;
using orvex::test::runCli;

namespace {

using Args = std::vector<std::string>;

// A quick simulated reader for every command.
Args sim(Args args) {
    // Appends the simulator switch and a delay of 0.005 after the caller's own arguments, so
    // sim({"info"}) becomes info --sim --delay 0.005 and any command runs without a real reader.
    for (const char* extra : {"--sim", "--delay", "0.005"}) args.push_back(extra);
    return args;
}

// Plain substring test, so a check can pin one part of an error text without fixing the whole
// message.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The shared shape of every failure: the given exit code, exactly one line on standard error and
// nothing at all on standard output. The label and the error text go into each failure message so
// a looped case can be told apart.
void expectOneErrorLine(const CliResult& r, int exitCode, const std::string& what) {
    EXPECT_EQ(r.exitCode, exitCode) << what << ": " << r.err;
    EXPECT_EQ(lineCount(r.err), 1) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
}

// In JSON mode the whole tag must fit on one line that parses as a single object, with the owner's
// details nested under "contact".
TEST(CliScan, JsonHoldsTheTagAndItsContact) {
    const auto r = runCli(sim({"scan", "--json"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lineCount(r.out), 1);
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["id"], "999 000000012345");
    EXPECT_EQ(json["type"], 4);
    EXPECT_EQ(json["typeName"], "FDXB");
    EXPECT_EQ(json["contact"]["phone"], "+44 7946 0001");
    EXPECT_EQ(json["contact"]["email"], "OWNER@EXAMPLE.COM");
    // The contact's name field is expected to carry exactly the e-mail value.
    EXPECT_EQ(json["contact"]["name"], json["contact"]["email"]) << "the name before 0.5.0";
}

TEST(CliScan, TextNamesTagAndContact) {
    // The text is compared byte for byte, so any change to the column padding or to the " / "
    // between phone and e-mail breaks it. A notification size of 7 must be accepted, while 3 is
    // refused in BadArgumentsAreOneLineAndExitTwo.
    const auto r = runCli(sim({"scan", "--notification-size", "7"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "tag      FDXB 999 000000012345\n"
              "contact  +44 7946 0001 / OWNER@EXAMPLE.COM\n");
}

TEST(CliScan, NoTagInTheFieldExitsOne) {
    // Both output modes are checked. An empty field is a runtime failure with exit 1, and even
    // with --json it is reported as one line on standard error, not as JSON on standard output.
    for (const bool json : {false, true}) {
        Args args = sim({"scan", "--sim-no-tag"});
        if (json) args.push_back("--json");
        expectOneErrorLine(runCli(args), 1, json ? "json" : "text");
    }
}

TEST(CliInfo, ShowsVersionAndBattery) {
    const auto text = runCli(sim({"info"}));
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The battery is printed with a percent sign in text mode and as a bare number in JSON.
    EXPECT_EQ(text.out, "version  KX100-M 2.4.1\nbattery  89%\n");

    const auto json = runCli(sim({"info", "--json"}));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"version", "KX100-M 2.4.1"}, {"battery", 89}}));
}

TEST(CliWriteContact, WritesToTheTagInTheField) {
    const auto r = runCli(sim({"write-contact", "--tag", "999 000000012345", "--phone",
                               "+44 7946 0999", "--email", "new.owner@example.org"}));
    // Success names the tag on standard output and leaves standard error empty.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "contact written to 999 000000012345\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliWriteContact, TextsTheRecordCannotHoldAreRefusedWithTheReason) {
    struct Case {
        const char* option;
        const char* value;
        const char* reason;
    };
    const Case cases[] = {
        {"--phone", "01a3", "--phone: the telephone has \"a\" at position 3"},
        {"--phone", "+44 (0) 7946 0001", "--phone: the telephone is too long"},
        {"--phone", "( )", "--phone: the telephone has no digit"},
        {"--email", "a,b@c", "--email: the e-mail has \",\" at position 2"},
        {"--email", "owner.of.a.long.name@example.org", "--email: the e-mail is too long"},
    };
    for (const auto& c : cases) {
        // Valid defaults ("1" and "a"). Each case finds its option among them and overwrites the
        // value that follows it, so exactly one field is bad per run.
        Args args = {"write-contact", "--tag", "999 000000012345", "--phone", "1", "--email", "a"};
        *(std::find(args.begin(), args.end(), c.option) + 1) = c.value;
        const auto r = runCli(sim(args));
        // Exit 2 marks a refused argument, not a reader failure. The bad value labels the case.
        expectOneErrorLine(r, 2, c.value);
        // Positions count from 1: in "01a3" the "a" sits at index 2 and is reported as position 3,
        // and the comma in "a,b@c" at index 1 as position 2. An e-mail of 22 characters passes,
        // while ones of 26 and 32 are too long.
        EXPECT_TRUE(has(r.err, c.reason)) << r.err;
    }
}

TEST(CliWriteContact, SeparatorsAndEmptyTextsAreWritten) {
    // A phone made of digits with brackets, a space and a dash is written, and so are two empty
    // texts, although "( )", which has separators but no digit, is refused.
    for (const auto& [phone, email] : std::vector<std::pair<std::string, std::string>>{
             {"(01) 23-4567", "lower.case@example.org"}, {"", ""}}) {
        const auto r = runCli(
            sim({"write-contact", "--tag", "999 000000012345", "--phone", phone, "--email", email}));
        EXPECT_EQ(r.exitCode, 0) << phone << " / " << email << ": " << r.err;
    }
}

TEST(CliWriteContact, AnotherTagIsRefusedWithExitOne) {
    // Only the tag number differs from the tag in the field, so the write reaches the reader and
    // fails there with exit 1, not as a bad argument.
    const Args wrong = {"write-contact", "--tag", "999 000000054321", "--phone", "0123",
                        "--email",       "a@b.c"};
    expectOneErrorLine(runCli(sim(wrong)), 1, "text");
    // In text mode the status name itself appears on the single error line.
    EXPECT_TRUE(has(runCli(sim(wrong)).err, "wrongChip"));

    Args json = sim(wrong);
    // Unlike text mode, the JSON failure goes to standard output as one object holding success
    // false, the status and the tag that was asked for, still with exit 1.
    json.push_back("--json");
    const auto r = runCli(json);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        nlohmann::json::parse(r.out),
        (nlohmann::json{{"success", false}, {"status", "wrongChip"}, {"tag", "999 000000054321"}}));
}

TEST(CliReader, EveryWaitIsBounded) {
    // No reader answers to this name: the connection wait gives up after --timeout.
    const auto r = runCli(sim({"info", "--sim-name", "NOBODY", "--timeout", "0.5"}));
    // The value given to --timeout is echoed in the message.
    expectOneErrorLine(r, 1, "timeout");
    EXPECT_TRUE(has(r.err, "timed out after 0.5 s")) << r.err;
}

TEST(CliReader, BadArgumentsAreOneLineAndExitTwo) {
    const Args good = {"--tag", "999 000000012345", "--phone", "0123", "--email", "a@b.c"};
    // sim puts four items before the good options, so --tag sits at index 4 and its value at 5.
    // replace 1 overwrites the tag value (index 5), 3 the phone value (7) and 5 the e-mail value
    // (9).
    auto write = [&](std::size_t replace, const std::string& value) {
        Args args = sim({"write-contact"});
        args.insert(args.end(), good.begin(), good.end());
        args[4 + replace] = value;
        return args;
    };
    // Each entry must fail as a usage error. They cover bad values, a missing option, a
    // simulator-only knob without --sim, a real-adapter option with --sim, values out of range, a
    // stray positional argument, a malformed address, two addresses for scan and a misspelt
    // command.
    const std::vector<std::pair<std::string, Args>> cases = {
        {"tag too short", write(1, "999 12345")},
        {"tag with letters", write(1, "999 00000001234X")},
        {"phone with letters", write(3, "01a3")},
        {"phone too long", write(3, "+1234567890123")},
        {"email too long", write(5, "abcdefghijklmnopqrstuvwxyz")},
        {"email with a comma", write(5, "a,b@c")},
        {"missing --email", sim({"write-contact", "--tag", "999 000000012345", "--phone", "1"})},
        {"knob without --sim", {"scan", "--delay", "0.1"}},
        {"adapter with --sim", sim({"scan", "--adapter", "hci0"})},
        {"delay out of range", sim({"scan", "--delay", "9"})},
        {"notification size", sim({"info", "--notification-size", "3"})},
        {"timeout zero", sim({"info", "--timeout", "0"})},
        {"unknown option", sim({"watch", "--loud"})},
        {"json on nothing", {"info", "--json", "extra"}},
        {"malformed address", sim({"scan", "--address", "C4:00:00:00:00"})},
        {"two addresses for one reader", sim({"scan", "--address", "C4:00:00:00:00:01",
                                              "--address", "C4:00:00:00:00:02"})},
        {"unknown command", {"scna", "--sim"}},
    };
    for (const auto& [what, args] : cases) expectOneErrorLine(runCli(args), 2, what);
}

TEST(CliReader, AnUnknownCommandIsNamed) {
    // The whole of standard error is one line that echoes the command and points to --help.
    const auto r = runCli({"frobnicate"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "orvex: unknown command frobnicate (see orvex --help)\n");
}

TEST(CliReader, NoCommandGivesTheUsageAndPointsToHelp) {
    // With no arguments, or with only a verbosity flag, the usage line and a hint go to standard
    // error with exit 2, and nothing goes to standard output.
    for (const Args& args : {Args{}, Args{"-v"}}) {
        const auto r = runCli(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Usage: orvex [OPTIONS] SUBCOMMAND\n"
                  "orvex: no command given; orvex --help lists the commands\n");
    }
}

TEST(CliReader, AddressPicksThatReader) {
    // The simulated reader takes the address given, and the link looks for it alone.
    auto r = runCli(sim({"info", "--json", "--address", "c4:00:00:00:00:07"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Here the address is written in lower case and is still accepted. A battery value of 89 shows
    // that info went through that reader.
    EXPECT_EQ(nlohmann::json::parse(r.out)["battery"], 89);
}

TEST(CliReader, VerbosityLogsOnStandardErrorOnly) {
    struct Case {
        Args flags;
        const char* present;  // a line this level shows
        const char* absent;   // a line of the next level, which it does not show
    };
    const Case cases[] = {
        {{}, nullptr, "orvex ["},
        {{"-v"}, "orvex [info] connected to KX-BT4 SIM", "orvex [debug]"},
        {{"-vv"}, "orvex [debug] timer armed", "orvex [trace]"},
        {{"--trace"}, "orvex [trace] write to KX-BT4 SIM", nullptr},
    };
    for (const auto& c : cases) {
        Args args = sim({"info", "--json"});
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto r = runCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(lineCount(r.out), 1) << r.out;  // the log never reaches standard output
        // A null entry means there is nothing to check in that direction: the default level has no
        // line it must show, and trace has no level above it.
        if (c.present) {
            EXPECT_TRUE(has(r.err, c.present)) << r.err;
        }
        if (c.absent) {
            EXPECT_FALSE(has(r.err, c.absent)) << r.err;
        }
    }
}

TEST(CliList, ShowsEveryDeviceAndMarksTheReaders) {
    // Lists devices for 0.5 with two simulated readers at the given addresses. The JSON output has
    // one object per line.
    const auto r = runCli({"list", "--sim", "--json", "--duration", "0.5", "--sim-address",
                           "C4:00:00:00:00:0A", "--sim-address", "C4:00:00:00:00:0B"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> readers;
    int others = 0;
    // Cuts the output at each newline and parses each piece as its own object. The loop relies on
    // the last line also ending in a newline, so that start lands exactly on the output's size.
    for (std::size_t start = 0; start < r.out.size();) {
        const auto end = r.out.find('\n', start);
        const auto json = nlohmann::json::parse(r.out.substr(start, end - start));
        start = end + 1;
        EXPECT_TRUE(json["rssi"].is_number());
        // 17 characters is six hex pairs joined by five colons, as in C4:00:00:00:00:0A.
        EXPECT_EQ(json["address"].get<std::string>().size(), 17u);
        if (json["reader"]) {
            readers.push_back(json["address"]);
            EXPECT_EQ(json["name"], "KX-BT4 SIM");
        } else {
            ++others;
        }
    }
    // Sorted first, since the test does not fix the order in which readers are found.
    std::sort(readers.begin(), readers.end());
    EXPECT_EQ(readers, (std::vector<std::string>{"C4:00:00:00:00:0A", "C4:00:00:00:00:0B"}));
    // Devices that are not readers must be listed too, not filtered out.
    EXPECT_GT(others, 0);
}

TEST(CliReader, WithoutSimAndNoBluetoothExitsTwo) {
    // No system bus to be found here, whatever the machine has.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvex-test-bus", 1);
    for (const char* command : {"scan", "info", "watch"}) {
        expectOneErrorLine(runCli({command}), 2, command);
    }
    // Removed afterwards so that tests running later in this process do not see it.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
