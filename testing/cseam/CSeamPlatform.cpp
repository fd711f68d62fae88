// SPDX-License-Identifier: Apache-2.0
#include "CSeamPlatform.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capi/Handles.hpp"
#include "orvex/orvex.h"

namespace orvex::testing {
namespace {

using platform::Bytes;
using platform::Uuid;

// The host: answers the C callbacks with the C++ platform and feeds back what that platform
// reports. It lives as long as the platform throughCSeam() returns, and is touched on the
// host's loop only.
class Bridge : public platform::CentralManagerDelegate,
               public platform::PeripheralDelegate,
               public std::enable_shared_from_this<Bridge> {
public:
    // host_ answers every C callback and, through the delegates, is the source of every event fed
    // back to c_.
    explicit Bridge(std::shared_ptr<platform::Platform> host) : host_(std::move(host)) {}

    // A host makes its central with the platform (the C seam has no call for it), so that
    // it hears its adapter's state from the start and reports every change.
    void start(orvex_platform* c) {
        // c_ is set before the central is made: if creating it reports the adapter state at once,
        // centralManagerDidUpdateState() already needs c_.
        c_ = c;
        central_ = host_->createCentralManager(weak_from_this());
    }

    // --- The C callbacks
    void wake() {
        // The C platform's work runs on the host's link queue, never inside the wake callback
        // itself; a bridge gone by then skips it.
        host_->linkQueue().post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->run();
        });
    }
    void run() {
        // The host's image is the one offered: a host sets it before it is asked for.
        const auto image = host_->microAppImage();
        // With no image, a null pointer and a size of 0 are passed.
        orvex_host_platform_set_micro_app_image(c_, image ? image->data() : nullptr,
                                                image ? image->size() : 0);
        orvex_host_platform_run(c_);
    }
    void scan(bool on) { on ? central_->scanForPeripherals() : central_->stopScan(); }
    void connect(const char* id) {
        // An id that neither this bridge nor the central knows is ignored.
        if (auto p = peripheral(id)) central_->connect(p);
    }
    void cancel(const char* id) {
        if (auto p = peripheral(id)) central_->cancelPeripheralConnection(p);
    }
    // The C seam carries no filter lists: the host is asked for every service and
    // characteristic.
    void discoverServices(const char* id) {
        if (auto p = peripheral(id)) p->discoverServices({});
    }
    void discoverCharacteristics(const char* id, const char* service) {
        auto p = peripheral(id);
        // Services are matched by UUID alone, across every peripheral, newest first, so a service
        // rediscovered after a reconnect is the one used.
        auto s = find(services_, Uuid(service));
        if (p && s) p->discoverCharacteristics({}, s);
    }
    void subscribe(const char* id, const char* characteristic, bool enabled) {
        auto p = peripheral(id);
        auto ch = find(characteristics_, Uuid(characteristic));
        if (p && ch) p->setNotifyValue(enabled, ch);
    }
    bool write(const char* id, const char* characteristic, const std::uint8_t* bytes,
               std::size_t size, orvex_write_type type) {
        auto p = peripheral(id);
        auto ch = find(characteristics_, Uuid(characteristic));
        // An unknown peripheral or characteristic still reports the write as taken.
        if (!p || !ch) return true;
        const auto how = type == ORVEX_WRITE_WITH_RESPONSE ? platform::WriteType::withResponse
                                                           : platform::WriteType::withoutResponse;
        // Only a write without response can be refused. It returns false when the peripheral
        // cannot send now; peripheralIsReadyToSendWriteWithoutResponse() later reports readiness.
        if (how == platform::WriteType::withoutResponse && !p->canSendWriteWithoutResponse()) {
            return false;
        }
        p->writeValue(Bytes(bytes, bytes + size), ch, how);
        return true;
    }
    double now() const { return host_->now(); }
    void scheduleTimer(std::uint64_t number, double seconds) {
        // Timers are keyed by the C platform's own numbers. The host timer does not repeat
        // (false).
        timers_[number] = host_->scheduleTimer(seconds, false, [weak = weak_from_this(), number] {
            auto self = weak.lock();
            if (!self) return;
            // The entry is erased before timer_fired is called. If the C side schedules the same
            // number again from inside that call, the new timer's entry is kept rather than erased
            // afterwards.
            self->timers_.erase(number);
            orvex_host_platform_timer_fired(self->c_, number);
        });
    }
    void cancelTimer(std::uint64_t number) {
        auto it = timers_.find(number);
        // Cancelling an unknown or already fired number does nothing.
        if (it == timers_.end()) return;
        it->second->invalidate();
        timers_.erase(it);
    }

