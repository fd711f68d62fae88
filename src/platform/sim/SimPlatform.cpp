// SPDX-License-Identifier: Apache-2.0
#include "orvex/sim/SimPlatform.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include "platform/sim/SimCore.hpp"

namespace orvex::sim {

namespace {

// Runs `f(core, peripheral)` on the loop for the peripheral of the last connect(), if any.
template <class F>
void onCurrentPeripheral(const std::shared_ptr<SimCore>& core, F f) {
    // The peripheral is resolved when the job runs, not when it is posted. A connect() made in
    // between therefore decides which peripheral receives the job.
    core->loop.post([weak = std::weak_ptr(core), f = std::move(f)] {
        auto core = weak.lock();
        if (!core) return;
        if (auto p = core->currentPeripheral()) f(*core, p);
    });
}

}  // namespace

SimPlatform::SimPlatform(Clock clock) : core_(std::make_shared<SimCore>(clock)) {}

// Destroying the platform shuts the core down, just as shutdown() does.
SimPlatform::~SimPlatform() {
    shutdown();
}

// --- platform::Platform

std::shared_ptr<platform::CentralManager> SimPlatform::createCentralManager(
    std::weak_ptr<platform::CentralManagerDelegate> delegate) {
    // The central is registered at once. Its first state arrives on the loop and is read when that
    // job runs, so a setAdapterState() made before then is what the central sees.
    core_->observe([](SimObserver& o) { o.onCentralCreate(); });
    auto central = std::make_shared<SimCentral>(core_, std::move(delegate));
    {
        std::lock_guard lock(core_->m);
        core_->centrals.push_back(central);
    }
    core_->loop.post([weakCore = std::weak_ptr(core_), weak = std::weak_ptr(central)] {
        auto core = weakCore.lock();
        auto central = weak.lock();
        if (!core || !central) return;
        ManagerState state;
        {
            std::lock_guard lock(core->m);
            state = core->adapter;
        }
        central->deliverState(state);
    });
    return central;
}

// Both executors are the same loop, so link work and main-side callbacks share one queue.
platform::Executor& SimPlatform::linkQueue() {
    return core_->loop;
}

platform::Executor& SimPlatform::mainExecutor() {
    return core_->loop;
}

std::shared_ptr<platform::Timer> SimPlatform::scheduleTimer(double seconds, bool repeats,
                                                            std::function<void()> action) {
    return core_->loop.schedule(seconds, repeats, std::move(action));
}

double SimPlatform::now() const {
    return core_->loop.now();
}

// Returns a copy of the stored image, or nullopt when none has been set.
std::optional<Bytes> SimPlatform::microAppImage() {
    std::lock_guard lock(core_->m);
    return core_->image;
}

// --- run loop

Clock SimPlatform::clock() const {
    return core_->loop.clock();
}

void SimPlatform::runUntilIdle() {
    core_->loop.runUntilIdle();
}

void SimPlatform::advance(double seconds) {
    core_->loop.advance(seconds);
}

void SimPlatform::sync(std::function<void()> block) {
    if (!block) block = [] {};
    // On the loop the block runs inline, because waiting for a job queued behind the current one
    // could never end.
    if (core_->loop.onLoop()) {
        block();
        return;
    }
    // With virtual time the loop is drained on the calling thread. This also runs every other job
    // that is due.
    if (clock() == Clock::virtualTime) {
        core_->loop.post(std::move(block));
        runUntilIdle();
        return;
    }
    // A block dropped by shutdown() breaks the promise, which ends the wait as well.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    core_->loop.post([done, block = std::move(block)]() mutable {
        block();
        done->set_value();
    });
    // The posted job becomes the only owner of the promise. If shutdown drops the job unrun, the
    // promise is destroyed, its future becomes ready with a broken-promise error, and wait()
    // returns.
    done.reset();
    finished.wait();
}

void SimPlatform::shutdown() {
    core_->shutdown();
}

