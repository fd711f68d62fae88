// SPDX-License-Identifier: Apache-2.0
// orvex scan | info | write-contact | watch: the commands that talk to a reader.

#include <unistd.h>

#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Commands.hpp"
#include "Describe.hpp"
#include "ReaderOptions.hpp"
#include "Session.hpp"
#include "Watch.hpp"

namespace orvex::cli {

namespace {

// connectReader sets exitCode and returns null on failure, and that code is passed straight
// through.
int runScan(const ReaderArgs& args) {
    int exitCode = 0;
    auto session = connectReader("scan", args, exitCode);
    if (!session) return exitCode;
    // The prompt goes only to a terminal, only for real hardware and only for human output, so
    // JSON on stdout and piped stderr stay free of it.
    if (!args.sim && !args.json && isatty(STDERR_FILENO)) {
        fmt::print(stderr, "Hold a tag to the reader...\n");
    }
    session->reader().scan();
    // An FDX-B reading comes twice: first without its contact, then with it (or without,
    // when the tag holds none); a reading of another type once, without a contact.
    const auto wait = session->waitFor([](const Event& e) {
        // Readings whose flag is set are skipped, so the wait ends on the first unflagged reading
        // or on a scanFailed event, whichever comes first.
        return (is(e, Event::Kind::reading) && !e.flag) || is(e, Event::Kind::scanFailed);
    });
    // A timeout or any other unmatched status is turned into a message by the session and reported
    // as a failed step.
    if (wait.status != WaitStatus::matched)
        return failedStep("scan", session->explain(wait, "a reading"));
    if (is(wait.event, Event::Kind::scanFailed)) {
        return failedStep("scan", "no reading (no tag in the field)");
    }
    const auto& result = wait.event.result;
    if (args.json) {
        fmt::print("{}\n", readingJson(result).dump());
    } else {
        fmt::print("tag      {}\ncontact  {}\n", describeReading(result), describeContact(result));
    }
    return 0;
}

// Version and battery come from events seen while connectReader runs; if none arrive, the output
// shows an empty version and a battery of -1.
int runInfo(const ReaderArgs& args) {
    int exitCode = 0;
    std::string version;
    long battery = -1;
    auto session = connectReader("info", args, exitCode, [&](const Event& e) {
        if (is(e, Event::Kind::version)) version = e.text;
        if (is(e, Event::Kind::battery)) battery = e.code;
    });
    if (!session) return exitCode;
    if (args.json) {
        const nlohmann::ordered_json out{{"version", version}, {"battery", battery}};
        fmt::print("{}\n", out.dump());
    } else {
        fmt::print("version  {}\nbattery  {}%\n", version, battery);
    }
    return 0;
}

// Each write-contact invocation uses its own ReaderArgs, so its connection options do not mix with
// those of scan or info.
struct WriteArgs {
    ReaderArgs reader;
    std::string tag;
    std::string phone;
    std::string email;
};

int runWriteContact(const WriteArgs& args) {
    int exitCode = 0;
    auto session = connectReader("write-contact", args.reader, exitCode);
    if (!session) return exitCode;
    // The library takes email, phone and tag in that order, which differs from the field order of
    // WriteArgs.
    session->reader().writeContact(args.email, args.phone, args.tag, session->contactCompletion());
    const auto wait =
        session->waitFor([](const Event& e) { return is(e, Event::Kind::contactWritten); });
    if (wait.status != WaitStatus::matched) {
        return failedStep("write-contact", session->explain(wait, "the write to finish"));
    }
    // The event's code carries the contact status, and its flag is a separate indicator.
    const auto status = static_cast<OrvexContactStatus>(wait.event.code);
    // Success requires both the flag and a success status; either one alone counts as a failure.
    const bool success = wait.event.flag && status == OrvexContactStatus::success;
    // With --json the object is printed on success and on failure alike, and the error line on
    // stderr is left out; both paths still exit kExitFailed when the write failed.
    if (args.reader.json) {
        const nlohmann::ordered_json out{
            {"success", success}, {"status", caseName(status)}, {"tag", args.tag}};
        fmt::print("{}\n", out.dump());
    } else if (success) {
        fmt::print("contact written to {}\n", args.tag);
    }
    if (success) return 0;
    if (!args.reader.json) {
        printError("write-contact", fmt::format("{} ({})", describe(status), caseName(status)));
    }
    return kExitFailed;
}

}  // namespace

void addReaderCommands(CLI::App& app, CommandContext& ctx) {
    // Each command gets its own argument struct, held by its callback.
    auto scanArgs = std::make_shared<ReaderArgs>();
    auto* scan = app.add_subcommand(
        "scan", "Read one tag and the owner contact stored on it; exit 1 when no tag is read");
    addReaderOptions(*scan, *scanArgs, /*json=*/true);
    scan->callback([scanArgs, &ctx] { ctx.exitCode = runScan(*scanArgs); });

    auto infoArgs = std::make_shared<ReaderArgs>();
    auto* info = app.add_subcommand("info", "Show the reader's version and battery level");
    addReaderOptions(*info, *infoArgs, /*json=*/true);
    info->callback([infoArgs, &ctx] { ctx.exitCode = runInfo(*infoArgs); });

    auto writeArgs = std::make_shared<WriteArgs>();
    auto* write = app.add_subcommand(
        "write-contact",
        "Write an owner contact to the tag in the reader's field, after checking that it is "
        "the tag named; exit 0 only on success");
    // The tag, phone and email are checked at parse time, so a malformed value is rejected before
    // any connection is tried.
    write->add_option("--tag", writeArgs->tag, "The tag's identifier, e.g. \"999 000000012345\"")
        ->required()
        ->check(tagIdValidator());
    write->add_option("--phone", writeArgs->phone, "Telephone number, e.g. \"+44 7946 0001\"")
        ->required()
        ->check(phoneValidator());
    write->add_option("--email", writeArgs->email, "E-mail address (up to 25 characters)")
        ->required()
        ->check(emailValidator());
    addReaderOptions(*write, writeArgs->reader, /*json=*/true);
    write->callback([writeArgs, &ctx] { ctx.exitCode = runWriteContact(*writeArgs); });

    // Watch is registered here because main maps the word "watch" to this function together with
    // scan, info and write-contact.
    addWatchCommand(app, ctx);
}

}  // namespace orvex::cli
