// SPDX-License-Identifier: Apache-2.0
#include "BridgeCommand.hpp"

#include <pthread.h>
#include <signal.h>

#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "Bridge.hpp"
#include "BridgeConfig.hpp"
#include "Log.hpp"

namespace orvex::bridge {

namespace {

// Holds what command-line parsing collected until runBridge runs. The option callbacks share it
// through a shared_ptr.
struct CommandState {
    BridgeConfig config;
    std::string configFile;
    // The flags given, by key, in order (a flag wins over the file).
    std::map<std::string, std::vector<std::string>> flags;
};

// SIGTERM and SIGINT are taken by a thread of their own (blocked everywhere else, before
// any other thread starts), which asks the bridge to stop cleanly.
class SignalWatch {
public:
    // Blocks the signals in the constructing thread. Threads created afterwards inherit the mask,
    // so only the watcher's sigwait takes them. The destructor restores the previous mask.
    SignalWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGUSR1);  // wakes the watcher at the end
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~SignalWatch() {
        finish();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // Ends the watcher; once this returns, it no longer touches the bridge, which may then
    // go (a signal taken just before has finished its stop() by then).
    void finish() {
        if (thread_.joinable()) {
            // SIGUSR1 is in the waited set, so sigwait returns it and the watcher thread ends,
            // letting join finish.
            pthread_kill(thread_.native_handle(), SIGUSR1);
            thread_.join();
        }
    }
    void watch(Bridge& bridge) {
        thread_ = std::thread([this, &bridge] {
            int signal = 0;
            // A second SIGINT or SIGTERM calls stop() again. The posted beginShutdown then returns
            // early, because stopping_ is already set.
            while (sigwait(&set_, &signal) == 0) {
                if (signal == SIGUSR1) return;
                logInfo(fmt::format("{} received: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT"));
                bridge.stop();
            }
        });
    }

private:
    sigset_t set_{};
    sigset_t previous_{};
    std::thread thread_;
};

// Values from the file are replaced key by key by the flags, then applied in configKeys order. For
// example, file lines reader=a and reader=b with --reader c leave only c. Any error returns 2.
int runBridge(CommandState& state) {
    BridgeConfig& config = state.config;
    std::map<std::string, std::vector<std::string>> values;
    if (!state.configFile.empty()) {
        const std::string error = readConfigFile(state.configFile, values);
        if (!error.empty()) {
            logError(error);
            return 2;
        }
    }
    for (const auto& [key, given] : state.flags) values[key] = given;
    for (const auto& key : configKeys()) {
        const auto it = values.find(key.name);
        if (it == values.end()) continue;
        for (const auto& value : it->second) {
            const std::string error = key.apply(config, value);
            if (!error.empty()) {
                logError(fmt::format("{}: {}", key.name, error));
                return 2;
            }
        }
    }
    if (const std::string error = finishConfig(config); !error.empty()) {
        logError(error);
        return 2;
    }
    setLogLevel(config.logLevel);
    // Created before the bridge, so the signal mask is in place before any thread the bridge
    // starts.
    SignalWatch signals;
    Bridge bridge(config);
    signals.watch(bridge);
    const int code = bridge.run();
    // Joins the watcher while the bridge still exists; bridge is declared after signals and is
    // destroyed first.
    signals.finish();
    return code;
}

}  // namespace

// Registers every config key as an option that only records its raw values. Nothing is validated
// until the command's callback runs runBridge.
void addBridgeOptions(CLI::App& app, int& exitCode) {
    auto state = std::make_shared<CommandState>();
    auto* command = &app;
    command->add_option("-c,--config", state->configFile,
                        "Config file of key = value lines (keys as the options below)")
        ->check(CLI::ExistingFile);
    for (const auto& key : configKeys()) {
        const std::string name = "--" + key.name;
        const std::string keyName = key.name;
        // A flag records "true", which flag() then applies as true.
        if (key.isFlag) {
            command->add_flag_callback(
                name, [state, keyName] { state->flags[keyName] = {"true"}; }, key.description);
            continue;
        }
        auto* option = command->add_option_function<std::vector<std::string>>(
            name,
            [state, keyName](const std::vector<std::string>& values) {
                state->flags[keyName] = values;
            },
            key.description);
        option->type_name(key.typeName);
        if (!key.defaultValue.empty()) {
            option->description(key.description + " (default: " + key.defaultValue + ")");
        }
        // Repeatable keys keep every value given; the others keep only the last.
        if (key.repeatable) {
            option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            option->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
    command->callback([state, &exitCode] { exitCode = runBridge(*state); });
}

}  // namespace orvex::bridge
