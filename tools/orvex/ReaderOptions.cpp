// SPDX-License-Identifier: Apache-2.0
#include "ReaderOptions.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "orvex/Contact.hpp"

namespace orvex::cli {

// Returns the created options so the caller can attach constraints to all of them;
// addReaderOptions makes each one need --sim.
std::vector<CLI::Option*> addSimKnobs(CLI::App& command, SimKnobs& knobs) {
    const std::string group = "Simulated reader";
    std::vector<CLI::Option*> options;
    options.push_back(
        command
            .add_option("--sim-name", knobs.name,
                        "Advertised name of the simulated reader (it must hold a reader name "
                        "fragment such as KX-BT4 for the link to pick it)")
            ->group(group)
            ->capture_default_str());
    // Rejects sizes below 6 or above 512 bytes; the check accepts any number in that range,
    // including fractions.
    options.push_back(command
                          .add_option("--notification-size", knobs.notificationSize,
                                      "Largest notification of the simulated reader, in bytes")
                          ->check(numberFrom(6, 512))
                          ->group(group)
                          ->capture_default_str());
    options.push_back(command
                          .add_option("--delay", knobs.delay,
                                      "Seconds the simulated reader takes to answer a command")
                          ->check(numberFrom(0, 5))
                          ->group(group)
                          ->capture_default_str());
    options.push_back(
        command
            .add_option("--fault-rate", knobs.faultRate,
                        "Fraction of the simulated reader's answers that are dropped, doubled or "
                        "preceded by garbage")
            ->check(numberFrom(0, 1))
            ->group(group)
            ->capture_default_str());
    return options;
}

// The single fault rate is split evenly across three fault kinds. For example, 0.3 gives 0.1 each
// to drop, duplicate and garbage.
void applySimKnobs(const SimKnobs& knobs, sim::SimReaderConfig& config) {
    config.name = knobs.name;
    config.notificationSize = knobs.notificationSize;
    config.answerDelay = knobs.delay;
    config.faults.dropRate = knobs.faultRate / 3.0;
    config.faults.duplicateRate = knobs.faultRate / 3.0;
    config.faults.garbageRate = knobs.faultRate / 3.0;
}

// Returns the --sim flag so callers can add further relations to it. --adapter and
// --micro-app-image exclude --sim, every simulated-reader option needs it, and --json exists only
// when json is true.
CLI::Option* addReaderOptions(CLI::App& command, ReaderArgs& args, bool json,
                              bool severalReaders) {
    auto* sim =
        command.add_flag("--sim", args.sim, "Use the simulated reader instead of a real one");
    auto* address = command.add_option(
        "--address", args.addresses,
        severalReaders
            ? "Bluetooth address of a reader to watch, e.g. C4:00:00:00:00:01; repeat it to "
              "watch several readers at once, each line labelled with its reader (default: "
              "the first reader found; see orvex list). With --sim, one simulated reader per "
              "address"
            : "Bluetooth address of the reader, e.g. C4:00:00:00:00:01 (default: the first "
              "reader found; see orvex list). With --sim, the simulated reader's address");
    address->check(addressValidator())->type_name("ADDRESS");
    // For a single-reader command, exactly one address is taken, and giving --address twice is an
    // error instead of keeping the last value.
    if (!severalReaders) address->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    command
        .add_option("--adapter", args.adapter,
                    "Bluetooth adapter of a real reader, e.g. hci0 (default: the first one)")
        ->excludes(sim);
    command
        .add_option("--micro-app-image", args.microAppImage,
                    "Micro-app image file to upload when a real reader asks for an update "
                    "(default: the one built into the library, if any)")
        ->check(CLI::ExistingFile)
        ->excludes(sim);
    command.add_option("--timeout", args.timeout, "Longest wait, in seconds, for each step")
        ->check(numberFrom(0.1, 3600))
        ->capture_default_str();
    if (json) command.add_flag("--json", args.json, "Print JSON instead of text");
    auto knobs = addSimKnobs(command, args.knobs);
    knobs.push_back(
        command.add_flag("--sim-no-tag", args.simNoTag, "No tag in the simulated reader's field")
            ->group("Simulated reader"));
    for (auto* option : knobs) option->needs(sim);
    return sim;
}

SessionOptions sessionOptions(const ReaderArgs& args) {
    SessionOptions options;
    options.sim = args.sim;
    options.adapter = args.adapter;
    // Only the first address reaches the session; with several addresses, the rest are not used
    // here.
    if (!args.addresses.empty()) options.address = args.addresses.front();
    options.recordPath = args.recordPath;
    // Left unset when empty, so the session keeps its own default image.
    if (!args.microAppImage.empty()) options.microAppImage = args.microAppImage;
    options.timeout = args.timeout;
    applySimKnobs(args.knobs, options.simSetup.reader);
    if (args.simNoTag) options.simSetup.reader.tagInField.reset();
    // Only a positive frame number sets a disconnect point; zero or less keeps the configuration's
    // default.
    if (args.simDropAtFrame > 0) options.simSetup.reader.faults.disconnectAtFrame = args.simDropAtFrame;
    options.stayConnected = args.stayConnected;
    return options;
}

// The negated range test also rejects NaN, since every comparison with NaN is false. For example,
// numberFrom(0.1, 3600) rejects "0.05" with "must be a number from 0.1 to 3600" and describes
// itself as "0.1..3600".
CLI::Validator numberFrom(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !(value >= low && value <= high)) {
                return fmt::format("must be a number from {:g} to {:g}", low, high);
            }
            return {};
        },
        fmt::format("{:g}..{:g}", low, high));
}

