// SPDX-License-Identifier: Apache-2.0
#include "platform/bluez/SharedBus.hpp"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/bluez/SdbusBus.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail::bluez {

// Shares one bus connection among several centrals. open makes the bus thread post each event to
// the link queue, where deliver first updates the discovery state and then hands the event to
// every registered listener. call wraps each completion so its outcome, and the log line for a
// failure, both land on the link queue. Discovery is counted by caller id: the first want sends
// the LE filter and StartDiscovery, later wants join or wait for that reply, and the last drop
// sends StopDiscovery. A round counter makes a reply to an abandoned start be ignored, and bus
// events showing the adapter or daemon gone reset discovery without a stop call.
std::shared_ptr<SharedBus> SharedBus::open(std::shared_ptr<TaskLoop> queue,
                                           const BluezOptions& options) {
    auto bus = std::make_shared<SharedBus>(std::move(queue), options.callTimeout);
    // The bus thread hands each event to the link queue once; the fan-out happens there.
    auto sink = [queue = bus->queue_.get(), weak = bus->weak_from_this()](BusEvent event) {
        queue->post([weak, event = std::move(event)] {
            if (auto self = weak.lock()) self->deliver(event);
        });
    };
    // bus_ stays empty until this assignment, so nothing may use bus() during open; if connecting
    // throws, the half-built SharedBus is released and the exception propagates.
    bus->bus_ = options.connectBus ? options.connectBus(std::move(sink))
                                   : SdbusBus::open(options.busAddress, std::move(sink));
    return bus;
}

SharedBus::SharedBus(std::shared_ptr<TaskLoop> queue, std::chrono::milliseconds callTimeout)
    : queue_(std::move(queue)), callTimeout_(callTimeout) {}

SharedBus::~SharedBus() {
    bus_.reset();  // stops the bus thread before anything it hands on to goes away
}

