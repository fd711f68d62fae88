// SPDX-License-Identifier: Apache-2.0
// The recorder: a platform decorator that writes what the wrapped platform delivers to the
// link as a replay script.

#include "orvex/record/Recorder.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace orvex::record {

namespace {

using platform::Bytes;

std::string hex(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (auto b : bytes) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02X}", b);
    }
    return out;
}

// A script text: in double quotes, `"` and `\` escaped, other bytes outside printable
// ASCII as \xHH.
std::string scriptQuoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += fmt::format("\\x{:02X}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string uuids(const std::vector<std::shared_ptr<platform::Service>>& list) {
    std::string out;
    for (const auto& s : list) out += " " + s->uuid().str();
    return out;
}

std::string uuids(const std::vector<std::shared_ptr<platform::Characteristic>>& list) {
    std::string out;
    for (const auto& c : list) out += " " + c->uuid().str();
    return out;
}

std::string stateName(platform::ManagerState state) {
    return std::string(platform::to_string(state));
}

std::optional<Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

class RecordingPeripheral;

// The script being written, its clock, and the link's timers.
//
// Times are whole microseconds of script time: the replay's virtual clock, which starts at 0
// with the recording and moves only by the script's waits. The replay fires the link's timers
// by itself, so the script must put every event on the same side of every firing as it was
// live, and the link must judge time live as it will in the replay:
// - The recorder keeps the link's timers and fires them itself, from one platform timer aimed
//   at the earliest, in the replay's order (by due time, then in the order armed), each at its
//   due time on the script clock. The platform's own order of timers that fall due together,
//   or how late it fires each, then does not matter.
// - A live event is written at its own time since the start, but never before a timer that
//   had fired when it arrived, and never at or after one that had not (its platform timer may
//   fire late, or the event may overtake it in the queue).
// - The recording platform's now() is the script clock at the point of the conversation the
//   link is handling: the time of the event, or the due time of the timer. The link's rules in
//   time (a notification doubled within a few milliseconds, an export record repeated within a
//   second) then decide live exactly as they will in the replay, whatever the live clock said
//   while the event waited in the queue.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(std::shared_ptr<platform::Platform> inner, LineSink sink)
        : inner(std::move(inner)), sink_(std::move(sink)), start_(this->inner->now()) {}
    ~Core() {
        if (driver_) driver_->invalidate();
    }

    // Writes `line` at the present moment (after the wait that leads to it).
    void event(const std::string& line) {
        std::string wait;
        {
            std::lock_guard lock(mutex_);
            wait = advanceLocked();
        }
        if (!wait.empty()) emit(wait);
        emit(line);
    }

    // Writes the wait up to the last timer that fired (at the end of the recording). Nothing
    // after it: the link is gone, and the replay's link must not fire a timer the live one
    // never did.
    void finish() {
        std::string wait;
        {
            std::lock_guard lock(mutex_);
            wait = waitToLocked(nowUs_);
        }
        if (!wait.empty()) emit(wait);
    }

    // The script clock, in the platform's seconds.
    double now() const {
        std::lock_guard lock(mutex_);
        return start_ + static_cast<double>(nowUs_) / 1e6;
    }

    // Link queue.
    std::uint64_t arm(double seconds, bool repeats, std::function<void()> action) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            const double delay = std::min(std::max(0.0, seconds), 1e9);  // as the replay takes it
            auto interval = static_cast<std::int64_t>(std::llround(delay * 1e6));
            if (repeats) interval = std::max(interval, kMinRepeatUs);
            id = ++lastTimer_;
            timers_[id] = Timer{nowUs_ + interval, interval, repeats, ++lastOrder_,
                                std::make_shared<const std::function<void()>>(std::move(action))};
        }
        aimDriver();
        return id;
    }
    // Any thread. The platform timer stays aimed; when it fires it finds this one gone.
    void stop(std::uint64_t id) {
        std::shared_ptr<const std::function<void()>> dropped;  // released outside the lock
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        dropped = std::move(it->second.action);
        timers_.erase(it);
    }

    std::shared_ptr<RecordingPeripheral> wrap(const std::shared_ptr<platform::Peripheral>& p,
                                              const std::shared_ptr<Core>& self);

    const std::shared_ptr<platform::Platform> inner;