// --- driver

void SimPlatform::setObserver(std::shared_ptr<SimObserver> observer) {
    std::lock_guard lock(core_->m);
    core_->observer_ = std::move(observer);
}

// The state is stored at once, so adapterState() reflects it before the loop reports it to the
// centrals.
void SimPlatform::setAdapterState(ManagerState state) {
    {
        std::lock_guard lock(core_->m);
        core_->adapter = state;
    }
    core_->loop.post([weak = std::weak_ptr(core_), state] {
        if (auto core = weak.lock()) core->reportAdapterState(state);
    });
}

ManagerState SimPlatform::adapterState() const {
    std::lock_guard lock(core_->m);
    return core_->adapter;
}

// The peripheral has no device, an empty layout and default timing. The driver answers its
// requests through completeConnect(), reportServices() and the related calls.
std::shared_ptr<platform::Peripheral> SimPlatform::addPeripheral(std::optional<std::string> name,
                                                                 bool advertises,
                                                                 std::string address) {
    std::lock_guard lock(core_->m);
    address = core_->addressLocked(address, name);
    auto p = std::make_shared<SimPeripheral>(core_, std::move(name), advertises, nullptr,
                                             GattLayout{}, DeviceTiming{}, std::move(address));
    core_->peripherals.push_back(p);
    return p;
}

std::shared_ptr<platform::Peripheral> SimPlatform::addDevicePeripheral(
    std::optional<std::string> name, GattLayout layout, std::shared_ptr<SimDevice> device,
    DeviceTiming timing, std::string address) {
    // Without a device, the peripheral is added as a plain one that does not advertise.
    if (!device) return addPeripheral(std::move(name), false, std::move(address));
    std::shared_ptr<SimPeripheral> p;
    {
        std::lock_guard lock(core_->m);
        address = core_->addressLocked(address, name);
        p = std::make_shared<SimPeripheral>(core_, std::move(name), true, device,
                                            std::move(layout), timing, std::move(address));
    }
    // attached() runs with core->m released, and before the peripheral joins the peripherals list.
    device->attached(std::make_shared<DeviceContext>(core_, p));
    {
        std::lock_guard lock(core_->m);
        core_->peripherals.push_back(p);
    }
    // A scan already under way discovers the newcomer.
    core_->loop.post([weakCore = std::weak_ptr(core_), weak = std::weak_ptr(p)] {
        auto core = weakCore.lock();
        auto p = weak.lock();
        if (!core || !p) return;
        for (const auto& c : core->liveCentrals()) {
            bool scanning;
            {
                std::lock_guard lock(core->m);
                scanning = c->scanning;
            }
            if (scanning) c->scheduleAdvertisement(p);
        }
    });
    return p;
}

// Peripherals of other platforms are ignored. Every live central gets the discovery, whether or
// not it is scanning.
void SimPlatform::discover(const std::shared_ptr<platform::Peripheral>& peripheral) {
    auto p = std::dynamic_pointer_cast<SimPeripheral>(peripheral);
    if (!p) return;
    core_->loop.post([weakCore = std::weak_ptr(core_), p] {
        auto core = weakCore.lock();
        if (!core) return;
        for (const auto& c : core->liveCentrals()) c->deliverDiscovery(p, false);
    });
}

bool SimPlatform::isScanning() const {
    // Returns true as soon as any live central reports that it is scanning.
    for (const auto& c : core_->liveCentrals()) {
        if (c->isScanning()) return true;
    }
    return false;
}

void SimPlatform::completeConnect(bool ok) {
    // Unlike completeDeviceConnect, this sets the outcome without checking the attempt, the
    // advertising flag or the adapter state.
    onCurrentPeripheral(core_, [ok](SimCore& core, const std::shared_ptr<SimPeripheral>& p) {
        std::shared_ptr<SimCentral> central;
        {
            std::lock_guard lock(core.m);
            p->connection =
                ok ? SimPeripheral::Connection::connected : SimPeripheral::Connection::disconnected;
            central = p->central.lock();
        }
        if (ok && p->device) p->device->onConnect();
        if (central) central->deliverConnect(p, ok);
    });
}

