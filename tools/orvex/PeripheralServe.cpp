// SPDX-License-Identifier: Apache-2.0
// `orvex peripheral` serving: the simulated reader behind a real GATT server on a BlueZ
// adapter (orvex::bluez::servePeripheral, on its own thread), driven from the terminal or by
// signals on this one. Part of the tool with the BlueZ backend.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvex/bluez/Peripheral.hpp>

#include "Commands.hpp"
#include "PeripheralServe.hpp"

namespace orvex::cli {

namespace {

// Printed whenever the first word of a line is not a known command.
constexpr const char* kCommands =
    "commands: trigger [text] | export | tag <n>|none | away | back | disconnect | status | quit";

// Starts from the simulator's defaults, applies the shared knobs, and then lets the peripheral
// arguments override them. Any layout other than "serial16" selects the uart service.
sim::SimReaderConfig readerConfig(const PeripheralArgs& args) {
    sim::SimReaderConfig config;
    applySimKnobs(args.knobs, config);
    config.service = args.layout == "serial16" ? sim::SimService::serial16 : sim::SimService::uart;
    config.batteryRaw = static_cast<std::uint8_t>(args.battery);
    config.version = args.version;
    config.microAppCurrent = !args.staleMicroApp;
    // The contact and writability settings apply to every configured tag, not only the one in the
    // field.
    for (auto& tag : config.tags) {
        if (args.noContact) tag.contact.reset();
        tag.writable = !args.readOnlyTag;
    }
    if (args.noTag) config.tagInField.reset();
    // Stored readings cycle through the default list, and each full pass adds 1 to nationalNumber
    // so repeated entries differ. For example, with 3 defaults and 7 readings, reading 4 is
    // defaults[1] plus 1 and reading 6 is defaults[0] plus 2. A count of 0 leaves the list empty.
    const auto defaults = sim::SimReaderConfig::defaultStoredReadings();
    config.storedReadings.clear();
    for (std::size_t i = 0; i < args.storedReadings; ++i) {
        auto reading = defaults[i % defaults.size()];
        reading.nationalNumber += i / defaults.size();
        config.storedReadings.push_back(reading);
    }
    config.faults.ignorePings = args.ignorePings;
    // The disconnect points are set only when nonzero, so zero keeps whatever the default
    // configuration holds.
    if (args.disconnectAtFrame) config.faults.disconnectAtFrame = args.disconnectAtFrame;
    if (args.disconnectAtSlice) config.faults.disconnectAtSlice = args.disconnectAtSlice;
    config.faults.disconnectOnContactWrite = args.disconnectOnContactWrite;
    config.faults.randomStart = args.randomStart;
    return config;
}

// Flushes after every line so output appears at once even when stdout is a pipe rather than a
// terminal.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One line typed at the reader's terminal; false when it asks to end.
bool act(bluez::ServedPeripheral& peripheral, const std::string& line) {
    // Only the first two whitespace-separated words are read, and extra words are ignored. A blank
    // line leaves verb empty and does nothing.
    std::istringstream words(line);
    std::string verb, argument;
    words >> verb >> argument;
    if (verb.empty()) return true;
    if (verb == "trigger") {
        // Any argument other than "text", including none at all, selects the packed format.
        const auto format =
            argument == "text" ? sim::SimReadingFormat::text : sim::SimReadingFormat::packed;
        peripheral.withReader([&](sim::SimReader& reader) { reader.triggerReading(format); });
        say("trigger reading");
    } else if (verb == "export") {
        std::size_t stored = 0;
        peripheral.withReader([&](sim::SimReader& reader) {
            reader.exportReadings();
            stored = reader.config().storedReadings.size();
        });
        say(fmt::format("export of {} readings", stored));
    } else if (verb == "tag") {
        if (argument == "none") {
            peripheral.withReader(
                [](sim::SimReader& reader) { reader.setTagInField(std::nullopt); });
            say("no tag in the field");
        } else {
            const auto index = std::strtoul(argument.c_str(), nullptr, 10);
            std::size_t count = 0;
            // The tag count is read inside the same withReader call that changes the tag, so the
            // bounds check and the change see the same configuration.
            peripheral.withReader([&](sim::SimReader& reader) {
                count = reader.config().tags.size();
                if (!argument.empty() && index < count) reader.setTagInField(index);
            });
            // A missing or out-of-range number only prints the valid range; serving continues.
            if (argument.empty() || index >= count) {
                say(fmt::format("tag: give none or a number below {}", count));
                return true;
            }
            say(fmt::format("tag {} in the field", index));
        }
    } else if (verb == "away") {
        peripheral.goAway();
        say("out of range");
    } else if (verb == "back") {
        peripheral.comeBack();
        say("in range");
    } else if (verb == "disconnect") {
        peripheral.disconnect();
    } else if (verb == "status") {
        // Connection state is read outside withReader; the reader's counters are read inside it.
        const bool connected = peripheral.isConnected();
        std::string counters;
        peripheral.withReader([&](sim::SimReader& reader) {
            counters = fmt::format(
                "{} frames received, {} messages sent, micro app {}, {} "
                "readings stored",
                reader.framesReceived(), reader.messagesSent(),
                reader.microAppCurrent() ? "current" : "stale",
                reader.config().storedReadings.size());
        });
        say(fmt::format("{}; {}", connected ? "connected" : "not connected", counters));
    } else if (verb == "quit") {
        // Only "quit" returns false. Every other line, including an unknown one, keeps serving.
        return false;
    } else {
        say(kCommands);
    }
    return true;
}

}  // namespace

int servePeripheral(const PeripheralArgs& args) {
    // Signals arrive as readable data on one descriptor. Blocked before the serving thread
    // starts, so that it inherits the mask and none is delivered there.
    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    // Non-blocking, so the drain loop below reads every queued signal and stops as soon as none
    // remain.
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    // Readable once serving has ended by itself (the bus went away).
    const int endedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    bluez::PeripheralOptions options;
    options.adapter = args.adapter;
    options.reader = readerConfig(args);
    options.writeWithoutResponse = !args.noWriteWithoutResponse;
    options.log = say;
    // May run on the serving thread. Writing 1 to the eventfd makes it readable, which wakes the
    // poll below.
    options.ended = [endedFd](const std::string&) {
        std::uint64_t one = 1;
        (void)!::write(endedFd, &one, sizeof one);
    };
    std::string error;
    // Null on failure, with the reason left in error.
    auto peripheral = bluez::servePeripheral(options, &error);
    if (!peripheral) {
        // Bluetooth cannot be used here (no bus, no BlueZ, no such adapter, not allowed to
        // register): exit status 2, as for every command.
        printError("peripheral", error);
        ::close(signals);
        ::close(endedFd);
        return kExitUsage;
    }
    say(fmt::format("ready: {} advertising on {} ({} layout)", options.reader.name, args.adapter,
                    args.layout));

    bool serving = true;
    bool endedByItself = false;
    // No terminal (or it closed): signals still act, serving goes on.
    bool terminal = true;
    std::string pending;
    while (serving) {
        // The order fixes the indices: 0 is endedFd, 1 is signals, and 2 is stdin only while
        // terminal is true. The list is rebuilt on each pass, so stdin drops out once it has
        // closed.
        std::vector<pollfd> fds{{endedFd, POLLIN, 0}, {signals, POLLIN, 0}};
        if (terminal) fds.push_back({STDIN_FILENO, POLLIN, 0});
        // Waits with no timeout. EINTR retries; any other poll error leaves the loop and goes
        // through the normal stop, returning 0.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Checked first, so when serving has ended by itself, signals or input arriving in the
        // same pass are not processed.
        if (fds[0].revents & POLLIN) {
            endedByItself = true;
            break;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            while (::read(signals, &info, sizeof info) == sizeof info) {
                // SIGUSR1 acts like typing "trigger" (packed format) and SIGUSR2 like "export".
                // SIGINT and SIGTERM end serving, but the remaining queued signals are still
                // drained.
                if (info.ssi_signo == SIGUSR1) {
                    act(*peripheral, "trigger");
                } else if (info.ssi_signo == SIGUSR2) {
                    act(*peripheral, "export");
                } else {
                    serving = false;
                }
            }
        }
        if (terminal && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            // Reads at most 256 bytes at a time; an incomplete line stays in pending until its
            // newline arrives.
            const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input or a read error stops watching stdin, but serving continues on signals
            // alone.
            if (n <= 0) {
                terminal = false;
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            // Runs each complete line in order. After "quit", the loop condition stops further
            // lines from running, and the remaining text is left in pending.
            for (auto end = pending.find('\n'); serving && end != std::string::npos;
                 end = pending.find('\n')) {
                serving = act(*peripheral, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
    // Stop runs on every way out of the loop, and the descriptors are closed only after it.
    peripheral->stop();
    say("unregistered");
    ::close(signals);
    ::close(endedFd);
    if (endedByItself) {
        // Uses the reason the peripheral recorded, or a fixed text if it recorded none.
        printError("peripheral", peripheral->ended().value_or("serving ended"));
        return kExitFailed;
    }
    return 0;
}

}  // namespace orvex::cli