CLI::Validator addressValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The address must be exactly 17 characters. Every position i with i % 3 == 2 (2, 5,
            // 8, 11, 14) must be a colon, and every other position a hex digit of either case. For
            // example, "C4:00:00:00:00:01" passes.
            bool ok = text.size() == 17;
            for (std::size_t i = 0; ok && i < text.size(); ++i) {
                ok = i % 3 == 2 ? text[i] == ':'
                                : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
            }
            return ok ? "" : "an address looks like C4:00:00:00:00:01 (six hex pairs and colons)";
        },
        "ADDRESS");
}

CLI::Validator tagIdValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The mutable counter i numbers the characters as all_of walks them. Position 3 is
            // skipped there because it was already required to be a space, and every other
            // character must be a digit. For example, "999 000000012345" gives 3 + 1 + 12 = 16
            // characters.
            const bool ok = text.size() == 16 && text[3] == ' ' &&
                            std::all_of(text.begin(), text.end(), [&, i = 0](char c) mutable {
                                return i++ == 3 || std::isdigit(static_cast<unsigned char>(c));
                            });
            return ok ? "" : "a tag looks like \"999 000000012345\" (3 digits, a space, 12 digits)";
        },
        "ID");
}

// The telephone and the e-mail are independent in the record: each is checked beside an
// empty other text, which the record always holds.
CLI::Validator phoneValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // An empty refusal means the value is accepted, and CLI11 reads the resulting empty
            // string as no error.
            return Contact::refusal(text, "").value_or(std::string());
        },
        "PHONE");
}

CLI::Validator emailValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return Contact::refusal("", text).value_or(std::string());
        },
        "EMAIL");
}

void printError(std::string_view command, std::string_view message) {
    // Every message is written to stderr as "orvex: <command>: <message>".
    fmt::print(stderr, "orvex: {}: {}\n", command, message);
}

int failedStep(std::string_view command, std::string_view message) {
    // When an interrupt was requested, any failure is reported as "interrupted" with
    // kExitInterrupted instead of its own message.
    if (interruptRequested()) {
        printError(command, "interrupted");
        return kExitInterrupted;
    }
    printError(command, message);
    return kExitFailed;
}

std::unique_ptr<Session> connectReader(std::string_view command, const ReaderArgs& args,
                                       int& exitCode, const Session::Observer& observe) {
    // The interrupt handlers are installed before the session opens, so an interrupt during
    // connection goes through failedStep.
    installInterruptHandlers();
    std::string error;
    auto session = Session::open(sessionOptions(args), error);
    // Failure to open the session (bad options) is a usage error, while a failed connection goes
    // through failedStep; exitCode is set only on failure.
    if (!session) {
        printError(command, error);
        exitCode = kExitUsage;
        return nullptr;
    }
    error = session->connect(observe);
    if (!error.empty()) {
        exitCode = failedStep(command, error);
        return nullptr;
    }
    return session;
}

}  // namespace orvex::cli
