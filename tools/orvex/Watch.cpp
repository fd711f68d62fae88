// SPDX-License-Identifier: Apache-2.0
// orvex watch: every reading, trigger reading, export record, scanning status and battery
// report, one line each, until SIGINT or SIGTERM.

#include "Watch.hpp"

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Describe.hpp"
#include "ReaderOptions.hpp"
#include "Session.hpp"

namespace orvex::cli {

namespace {

// `triggerEvery` is the number of seconds between readings triggered on the simulated reader,
// where 0 means none. `simExport` asks each simulated reader to export its stored readings once
// connected.
struct WatchArgs {
    ReaderArgs reader;
    double triggerEvery = 3.0;
    bool simExport = false;
};

// The local wall-clock time that starts each text line, e.g. "13:45:07". The buffer holds those
// eight characters and the terminating null.
std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// "2026-12-10T13:45:07.123Z": the UTC time of a JSON line.
std::string isoTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // This is milliseconds since the epoch modulo 1000. For example, a count ending in ...07123
    // gives 123, which is printed as ".123" after the seconds.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return fmt::format("{}.{:03}Z", text, millis);
}

// Writes one line per event in one of two forms. As JSON it writes an object holding the time, the
// reader label if any, and then the event's fields. As text it writes "HH:MM:SS  [label]  text".
// Each line is flushed at once so that a pipe or a watching program sees it without delay.
class Printer {
public:
    // `label`: the reader's address, put on every line when several readers are watched.
    Printer(bool json, std::string label) : json_(json), label_(std::move(label)) {}

    void connected(const std::string& version) {
        emit({{"event", "connected"}, {"version", version}}, fmt::format("connected  {}", version));
    }

    // The reader was lost, or an attempt to connect again failed; the link tries again.
    void lost(const std::string& why) {
        emit({{"event", "disconnected"}, {"reason", why}},
             fmt::format("lost       {}; connecting again", why));
    }

    // Prints what a person or a program watching wants to see of `e`.
    void event(const Event& e) {
        switch (e.kind) {
            case Event::Kind::reading:
                // An FDX-B reading comes again with its contact; that one is printed.
                if (!e.flag) reading("reading", e, {});
                break;
            case Event::Kind::exportRecord:
                reading("export", e, e.code);
                break;
            case Event::Kind::scanning:
                emit({{"event", "scanning"}, {"active", e.flag}},
                     e.flag ? "scanning   started" : "scanning   ended");
                break;
            case Event::Kind::scanFailed:
                emit({{"event", "scanFailed"}},
                     "no reading (no tag in the field)");
                break;
            case Event::Kind::battery:
                emit({{"event", "battery"}, {"level", e.code}},
                     fmt::format("battery    {}%", e.code));
                break;
            case Event::Kind::updateEnded: {
                const auto status = static_cast<OrvexDeviceUpdateStatus>(e.code);
                emit({{"event", "microAppUpdate"}, {"status", describe(status)}},
                     fmt::format("micro app  {}", describe(status)));
                break;
            }
            default:
                break;
        }
    }

private:
    // `number` is given only for export records. For example, record 4 prints as "export     #4 "
    // followed by the reading, because the kind is padded to ten columns so the texts line up.
    void reading(const char* kind, const Event& e, std::optional<long> number) {
        nlohmann::ordered_json out{{"event", kind}};
        if (number) out["number"] = *number;
        // The reading's own fields are merged after "event" and "number", so those two keys come
        // first in the ordered output.
        out.update(readingJson(e.result));
        std::string text = fmt::format("{:<10} ", kind);
        if (number) text += fmt::format("#{} ", *number);
        text += describeReading(e.result);
        if (e.result && e.result->contact) text += "  contact " + describeContact(e.result);
        emit(out, text);
    }

    void emit(const nlohmann::ordered_json& json, const std::string& text) {
        if (json_) {
            // An ordered_json object keeps insertion order, so "time" and "reader" lead every
            // line. update() would overwrite an event field that used either name.
            nlohmann::ordered_json line{{"time", isoTime()}};
            if (!label_.empty()) line["reader"] = label_;
            line.update(json);
            fmt::print("{}\n", line.dump());
        } else if (label_.empty()) {
            fmt::print("{}  {}\n", clockTime(), text);
        } else {
            fmt::print("{}  {}  {}\n", clockTime(), label_, text);
        }
        std::fflush(stdout);
    }