unsigned SharedBus::listen(Listener listener) {
    std::lock_guard lock(listenersMutex_);
    // Ids start at 1 and rise by one per listener; the same number is the `who` key for discovery
    // wants.
    const unsigned id = ++nextListener_;
    listeners_.emplace(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

void SharedBus::unlisten(unsigned id) {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
}

void SharedBus::deliver(const BusEvent& event) {
    noteDiscoveryEnd(event);
    // Listeners are copied under the lock and called without it, so a listener may call listen or
    // unlisten from its own callback without deadlocking, and one removed meanwhile still gets
    // this event.
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
        std::lock_guard lock(listenersMutex_);
        listeners.reserve(listeners_.size());
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    // One central failing on an event must not keep it from the others.
    for (const auto& listener : listeners) {
        try {
            (*listener)(event);
        } catch (const std::exception& e) {
            log(LogLevel::error, "a BlueZ central failed on a bus event: {}", e.what());
        } catch (...) {
            logText(LogLevel::error, "a BlueZ central failed on a bus event");
        }
    }
}

void SharedBus::call(const std::string& path, const std::string& interface,
                     const std::string& method, std::chrono::milliseconds timeout,
                     Outcome done) {
    auto* queue = queue_.get();
    auto handler = [queue, done = std::move(done), path, interface, method](
                       const CallError* error) {
        // The error pointer is valid only during this handler, so it is copied before posting to
        // the queue.
        std::optional<CallError> err;
        if (error) err = *error;
        queue->post([done, err, path, interface, method] {
            // Logged on the link queue, where no lock of the backend is held.
            if (err) {
                log(LogLevel::error, "BlueZ {}.{} on {} failed: {}: {}", interface, method, path,
                    err->name, err->message);
            }
            // done may be empty, as in dropDiscovery's StopDiscovery call.
            if (done) done(err ? &*err : nullptr);
        });
    };
    bus_->call(path, interface, method, timeout, std::move(handler));
}

// --- Discovery ---------------------------------------------------------------------------

void SharedBus::wantDiscovery(unsigned who, const std::string& adapterPath, Outcome started) {
    // A set, so a repeated want from the same id counts once and one drop releases it.
    discoveryWanted_.insert(who);
    switch (discovery_) {
        case Discovery::running:
            if (started) started(nullptr);
            return;
        case Discovery::starting:
            // A repeated want while starting replaces the earlier callback of that id, which then
            // never runs.
            waitingForStart_[who] = std::move(started);
            return;
        case Discovery::off:
            break;
    }
    discovery_ = Discovery::starting;
    discoveryAdapter_ = adapterPath;
    waitingForStart_[who] = std::move(started);
    // Example: this start gets round 1; if the last want is dropped before the reply, the round
    // becomes 2 and discoveryAnswered(1, ...) returns without touching the state.
    const unsigned round = ++discoveryRound_;
    // The filter goes out before StartDiscovery; its failure is only logged, and the
    // StartDiscovery reply alone decides what the waiting callbacks hear.
    bus_->setLeDiscoveryFilter(adapterPath, callTimeout_, [queue = queue_.get(), adapterPath](
                                                            const CallError* error) {
        if (!error) return;
        queue->post([adapterPath, err = *error] {
            log(LogLevel::error, "BlueZ {}.SetDiscoveryFilter on {} failed: {}: {}", ADAPTER,
                adapterPath, err.name, err.message);
        });
    });
    call(adapterPath, ADAPTER, "StartDiscovery", callTimeout_,
         [weak = weak_from_this(), round](const CallError* error) {
             if (auto self = weak.lock()) self->discoveryAnswered(round, error);
         });
}

void SharedBus::discoveryAnswered(unsigned round, const CallError* error) {
    if (round != discoveryRound_ || discovery_ != Discovery::starting) return;  // stopped meanwhile
    // The waiting callbacks are taken out before any runs, so a callback that calls wantDiscovery
    // or dropDiscovery finds an empty wait map; clear leaves the moved-from map in a known state.
    auto waiting = std::move(waitingForStart_);
    waitingForStart_.clear();
    // InProgress: this client's session already runs.
    if (!error || error->name == "org.bluez.Error.InProgress") {
        discovery_ = Discovery::running;
        for (auto& [who, started] : waiting) {
            if (started) started(nullptr);
        }
        return;
    }
    discovery_ = Discovery::off;
    discoveryWanted_.clear();  // every want was waiting for this answer
    for (auto& [who, started] : waiting) {
        if (started) started(error);
    }
}

void SharedBus::dropDiscovery(unsigned who) {
    waitingForStart_.erase(who);
    // Example: wants {1, 2}; dropping 1 leaves {2} and returns; dropping 2 empties the set and
    // goes on to stop. An id that never wanted discovery returns here too.
    if (!discoveryWanted_.erase(who) || !discoveryWanted_.empty()) return;
    if (discovery_ == Discovery::off) return;
    discovery_ = Discovery::off;
    // Raising the round keeps a StartDiscovery reply still in flight from marking the session
    // running.
    ++discoveryRound_;
    call(discoveryAdapter_, ADAPTER, "StopDiscovery", callTimeout_, nullptr);
}

void SharedBus::endDiscovery() {
    // No StopDiscovery is sent: BlueZ has already ended the session. Waiting callbacks are dropped
    // unrun.
    discovery_ = Discovery::off;
    ++discoveryRound_;
    discoveryWanted_.clear();
    waitingForStart_.clear();
}

void SharedBus::noteDiscoveryEnd(const BusEvent& event) {
    if (discovery_ == Discovery::off) return;
    // BlueZ ends every discovery session with the adapter's power, the adapter or itself.
    // "Discovering" turning false alone ends nothing here: the session is still ours to stop.
    switch (event.kind) {
        case BusEvent::Kind::ownerChanged:
        case BusEvent::Kind::closed:
            endDiscovery();
            break;
        case BusEvent::Kind::interfacesRemoved:
            // Only the removal of the Adapter interface from the adapter discovery runs on counts;
            // other objects or interfaces leave it running.
            if (event.path == discoveryAdapter_ &&
                std::find(event.removed.begin(), event.removed.end(), ADAPTER) !=
                    event.removed.end()) {
                endDiscovery();
            }
            break;
        case BusEvent::Kind::propertiesChanged:
            if (event.path == discoveryAdapter_ && event.interface == ADAPTER &&
                !getBool(event.changed, "Powered").value_or(true)) {
                endDiscovery();
            }
            break;
        case BusEvent::Kind::interfacesAdded:
            break;
    }
}

}  // namespace orvex::detail::bluez