private:
    static constexpr std::int64_t kMarginUs = 2;
    // The replay's simulated loop fires a repeating timer at most every 100 us.
    static constexpr std::int64_t kMinRepeatUs = 100;
    struct Timer {
        std::int64_t due;
        std::int64_t interval;
        bool repeats;
        std::uint64_t order;  // ties in due time fire in this order, as in the replay
        std::shared_ptr<const std::function<void()>> action;
    };

    std::int64_t liveUsLocked() const {
        return static_cast<std::int64_t>(std::llround((inner->now() - start_) * 1e6));
    }

    std::map<std::uint64_t, Timer>::iterator earliestLocked() {
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (best == timers_.end() || it->second.due < best->second.due ||
                (it->second.due == best->second.due && it->second.order < best->second.order)) {
                best = it;
            }
        }
        return best;
    }

    // The present moment of an event arriving now, and the wait that leads to it.
    std::string advanceLocked() {
        std::int64_t target = std::max({liveUsLocked(), nowUs_, floorUs_});
        std::int64_t cap = LLONG_MAX;
        for (const auto& [id, t] : timers_) cap = std::min(cap, t.due - kMarginUs);
        if (target > cap) target = std::max(cap, nowUs_);
        nowUs_ = target;
        return waitToLocked(target);
    }

    std::string waitToLocked(std::int64_t target) {
        if (target <= lineUs_) return {};
        const std::int64_t step = target - lineUs_;
        lineUs_ = target;
        return fmt::format("wait {}.{:06}", step / 1000000, step % 1000000);
    }

    // (Re)arms the platform timer for the earliest of the link's timers, unless it is aimed
    // there already. Link queue.
    void aimDriver() {
        std::optional<std::int64_t> due;
        std::int64_t live = 0;
        {
            std::lock_guard lock(mutex_);
            if (auto it = earliestLocked(); it != timers_.end()) due = it->second.due;
            live = liveUsLocked();
        }
        if (driver_ && due == driverDue_) return;
        if (driver_) driver_->invalidate();
        driver_.reset();
        driverDue_ = due;
        if (!due) return;
        const double delay = static_cast<double>(std::max<std::int64_t>(0, *due - live)) / 1e6;
        driver_ = inner->scheduleTimer(delay, false, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->driverFired();
        });
    }

    // Fires, in order, the timer the platform timer was aimed at and every other one due by
    // now; then aims it at the next. Link queue.
    void driverFired() {
        const auto aimed = driverDue_;
        driverDue_.reset();
        driver_.reset();
        for (;;) {
            std::shared_ptr<const std::function<void()>> action;
            {
                std::lock_guard lock(mutex_);
                auto it = earliestLocked();
                if (it == timers_.end()) break;
                Timer& t = it->second;
                if (t.due > liveUsLocked() && (!aimed || t.due > *aimed)) break;
                // What the action arms counts from the moment the replay fires it.
                nowUs_ = std::max(nowUs_, t.due);
                floorUs_ = std::max(floorUs_, t.due + kMarginUs);
                action = t.action;
                if (t.repeats) {
                    t.due += t.interval;
                    t.order = ++lastOrder_;
                } else {
                    timers_.erase(it);
                }
            }
            (*action)();
        }
        aimDriver();
    }

    void emit(const std::string& line) {
        if (sink_) sink_(line);
    }

    LineSink sink_;
    const double start_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::int64_t lineUs_ = 0;   // the script time of the last line written
    std::int64_t nowUs_ = 0;    // the script time of the point the link is at
    std::int64_t floorUs_ = 0;  // the next event goes after the last timer that fired
    std::uint64_t lastTimer_ = 0;
    std::uint64_t lastOrder_ = 0;
    std::map<std::uint64_t, Timer> timers_;
    // The platform timer and the due time it is aimed at (link queue only).
    std::shared_ptr<platform::Timer> driver_;
    std::optional<std::int64_t> driverDue_;