    bool json_;
    std::string label_;
};

// With --stay-connected: the link connects again by itself after a loss. Each loss, each
// failed attempt and each report of an adapter that cannot be used (the link waits for it to
// come back on) is printed and the watch goes on; once the link is set up again (its
// battery answer), "connected" is printed as at the start.
class Reconnections {
public:
    // Holds references to a session and a printer, so both must outlive it.
    Reconnections(Session& session, Printer& printer) : session_(session), printer_(printer) {}

    // Whether `wait` was a loss that the link gets over by itself (printed).
    bool absorbs(const Wait& wait) {
        if (wait.status != WaitStatus::linkLost) return false;
        printer_.lost(session_.explain(wait, "the reader"));
        // From here on, see() watches for the set-up that follows the link's own reconnection.
        away_ = true;
        return true;
    }
    // Sees every other event; prints "connected" when the set-up after a loss ends.
    void see(const Event& e) {
        if (!away_) return;
        // The version arrives before the battery answer, so it is remembered for the "connected"
        // line.
        if (is(e, Event::Kind::version)) version_ = e.text;
        if (is(e, Event::Kind::battery)) {
            away_ = false;
            printer_.connected(version_);
        }
    }

private:
    Session& session_;
    Printer& printer_;
    bool away_ = false;
    std::string version_;
};

// Several readers at once: one link each on one platform, every line labelled.
int watchSeveral(const WatchArgs& args) {
    // Interrupt handlers are installed first so that SIGINT or SIGTERM make the waits below return
    // instead of blocking.
    installInterruptHandlers();
    std::string error;
    auto sessions = Session::openSeveral(sessionOptions(args.reader), args.reader.addresses, error);
    if (sessions.empty()) {
        printError("watch", error);
        // An empty result means the backend could not be used, and this is reported with the usage
        // exit code.
        return kExitUsage;
    }
    std::vector<Printer> printers;
    for (const auto& session : sessions) printers.emplace_back(args.reader.json, session->address());
    std::vector<Reconnections> reconnections;
    // Each Reconnections keeps a reference into `printers`. That vector is complete before these
    // are built and never grows afterwards, so the references stay valid.
    for (std::size_t i = 0; i < sessions.size(); ++i) reconnections.emplace_back(*sessions[i], printers[i]);
    // Readers are connected one after another, and the first one that fails ends the whole watch.
    // Lines from the readers' set-up are printed as each set-up ends.
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        std::string version;
        Printer& printer = printers[i];
        error = sessions[i]->connect([&](const Event& e) {
            if (e.kind == Event::Kind::version) version = e.text;
            if (e.kind == Event::Kind::battery) printer.connected(version);
            if (e.kind == Event::Kind::battery || e.kind == Event::Kind::updateEnded) printer.event(e);
        });
        if (!error.empty()) {
            // An interrupt during connecting is an ordinary end, so it exits with 0.
            return interruptRequested() ? 0
                                        : failedStep("watch", sessions[i]->address() + ": " + error);
        }
        if (const auto& simReader = sessions[i]->simReader(); simReader && args.simExport) {
            simReader->exportReadings();
        }
    }
    // Triggers apply only to simulated readers, which openSeveral() attaches one per session, so
    // simReader() is non-null below.
    const bool triggers = args.reader.sim && args.triggerEvery > 0;
    auto nextTrigger = std::chrono::steady_clock::now();
    bool textFormat = false;
    for (;;) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            // Each reader gets an even share of 50 ms. With 4 readers each wait lasts 12.5 ms, so
            // one round over all of them takes about 50 ms and no reader's events wait long to be
            // printed. The empty match means a wait never ends as matched.
            const auto wait = sessions[i]->waitFor({}, 0.05 / static_cast<double>(sessions.size()),
                                                   [&](const Event& e) {
                                                       reconnections[i].see(e);
                                                       printers[i].event(e);
                                                   });
            if (wait.status == WaitStatus::interrupted || interruptRequested()) return 0;
            // After a loss the link connects again by itself, so this skips to the next reader
            // without ending the watch.
            if (args.reader.stayConnected && reconnections[i].absorbs(wait)) continue;
            if (wait.status == WaitStatus::linkLost) {
                return failedStep("watch",
                                  sessions[i]->address() + ": " + sessions[i]->explain(wait, "the reader"));
            }
        }
        if (triggers && std::chrono::steady_clock::now() >= nextTrigger) {
            // The next trigger time advances from its previous value, not from now, so the rhythm
            // stays steady. The first round triggers at once because it started at the current
            // time.
            nextTrigger += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(args.triggerEvery));
            for (auto& session : sessions) {
                session->simReader()->triggerReading(textFormat ? sim::SimReadingFormat::text
                                                                : sim::SimReadingFormat::packed);
            }
            // Every reader gets the same format in a round, and the two formats alternate from one
            // round to the next.
            textFormat = !textFormat;
        }
    }
}