    // --- What the host reports, fed back through the C seam
    void centralManagerDidUpdateState(platform::ManagerState state) override {
        // The cast converts by value, so ManagerState's values must match orvex_adapter_state's
        // one for one.
        orvex_host_platform_adapter_state(c_, static_cast<orvex_adapter_state>(state));
    }
    void didDiscover(const std::shared_ptr<platform::Peripheral>& p) override {
        const auto name = p->name();
        // A peripheral with no RSSI reports 0.
        orvex_host_platform_found(c_, identify(p).c_str(), name ? name->c_str() : nullptr,
                                  p->rssi().value_or(0));
    }
    void didConnect(const std::shared_ptr<platform::Peripheral>& p) override {
        const auto id = identify(p);
        // The bridge becomes the peripheral's delegate only once it is connected, which routes
        // that peripheral's discovery, value and write events here.
        p->setDelegate(weak_from_this());
        // The write length is reported before the connection, so the C side has it when it learns
        // of the link.
        orvex_host_platform_write_length(
            c_, id.c_str(), p->maximumWriteLength(platform::WriteType::withoutResponse));
        orvex_host_platform_connected(c_, id.c_str());
    }
    void didFailToConnect(const std::shared_ptr<platform::Peripheral>& p) override {
        orvex_host_platform_connect_failed(c_, identify(p).c_str());
    }
    void didDisconnect(const std::shared_ptr<platform::Peripheral>& p) override {
        orvex_host_platform_disconnected(c_, identify(p).c_str());
    }
    void didDiscoverServices(const std::shared_ptr<platform::Peripheral>& p,
                             const std::optional<platform::ServiceList>& services,
                             bool error) override {
        // Every service found is added to services_, which is never cleared, so later calls to
        // find() can reach it.
        std::vector<std::string> uuids;
        for (const auto& s : services.value_or(platform::ServiceList{})) {
            services_.push_back(s);
            uuids.push_back(s->uuid().str());
        }
        // texts points into uuids, so the pointers are valid only for the duration of the call
        // below.
        const auto texts = pointers(uuids);
        // An absent list becomes NULL; an error is passed through alongside whatever list came
        // with it.
        orvex_host_platform_services_discovered(c_, identify(p).c_str(),
                                                listOrNull(services.has_value(), texts),
                                                texts.size(), error);
    }
    void didDiscoverCharacteristics(const std::shared_ptr<platform::Peripheral>& p,
                                    const std::shared_ptr<platform::Service>& service,
                                    const std::optional<platform::CharacteristicList>& list,
                                    bool error) override {
        std::vector<std::string> uuids;
        // Characteristics accumulate in characteristics_ the same way services do, for later calls
        // to subscribe() and write().
        for (const auto& ch : list.value_or(platform::CharacteristicList{})) {
            characteristics_.push_back(ch);
            uuids.push_back(ch->uuid().str());
        }
        const auto texts = pointers(uuids);
        orvex_host_platform_characteristics_discovered(c_, identify(p).c_str(),
                                                       service->uuid().str().c_str(),
                                                       listOrNull(list.has_value(), texts),
                                                       texts.size(), error);
    }
    void didUpdateValue(const std::shared_ptr<platform::Peripheral>& p,
                        const std::shared_ptr<platform::Characteristic>& characteristic,
                        const Bytes& value) override {
        orvex_host_platform_value_changed(c_, identify(p).c_str(),
                                          characteristic->uuid().str().c_str(), value.data(),
                                          value.size());
    }
    void didWriteValue(const std::shared_ptr<platform::Peripheral>& p,
                       const std::shared_ptr<platform::Characteristic>& characteristic,
                       bool error) override {
        orvex_host_platform_write_done(c_, identify(p).c_str(),
                                       characteristic->uuid().str().c_str(), error);
    }
    void peripheralIsReadyToSendWriteWithoutResponse(
        const std::shared_ptr<platform::Peripheral>& p) override {
        orvex_host_platform_ready_to_write(c_, identify(p).c_str(), true);
    }

private:
    // The C seam names peripherals by the host's stable identifier: an object found again
    // under a known identifier is that peripheral, and the one the host's calls now reach.
    // One without an identifier gets a number.
    std::string identify(const std::shared_ptr<platform::Peripheral>& p) {
        // A peripheral object seen before keeps its first id. For example, with two peripherals
        // already known, a new one with no identifier becomes "peripheral 3".
        if (auto known = ids_.find(p); known != ids_.end()) return known->second;
        std::string id = p->identifier();
        if (id.empty()) id = "peripheral " + std::to_string(ids_.size() + 1);
        ids_[p] = id;
        // A new object under a known identifier replaces the earlier one in peripherals_, so calls
        // by that id reach the newest object.
        peripherals_[id] = p;
        return id;
    }
    std::shared_ptr<platform::Peripheral> peripheral(const char* id) {
        // For an id not seen before, the central is asked to retrieve it. A hit is recorded in
        // both maps, and null is returned otherwise.
        auto it = peripherals_.find(id);
        if (it != peripherals_.end()) return it->second;
        auto known = central_->retrievePeripheral(id);
        if (known) {
            peripherals_[id] = known;
            ids_[known] = id;
        }
        return known;
    }
    template <class T>
    static std::shared_ptr<T> find(const std::vector<std::shared_ptr<T>>& objects, const Uuid& uuid) {
        // The search runs backwards, so the most recently discovered object with that UUID wins.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
            if ((*it)->uuid() == uuid) return *it;
        }
        return nullptr;
    }
    static std::vector<const char*> pointers(const std::vector<std::string>& texts) {
        std::vector<const char*> out;
        for (const auto& t : texts) out.push_back(t.c_str());
        return out;
    }
    // A list as the C seam takes it: NULL for no list at all, never NULL for one, even empty.
    static const char* const* listOrNull(bool listed, const std::vector<const char*>& texts) {
        // The static one-entry array gives an empty list a pointer that is never null and stays
        // valid after the call.
        static const char* const empty[1] = {nullptr};
        if (!listed) return nullptr;
        return texts.empty() ? empty : texts.data();
    }

    std::shared_ptr<platform::Platform> host_;
    orvex_platform* c_ = nullptr;
    std::shared_ptr<platform::CentralManager> central_;
    // peripherals_ and ids_ map in both directions between the C seam's ids and the host's
    // peripheral objects.
    std::map<std::string, std::shared_ptr<platform::Peripheral>> peripherals_;
    std::map<std::shared_ptr<platform::Peripheral>, std::string> ids_;
    std::vector<std::shared_ptr<platform::Service>> services_;
    std::vector<std::shared_ptr<platform::Characteristic>> characteristics_;
    // These are the live host timers, keyed by the C platform's timer numbers; an entry is removed
    // when its timer fires or is cancelled.
    std::map<std::uint64_t, std::shared_ptr<platform::Timer>> timers_;
};