public:
    std::mutex peripheralsMutex;
    std::map<const platform::Peripheral*, std::weak_ptr<RecordingPeripheral>> peripherals;
};

class RecordingPeripheral : public platform::Peripheral,
                            public platform::PeripheralDelegate,
                            public std::enable_shared_from_this<RecordingPeripheral> {
public:
    RecordingPeripheral(std::shared_ptr<platform::Peripheral> inner, std::weak_ptr<Core> core)
        : inner(std::move(inner)), core_(std::move(core)) {}

    std::optional<std::string> name() const override { return inner->name(); }
    std::string identifier() const override { return inner->identifier(); }
    std::optional<int> rssi() const override { return inner->rssi(); }
    void setDelegate(std::weak_ptr<platform::PeripheralDelegate> delegate) override {
        {
            std::lock_guard lock(mutex_);
            delegate_ = std::move(delegate);
        }
        inner->setDelegate(weak_from_this());
    }
    void discoverServices(const std::vector<platform::Uuid>& services) override {
        inner->discoverServices(services);
    }
    void discoverCharacteristics(const std::vector<platform::Uuid>& characteristics,
                                 const std::shared_ptr<platform::Service>& service) override {
        inner->discoverCharacteristics(characteristics, service);
    }
    void setNotifyValue(bool enabled,
                        const std::shared_ptr<platform::Characteristic>& characteristic) override {
        inner->setNotifyValue(enabled, characteristic);
    }
    void writeValue(const Bytes& data, const std::shared_ptr<platform::Characteristic>& c,
                    platform::WriteType type) override {
        inner->writeValue(data, c, type);
    }
    bool canSendWriteWithoutResponse() const override {
        return inner->canSendWriteWithoutResponse();
    }
    std::size_t maximumWriteLength(platform::WriteType type) const override {
        return inner->maximumWriteLength(type);
    }

    // Each callback is written down only when it reaches the link: one that finds the link
    // gone (a teardown racing the platform) is no part of the conversation.
    void didDiscoverServices(const std::shared_ptr<platform::Peripheral>&,
                             const std::optional<platform::ServiceList>& services,
                             bool error) override {
        auto d = delegate();
        if (!d) return;
        record(error      ? "services error"
               : services ? "services" + uuids(*services)
                          : "services none");
        d->didDiscoverServices(shared_from_this(), services, error);
    }
    void didDiscoverCharacteristics(const std::shared_ptr<platform::Peripheral>&,
                                    const std::shared_ptr<platform::Service>& service,
                                    const std::optional<platform::CharacteristicList>& list,
                                    bool error) override {
        auto d = delegate();
        if (!d) return;
        const std::string head = "characteristics " + service->uuid().str();
        record(error ? head + " error" : list ? head + uuids(*list) : head + " none");
        d->didDiscoverCharacteristics(shared_from_this(), service, list, error);
    }
    void didUpdateValue(const std::shared_ptr<platform::Peripheral>&,
                        const std::shared_ptr<platform::Characteristic>& characteristic,
                        const Bytes& value) override {
        auto d = delegate();
        if (!d) return;
        // An empty value cannot be written as a notify line; the link passes over it too.
        if (!value.empty()) record("notify on " + characteristic->uuid().str() + " " + hex(value));
        d->didUpdateValue(shared_from_this(), characteristic, value);
    }
    // The writes' pacing is the platform's, not part of the conversation: passed on, not
    // written down.
    void didWriteValue(const std::shared_ptr<platform::Peripheral>&,
                       const std::shared_ptr<platform::Characteristic>& characteristic,
                       bool error) override {
        if (auto d = delegate()) d->didWriteValue(shared_from_this(), characteristic, error);
    }
    void peripheralIsReadyToSendWriteWithoutResponse(
        const std::shared_ptr<platform::Peripheral>&) override {
        if (auto d = delegate()) d->peripheralIsReadyToSendWriteWithoutResponse(shared_from_this());
    }

    const std::shared_ptr<platform::Peripheral> inner;

private:
    std::shared_ptr<platform::PeripheralDelegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void record(const std::string& line) {
        if (auto core = core_.lock()) core->event(line);
    }

    std::weak_ptr<Core> core_;
    mutable std::mutex mutex_;
    std::weak_ptr<platform::PeripheralDelegate> delegate_;
};