int runWatch(const WatchArgs& args) {
    // With more than one address the several-readers path is taken. Recording is refused there
    // because a recording covers one reader only.
    if (args.reader.addresses.size() > 1) {
        if (!args.reader.recordPath.empty()) {
            printError("watch", "--record records one reader; give one --address at most");
            return kExitUsage;
        }
        return watchSeveral(args);
    }
    Printer printer(args.reader.json, {});
    std::string version;
    int exitCode = 0;
    // On failure connectReader() has already printed the reason and set `exitCode`.
    auto session = connectReader("watch", args.reader, exitCode, [&](const Event& e) {
        if (e.kind == Event::Kind::version) version = e.text;
        if (e.kind == Event::Kind::battery || e.kind == Event::Kind::updateEnded) {
            if (e.kind == Event::Kind::battery) printer.connected(version);
            printer.event(e);
        }
    });
    // An interrupt during the set-up ends the watch with 0, not with the failure code.
    if (!session) return interruptRequested() ? 0 : exitCode;

    const auto& simReader = session->simReader();
    if (simReader && args.simExport) simReader->exportReadings();
    const bool triggers = simReader && args.triggerEvery > 0;
    bool textFormat = false;
    Reconnections reconnections(*session, printer);
    for (;;) {
        // With triggers, each wait ends by timing out after `triggerEvery` seconds, since nothing
        // matches, and a reading is triggered next. Without triggers, 1.0e7 s is the longest wait
        // deadlineAfter() allows, so the wait in effect lasts until an interrupt or a loss.
        const auto wait = session->waitFor({}, triggers ? args.triggerEvery : 1.0e7,
                                           [&](const Event& e) {
                                               reconnections.see(e);
                                               printer.event(e);
                                           });
        if (wait.status == WaitStatus::interrupted) return 0;
        if (args.reader.stayConnected && reconnections.absorbs(wait)) continue;
        if (wait.status == WaitStatus::linkLost) {
            return failedStep("watch", session->explain(wait, "the reader"));
        }
        // This point is reached only after a timed-out wait.
        if (triggers) {
            // Alternate the two ways a reader sends a trigger reading.
            simReader->triggerReading(textFormat ? sim::SimReadingFormat::text
                                                 : sim::SimReadingFormat::packed);
            textFormat = !textFormat;
        }
    }
}

}  // namespace

void addWatchCommand(CLI::App& app, CommandContext& ctx) {
    // The arguments are held in a shared_ptr so that the variables the options write into, and the
    // callback that reads them, outlive this function.
    auto args = std::make_shared<WatchArgs>();
    auto* watch = app.add_subcommand(
        "watch",
        "Print every reading, export record, scanning status and battery report until "
        "interrupted (Ctrl-C)");
    // The returned --sim option is what the options below depend on through needs().
    auto* sim = addReaderOptions(*watch, args->reader, /*json=*/true, /*severalReaders=*/true);
    watch
        ->add_option("--sim-trigger-every", args->triggerEvery,
                     "Seconds between readings on the simulated reader's trigger (0: none)")
        ->check(numberFrom(0, 3600))
        ->group("Simulated reader")
        ->capture_default_str()
        ->needs(sim);
    watch
        ->add_flag("--sim-export", args->simExport,
                   "Have the simulated reader export its stored readings once connected")
        ->group("Simulated reader")
        ->needs(sim);
    watch->add_flag("--stay-connected", args->reader.stayConnected,
                    "Keep watching when the reader is lost: connect again by itself (after 1 s, "
                    "doubling to 30 s) and print each loss; the first connection must succeed");
    watch
        ->add_option("--sim-drop-at-frame", args->reader.simDropAtFrame,
                     "The simulated reader drops the connection once, when the Nth frame from "
                     "the link arrives (0: never)")
        ->check(numberFrom(0, 1000000))
        ->group("Simulated reader")
        ->needs(sim);
    watch
        ->add_option("--record", args->reader.recordPath,
                     "Record the session to FILE as a replay script (what the reader and the "
                     "adapter did, with the times), for `orvex replay FILE` or a bug report; "
                     "one reader only")
        ->type_name("FILE");
    // Runs after the command line is parsed, and leaves the watch's exit code in the shared
    // context.
    watch->callback([args, &ctx] { ctx.exitCode = runWatch(*args); });
}

}  // namespace orvex::cli