// What the C platform's user data points at: a weak reference, so that a callback after
// the bridge has gone finds nothing to do.
using Handle = std::weak_ptr<Bridge>;

// The user data is a heap Handle; a bridge that has expired turns the callback into a no-op.
template <class F>
void with(void* user, F&& body) {
    if (auto bridge = static_cast<Handle*>(user)->lock()) body(*bridge);
}

// The builder's callbacks are plain lambdas that reach the bridge only through the user data.
orvex_host_platform_builder* callbacks() {
    orvex_host_platform_builder* b = nullptr;
    orvex_host_platform_builder_create(&b);
    orvex_host_platform_builder_on_wake(b, [](void* u) { with(u, [](Bridge& x) { x.wake(); }); });
    orvex_host_platform_builder_on_scan(
        b, [](bool on, void* u) { with(u, [&](Bridge& x) { x.scan(on); }); });
    orvex_host_platform_builder_on_connect(
        b, [](const char* id, void* u) { with(u, [&](Bridge& x) { x.connect(id); }); });
    orvex_host_platform_builder_on_cancel_connection(
        b, [](const char* id, void* u) { with(u, [&](Bridge& x) { x.cancel(id); }); });
    orvex_host_platform_builder_on_discover_services(
        b, [](const char* id, void* u) { with(u, [&](Bridge& x) { x.discoverServices(id); }); });
    orvex_host_platform_builder_on_discover_characteristics(
        b, [](const char* id, const char* service, void* u) {
            with(u, [&](Bridge& x) { x.discoverCharacteristics(id, service); });
        });
    orvex_host_platform_builder_on_subscribe(
        b, [](const char* id, const char* ch, bool enabled, void* u) {
            with(u, [&](Bridge& x) { x.subscribe(id, ch, enabled); });
        });
    orvex_host_platform_builder_on_write(
        b, [](const char* id, const char* ch, const std::uint8_t* bytes, std::size_t size,
              orvex_write_type type, void* u) {
            // If the bridge has gone, the write is reported as taken.
            bool taken = true;
            with(u, [&](Bridge& x) { taken = x.write(id, ch, bytes, size, type); });
            return taken;
        });
    orvex_host_platform_builder_on_now(b, [](void* u) {
        // If the bridge has gone, the time reported is 0.
        double t = 0;
        with(u, [&](Bridge& x) { t = x.now(); });
        return t;
    });
    orvex_host_platform_builder_on_schedule_timer(b, [](std::uint64_t n, double s, void* u) {
        with(u, [&](Bridge& x) { x.scheduleTimer(n, s); });
    });
    orvex_host_platform_builder_on_cancel_timer(
        b, [](std::uint64_t n, void* u) { with(u, [&](Bridge& x) { x.cancelTimer(n); }); });
    return b;
}

}  // namespace