std::shared_ptr<RecordingPeripheral> Core::wrap(const std::shared_ptr<platform::Peripheral>& p,
                                                const std::shared_ptr<Core>& self) {
    std::lock_guard lock(peripheralsMutex);
    std::erase_if(peripherals, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = peripherals[p.get()];
    auto wrapped = slot.lock();
    if (!wrapped) {
        wrapped = std::make_shared<RecordingPeripheral>(p, self);
        slot = wrapped;
    }
    return wrapped;
}

std::shared_ptr<platform::Peripheral> unwrap(const std::shared_ptr<platform::Peripheral>& p) {
    auto wrapped = std::dynamic_pointer_cast<RecordingPeripheral>(p);
    return wrapped ? wrapped->inner : p;
}

class RecordingCentral : public platform::CentralManager,
                         public platform::CentralManagerDelegate,
                         public std::enable_shared_from_this<RecordingCentral> {
public:
    RecordingCentral(std::shared_ptr<Core> core,
                     std::weak_ptr<platform::CentralManagerDelegate> delegate)
        : core_(std::move(core)), delegate_(std::move(delegate)) {}

    void start() { inner_ = core_->inner->createCentralManager(weak_from_this()); }

    platform::ManagerState state() const override { return inner_->state(); }
    void scanForPeripherals() override { inner_->scanForPeripherals(); }
    bool isScanning() const override { return inner_->isScanning(); }
    void stopScan() override { inner_->stopScan(); }
    void connect(const std::shared_ptr<platform::Peripheral>& p) override {
        inner_->connect(unwrap(p));
    }
    void cancelPeripheralConnection(const std::shared_ptr<platform::Peripheral>& p) override {
        inner_->cancelPeripheralConnection(unwrap(p));
    }

    // As for a peripheral, only what reaches the link is written down.
    void centralManagerDidUpdateState(platform::ManagerState state) override {
        auto d = delegate_.lock();
        if (!d) return;
        if (!stateSeen_) {
            stateSeen_ = true;
            if (state != platform::ManagerState::poweredOn) core_->event("adapter " + stateName(state));
            if (auto image = core_->inner->microAppImage()) core_->event("image " + hex(*image));
            core_->event("host initializeBluetooth");
        } else {
            core_->event("adapter " + stateName(state));
        }
        d->centralManagerDidUpdateState(state);
    }
    void didDiscover(const std::shared_ptr<platform::Peripheral>& p) override {
        const auto name = p->name();
        const auto id = p->identifier();
        forward(p, "found " + (name ? scriptQuoted(*name) : std::string("-")) +
                       (id.empty() ? "" : " at " + id),
                [](auto& d, const auto& w) { d.didDiscover(w); });
    }
    void didConnect(const std::shared_ptr<platform::Peripheral>& p) override {
        forward(p, "connected", [](auto& d, const auto& w) { d.didConnect(w); });
    }
    void didFailToConnect(const std::shared_ptr<platform::Peripheral>& p) override {
        forward(p, "connectFailed", [](auto& d, const auto& w) { d.didFailToConnect(w); });
    }
    void didDisconnect(const std::shared_ptr<platform::Peripheral>& p) override {
        forward(p, "disconnected", [](auto& d, const auto& w) { d.didDisconnect(w); });
    }

private:
    // Writes `line` and hands the event to the link, when the link is still there.
    template <class F>
    void forward(const std::shared_ptr<platform::Peripheral>& p, const std::string& line, F f) {
        auto d = delegate_.lock();
        if (!d) return;
        core_->event(line);
        f(*d, std::static_pointer_cast<platform::Peripheral>(core_->wrap(p, core_)));
    }

    std::shared_ptr<Core> core_;
    std::weak_ptr<platform::CentralManagerDelegate> delegate_;
    std::shared_ptr<platform::CentralManager> inner_;
    bool stateSeen_ = false;  // link queue only
};

// One of the link's timers, kept and fired by the core.
class RecordingTimer : public platform::Timer {
public:
    RecordingTimer(std::weak_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    void invalidate() override {
        if (auto core = core_.lock()) core->stop(id_);
    }

private:
    std::weak_ptr<Core> core_;
    std::uint64_t id_;
};

class RecordingPlatform : public platform::Platform {
public:
    RecordingPlatform(std::shared_ptr<platform::Platform> inner, LineSink sink)
        : core_(std::make_shared<Core>(std::move(inner), std::move(sink))) {}
    ~RecordingPlatform() override { core_->finish(); }

    std::shared_ptr<platform::CentralManager> createCentralManager(
        std::weak_ptr<platform::CentralManagerDelegate> delegate) override {
        auto central = std::make_shared<RecordingCentral>(core_, std::move(delegate));
        central->start();
        return central;
    }
    platform::Executor& linkQueue() override { return core_->inner->linkQueue(); }
    platform::Executor& mainExecutor() override { return core_->inner->mainExecutor(); }
    std::shared_ptr<platform::Timer> scheduleTimer(double seconds, bool repeats,
                                                   std::function<void()> action) override {
        if (!action) return std::make_shared<RecordingTimer>(std::weak_ptr<Core>(), 0);
        const auto id = core_->arm(seconds, repeats, std::move(action));
        return std::make_shared<RecordingTimer>(core_, id);
    }
    // The script clock: what the replay's clock will show at the same point.
    double now() const override { return core_->now(); }
    std::optional<Bytes> microAppImage() override { return core_->inner->microAppImage(); }

    void hostOperation(std::string_view operation,
                       const std::vector<std::string>& arguments) override {
        core_->inner->hostOperation(operation, arguments);
        const auto arg = [&](std::size_t i) {
            return i < arguments.size() ? scriptQuoted(arguments[i]) : std::string("\"\"");
        };
        if (operation == "initializeBluetooth") {
            return;  // written with the first adapter state of the new central
        } else if (operation == "writeContact") {
            core_->event("host writeContact " + arg(0) + " " + arg(1) + " " + arg(2));
        } else if (operation == "setReaderAddress") {
            core_->event("host readerAddress " + arg(0));
        } else if (operation == "setReaderName") {
            core_->event("host readerName " + arg(0));
        } else if (operation == "setStayConnected") {
            core_->event("host stayConnected " + (arguments.empty() ? "on" : arguments[0]));
        } else if (operation == "setMicroAppImagePath") {
            const auto image = arguments.empty() ? std::nullopt : readFile(arguments[0]);
            core_->event(image ? "image " + hex(*image) : std::string("image none"));
        } else {
            core_->event("host " + std::string(operation));
        }
    }

private:
    std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<platform::Platform> recordTo(std::shared_ptr<platform::Platform> platform,
                                             LineSink sink) {
    if (!platform) return nullptr;
    return std::make_shared<RecordingPlatform>(std::move(platform), std::move(sink));
}

std::shared_ptr<platform::Platform> recordToFile(std::shared_ptr<platform::Platform> platform,
                                                 const std::string& path, std::string* error) {
    auto file = std::make_shared<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file) {
        if (error) *error = "cannot write " + path;
        return nullptr;
    }
    *file << "# A session recorded by orvex; run it with: orvex replay FILE\n";
    file->flush();
    return recordTo(std::move(platform), [file](std::string_view line) {
        file->write(line.data(), static_cast<std::streamsize>(line.size()));
        file->put('\n');
        file->flush();
    });
}

}  // namespace orvex::record