void SimPlatform::reportServices(std::optional<std::vector<Uuid>> services, bool error) {
    // An error always comes with an empty list rather than nullopt.
    if (error) services = std::vector<Uuid>{};
    onCurrentPeripheral(core_, [services = std::move(services), error](
                                   SimCore&, const std::shared_ptr<SimPeripheral>& p) {
        p->deliverServices(services, error);
    });
}

void SimPlatform::reportCharacteristics(const Uuid& service,
                                        std::optional<std::vector<Uuid>> characteristics,
                                        bool error) {
    if (error) characteristics = std::vector<Uuid>{};
    onCurrentPeripheral(core_, [service, characteristics = std::move(characteristics), error](
                                   SimCore&, const std::shared_ptr<SimPeripheral>& p) {
        p->deliverCharacteristics(service, characteristics, error);
    });
}

void SimPlatform::notify(const Bytes& value) {
    // Copies the value and forwards it to the overload that takes it by rvalue.
    notify(Bytes(value));
}

void SimPlatform::notify(Bytes&& value) {
    // The value goes to the characteristic most recently subscribed through setNotifyValue(true),
    // without checking the connection or the subscription set. If there is none, nothing is
    // delivered.
    onCurrentPeripheral(core_, [value = std::move(value)](SimCore& core,
                                                          const std::shared_ptr<SimPeripheral>& p) {
        std::shared_ptr<SimGattCharacteristic> c;
        {
            std::lock_guard lock(core.m);
            c = p->lastNotifyOn;
        }
        if (c) p->deliverValue(c, value);
    });
}

void SimPlatform::notify(const Uuid& characteristic, const Bytes& value) {
    notify(characteristic, Bytes(value));
}

void SimPlatform::notify(const Uuid& characteristic, Bytes&& value) {
    // The value is delivered whether or not the characteristic is subscribed, and an object is
    // made for the characteristic if needed.
    onCurrentPeripheral(core_, [characteristic, value = std::move(value)](
                                   SimCore& core, const std::shared_ptr<SimPeripheral>& p) {
        std::shared_ptr<SimGattCharacteristic> c;
        {
            std::lock_guard lock(core.m);
            c = p->anyCharacteristicLocked(characteristic);
        }
        p->deliverValue(c, value);
    });
}

void SimPlatform::reportDisconnected() {
    onCurrentPeripheral(core_, [](SimCore& core, const std::shared_ptr<SimPeripheral>& p) {
        core.endConnection(p, true);
    });
}

void SimPlatform::setMicroAppImage(std::optional<Bytes> image) {
    std::lock_guard lock(core_->m);
    core_->image = std::move(image);
}

void SimPlatform::setMaximumWriteLength(std::size_t length) {
    std::lock_guard lock(core_->m);
    // A length of 0 is raised to 1, and larger values are kept.
    core_->maximumWriteLength = std::max<std::size_t>(1, length);
}

void SimPlatform::setReadyToSendWriteWithoutResponse(bool ready) {
    {
        std::lock_guard lock(core_->m);
        // Setting the same value again changes nothing, so readiness is never announced twice in a
        // row.
        if (core_->writeWithoutResponseReady == ready) return;
        core_->writeWithoutResponseReady = ready;
    }
    // Only a change to ready notifies the current peripheral's delegate.
    if (!ready) return;
    onCurrentPeripheral(core_, [](SimCore&, const std::shared_ptr<SimPeripheral>& p) {
        p->deliverReadyToWrite();
    });
}

bool SimPlatform::canSendWriteWithoutResponse() const {
    std::lock_guard lock(core_->m);
    return core_->writeWithoutResponseReady;
}

}  // namespace orvex::sim