std::shared_ptr<platform::Platform> throughCSeam(std::shared_ptr<platform::Platform> host) {
    // The bridge is shared: the Handle holds it weakly, and the deleter below holds it strongly.
    auto bridge = std::make_shared<Bridge>(std::move(host));
    orvex_host_platform_builder* builder = callbacks();
    orvex_platform* c = nullptr;
    // The Handle is heap-allocated; the C platform frees it through the deleter passed here.
    orvex_host_platform_create(builder, new Handle(bridge),
                               [](void* u) { delete static_cast<Handle*>(u); }, &c);
    // The builder is destroyed once create has returned, since it is no longer used.
    orvex_host_platform_builder_destroy(builder);
    // start() needs c, so it runs only after the C platform exists.
    bridge->start(c);
    // The C platform and the bridge end with the last reference to what is returned (the
    // link's); a callback after that finds no bridge behind its weak user data.
    auto seam = c->platform;
    // This is an aliasing pointer to the C platform's C++ platform. Its deleter destroys the C
    // platform first, so no callback arrives afterwards, then releases the bridge (and with it the
    // host) and finally the platform object.
    return std::shared_ptr<platform::Platform>(
        seam.get(), [seam, bridge, c](platform::Platform*) mutable {
            orvex_platform_destroy(c);
            bridge.reset();
            seam.reset();
        });
}

}  // namespace orvex::testing
