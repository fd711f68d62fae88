// SPDX-License-Identifier: Apache-2.0
// orvex demo: a whole session with the simulated reader, no hardware needed.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Commands.hpp"
#include "DemoSteps.hpp"
#include "ReaderOptions.hpp"
#include "Relaunch.hpp"
#include "Session.hpp"
#include "Terminal.hpp"

namespace orvex::cli {

namespace {

// Slices of the demo's micro-app image (80 bytes each, about 5 KiB in all).
constexpr long kImageSlices = 64;

// This is both the default for --parts and the whitelist its IsMember check uses; pickParts
// matches the same spellings, so renaming one means renaming both.
const std::vector<std::string> kPartNames{"update", "battery", "scan",
                                          "write",  "trigger", "export"};

struct DemoArgs {
    // Filled by addSimKnobs; the same values configure the simulated reader and the title line.
    SimKnobs knobs;
    // By default every part runs.
    std::vector<std::string> parts = kPartNames;
    // Just longer than the link's own 21-second scan and contact timers, so that a lost
    // answer shows as the link reports it.
    double timeout = 25.0;
};

// Each flag is true when its name appears anywhere in the list, so order and duplicates have no
// effect; for example, "export,scan,scan" sets only scan and exportTable.
DemoParts pickParts(const std::vector<std::string>& names) {
    auto has = [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    DemoParts parts;
    parts.update = has("update");
    parts.battery = has("battery");
    parts.scan = has("scan");
    parts.write = has("write");
    parts.trigger = has("trigger");
    parts.exportTable = has("export");
    return parts;
}

SessionOptions demoSession(const DemoArgs& args, const DemoParts& parts) {
    SessionOptions options;
    options.sim = true;
    options.timeout = args.timeout;
    SimSetup& setup = options.simSetup;
    applySimKnobs(args.knobs, setup.reader);
    // The simulated reader reports its micro-app as out of date only when "update" was chosen,
    // which is what makes an update happen during connection.
    setup.reader.microAppCurrent = !parts.update;
    // 64 slices of 80 bytes give a 5120-byte image.
    setup.microAppImage = demoMicroAppImage(kImageSlices);
    setup.nearbyDevices = true;
    // The reader shows up after the devices around it and answers like a real one would.
    setup.timing.advertiseDelay = 0.6;
    setup.timing.connectDelay = 0.25;
    setup.timing.discoveryDelay = 0.1;
    return options;
}

int runDemo(const DemoArgs& args) {
    // Handlers go in before anything slow, so an interrupt during any step is seen by
    // interruptRequested at the end.
    installInterruptHandlers();
    const auto started = std::chrono::steady_clock::now();
    const DemoParts parts = pickParts(args.parts);
    Terminal term;

    std::string error;
    // A session that cannot open counts as a usage error, not a failed step.
    auto session = Session::open(demoSession(args, parts), error);
    if (!session) {
        printError("demo", error);
        return kExitUsage;
    }
    // For example, delay 0.05 and faultRate 0.1 give "answers in 50 ms · … · 10% of answers
    // disturbed"; a zero fault rate adds nothing.
    term.title("Orvex demo",
               fmt::format("simulated reader {} · answers in {:g} ms · {}-byte notifications{}",
                           args.knobs.name, args.knobs.delay * 1000, args.knobs.notificationSize,
                           args.knobs.faultRate > 0 ? fmt::format(" · {:g}% of answers disturbed",
                                                                  args.knobs.faultRate * 100)
                                                    : std::string()));

    DemoSteps steps(*session, term, parts);
    // When connect fails, no chosen step runs, but the closing pause and disconnect below still
    // happen unless the link was lost.
    bool allGood = steps.connect();
    if (allGood) {
        using Step = bool (DemoSteps::*)();
        // The steps run in this fixed order whatever order --parts lists them in; update and
        // battery are not here and are handled by DemoSteps from the parts given to its
        // constructor.
        const std::pair<bool, Step> chosen[] = {
            {parts.scan, &DemoSteps::scan},
            {parts.write, &DemoSteps::writeContact},
            {parts.trigger, &DemoSteps::trigger},
            {parts.exportTable, &DemoSteps::exportReadings},
        };
        for (const auto& [wanted, step] : chosen) {
            if (!wanted) continue;
            steps.pause();
            // The step is called before `&& allGood`, so every chosen step still runs after an
            // earlier failure; swapping the operands would skip the rest.
            allGood = (steps.*step)() && allGood;
            // Once the link is gone, later steps could only fail the same way, so the loop stops.
            if (steps.linkLost()) break;
        }
    }
    // A failed micro-app update fails the run even when every listed step succeeded.
    allGood = allGood && !steps.updateFailed();
    if (!steps.linkLost()) {
        steps.pause();
        steps.disconnect();
    }
    // Closing the session before reading the clock puts teardown inside the reported time.
    session.reset();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // An interrupt overrides the summary and its exit code, whatever the steps returned.
    if (interruptRequested()) {
        term.line(term.fancy() ? "\n  Interrupted.\n" : "Interrupted.");
        return kExitInterrupted;
    }
    const std::string summary =
        allGood ? fmt::format("Done in {:.1f} s.", seconds)
                : fmt::format("Finished in {:.1f} s, with failed steps.", seconds);
    if (term.fancy()) {
        term.line(fmt::format("\n  {}\n  {}\n", allGood ? term.green(summary) : term.red(summary),
                              term.dim(fmt::format("Next: {0} watch --sim, {0} scan --sim "
                                                   "--json, {0} --help",
                                                   programAsRun()))));
    } else {
        term.line(summary);
    }
    // The run exits 0 only when connection, every chosen step and any update all succeeded.
    return allGood ? 0 : kExitFailed;
}

}  // namespace

void addDemoCommand(CLI::App& app, CommandContext& ctx) {
    auto args = std::make_shared<DemoArgs>();
    auto* demo = app.add_subcommand(
        "demo",
        "Run a whole session with a simulated reader (no hardware needed): discovery, "
        "connection, micro-app update, battery, readings, a contact write, export");
    // Commas split the value, so "--parts scan,export" gives two names; unknown names are rejected
    // at parse time, and the default list is shown in the help.
    demo->add_option("--parts", args->parts,
                     "Parts to show, comma-separated (discovery, connection and disconnection "
                     "always run)")
        ->delimiter(',')
        ->check(CLI::IsMember(kPartNames))
        ->capture_default_str();
    // The value is limited to between 0.1 and 3600 seconds.
    demo->add_option("--timeout", args->timeout, "Longest wait, in seconds, for each step")
        ->check(numberFrom(0.1, 3600))
        ->capture_default_str();
    addSimKnobs(*demo, args->knobs);
    demo->callback([args, &ctx] { ctx.exitCode = runDemo(*args); });
}

}  // namespace orvex::cli
