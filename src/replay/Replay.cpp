// SPDX-License-Identifier: Apache-2.0
#include "orvex/sim/Replay.hpp"

#include <type_traits>
#include <utility>

#include "orvex/ReaderInterface.hpp"
#include "orvex/sim/SimPlatform.hpp"
#include "replay/Format.hpp"
#include "replay/Recorders.hpp"
#include "replay/Script.hpp"
#include "replay/Seam.hpp"

namespace orvex::sim {

// Opaque to hosts: as a member of an exported class it would be exported too.
struct ORVEX_SIM_NO_EXPORT Replay::State {
    State(Sink sink, const LinkPlatform& linkPlatform);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Shared with the observer, the delegate and the writeContact completions, which each hold
    // their own reference to it.
    std::shared_ptr<ReplayOutput> out;
    std::shared_ptr<SimPlatform> platform;
    // Kept here so that "host delegate set" can attach the same recorder again after "host
    // delegate none" removed it.
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<ReaderInterface> link;
    // A line "---" was read: the rest is a scenario's expected output, not run.
    bool ended = false;

    std::optional<std::string> runLine(std::string_view line);
    void run(const script::Event& event);
    void host(script::HostOp op);
};

// Builds the output first, then a simulated platform on virtual time that reports to a recording
// observer. The link is created over linkPlatform(platform) when a wrapper is given, otherwise
// over the platform itself. Running until idle at the end records whatever creation and
// setDelegate queued, before the first script line runs.
Replay::State::State(Sink sink, const LinkPlatform& linkPlatform) {
    out = std::make_shared<ReplayOutput>();
    out->sink = std::move(sink);
    platform = std::make_shared<SimPlatform>(Clock::virtualTime);
    // The observer is attached before the link exists, so platform calls made while the link is
    // created are recorded as well.
    platform->setObserver(std::make_shared<RecordingObserver>(out));
    delegate = std::make_shared<RecordingDelegate>(out);
    link = ReaderInterface::create(linkPlatform ? linkPlatform(platform) : platform);
    link->setDelegate(delegate);
    platform->runUntilIdle();
}

Replay::State::~State() {
    // Whatever the teardown makes happen is not part of the conversation.
    out->closed = true;
    // Releases the link while the platform is still live, and only then shuts the platform down.
    link.reset();
    platform->shutdown();
}

// The public constructor always passes an empty LinkPlatform, so its link talks to the SimPlatform
// directly.
Replay::Replay(Sink out) : state_(std::make_unique<State>(std::move(out), LinkPlatform{})) {}

Replay::~Replay() = default;

SimPlatform& Replay::platform() {
    return *state_->platform;
}

bool Replay::ended() const {
    return state_->ended;
}

std::optional<std::string> Replay::runLine(std::string_view line) {
    return state_->runLine(line);
}

// Parse errors come back as message text instead of propagating. The "---" line only sets ended.
// Later lines passed here are still parsed, so their syntax errors are reported, but they are not
// run.
std::optional<std::string> Replay::State::runLine(std::string_view line) {
    script::Event event;
    try {
        event = script::parseLine(line);
    } catch (const script::ScriptError& e) {
        return std::string(e.what());
    }
    if (std::holds_alternative<script::End>(event)) {
        ended = true;
        return std::nullopt;
    }
    if (!ended) run(event);
    return std::nullopt;
}

// Turns each host operation into the matching link call. Only query writes a line itself, with the
// link's three state flags.
void Replay::State::host(script::HostOp op) {
    using script::HostOp;
    switch (op) {
        case HostOp::initializeBluetooth:
            link->initializeBluetooth();
            break;
        case HostOp::connectToReader:
            link->connectToReader();
            break;
        case HostOp::disconnectFromReader:
            link->disconnectFromReader();
            break;
        case HostOp::scan:
            link->scan();
            break;
        case HostOp::query:
            out->line("query isReady: " + format::boolean(link->isReady()) +
                      ", isConnected: " + format::boolean(link->isConnected()) +
                      ", isScanning: " + format::boolean(link->isScanning()));
            break;
        case HostOp::delegateNone:
            link->setDelegate(nullptr);
            break;
        case HostOp::delegateSet:
            link->setDelegate(delegate);
            break;
        case HostOp::stayConnectedOn:
        case HostOp::stayConnectedOff:
            // Both stayConnected operations share one call, passing whether the operation is the
            // "on" one.
            link->setStayConnected(op == HostOp::stayConnectedOn);
            break;
    }
}

// Dispatches on the event's alternative. Host-side events call the link, and device-side events
// drive the simulated platform. After every event, including a blank line, runUntilIdle drains
// queued work, so all output caused by one line is written before the next line runs.
void Replay::State::run(const script::Event& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, script::Blank>) {
                return;
            } else if constexpr (std::is_same_v<E, script::Host>) {
                host(e.op);
            } else if constexpr (std::is_same_v<E, script::WriteContact>) {
                link->writeContact(e.name, e.phone, e.xpdrId,
                                   [out = out](bool success, OrvexContactStatus status) {
                                       out->line("completion(success: " + format::boolean(success) +
                                                 ", status: " + format::name(status) + ")");
                                   });
            } else if constexpr (std::is_same_v<E, script::Adapter>) {
                platform->setAdapterState(e.state);
            } else if constexpr (std::is_same_v<E, script::Found>) {
                // Adds a peripheral with the given name and address, passing false for the flag,
                // then announces it as discovered.
                platform->discover(platform->addPeripheral(e.name, false, e.address));
            } else if constexpr (std::is_same_v<E, script::Restrict>) {
                if (e.address) {
                    link->setReaderAddress(e.value);
                } else {
                    link->setReaderName(e.value);
                }
            } else if constexpr (std::is_same_v<E, script::End>) {
                return;
            } else if constexpr (std::is_same_v<E, script::Connect>) {
                platform->completeConnect(e.ok);
            } else if constexpr (std::is_same_v<E, script::Services>) {
                platform->reportServices(e.list, e.error);
            } else if constexpr (std::is_same_v<E, script::Characteristics>) {
                platform->reportCharacteristics(e.service, e.list, e.error);
            } else if constexpr (std::is_same_v<E, script::Notify>) {
                if (e.characteristic) {
                    platform->notify(*e.characteristic, e.value);
                } else {
                    platform->notify(e.value);
                }
            } else if constexpr (std::is_same_v<E, script::Disconnected>) {
                platform->reportDisconnected();
            } else if constexpr (std::is_same_v<E, script::Wait>) {
                // Moves the virtual clock forward. Timers that come due fire during the
                // runUntilIdle that follows.
                platform->advance(e.seconds);
            } else if constexpr (std::is_same_v<E, script::Image>) {
                platform->setMicroAppImage(e.bytes);
            }
        },
        event);
    platform->runUntilIdle();
}

std::optional<std::string> runScript(std::istream& script, const Replay::Sink& out) {
    return runScriptOn(script, out, LinkPlatform{});
}

std::optional<std::string> runScriptOn(std::istream& script, const Replay::Sink& out,
                                       const LinkPlatform& linkPlatform) {
    Replay::State replay(out, linkPlatform);
    std::string line;
    for (long number = 1; std::getline(script, line); ++number) {
        // Drops a trailing carriage return, so scripts with CRLF line endings parse the same as LF
        // ones.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tested after reading the next line, so reading stops at the line after "---". The
        // expected output below it is neither parsed nor run.
        if (replay.ended) break;
        if (auto error = replay.runLine(line)) {
            return "line " + std::to_string(number) + ": " + *error;
        }
    }
    return std::nullopt;
}

}  // namespace orvex::sim
