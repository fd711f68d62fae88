// SPDX-License-Identifier: Apache-2.0
#include "Session.hpp"

#include <utility>

#include "Values.hpp"
#include "orvex/Contact.hpp"
#include "orvex/ReaderInterfaceDelegate.hpp"

namespace orvex::web {

using emscripten::val;

// The link's delegate: every call becomes one JavaScript event. After the session is gone the
// function is dropped, so a late event of a link being torn down reaches nobody.
class EventForwarder : public ReaderInterfaceDelegate {
public:
    // An undefined callback makes every event silent, the same state detach() produces.
    explicit EventForwarder(val onEvent) : onEvent_(std::move(onEvent)) {}

    // Events without a payload reach JavaScript as (name, undefined).
    void emit(const char* name, val details = val::undefined()) {
        if (!onEvent_.isUndefined()) onEvent_(std::string(name), details);
    }
    void detach() { onEvent_ = val::undefined(); }
    // A one-shot hook that open() sets and btReader consumes; null means a btReader event only
    // emits.
    std::function<void()> onReady;

    void btReader() override {
        emit("btReader");
        // Taken out first: it runs once, and must not be destroyed while it runs.
        auto ready = std::move(onReady);
        // A moved-from std::function is left in an unspecified state, so it is cleared explicitly
        // to guarantee the hook cannot fire a second time.
        onReady = nullptr;
        if (ready) ready();
    }
    // Enum values reach JavaScript as the text from their to_string overload, not as numbers.
    void btError(OrvexBluetoothError reason) override { emit("btError", val(name(reason))); }
    void btPoweringDown() override { emit("btPoweringDown"); }
    void connecting() override { emit("connecting"); }
    void connectionFailed(OrvexConnectionError error) override {
        emit("connectionFailed", val(name(error)));
    }
    void readerConnected() override { emit("readerConnected"); }
    void readerDisconnected(OrvexDisconnectionCause cause) override {
        emit("readerDisconnected", val(name(cause)));
    }
    void scanReceived(std::optional<ScanResult> result, bool contactPending) override {
        val details = val::object();
        details.set("reading", result ? toJs(*result) : val::null());
        details.set("contactPending", contactPending);
        emit("scanReceived", details);
    }
    void readerScanning(bool active) override { emit("readerScanning", val(active)); }
    void exportReceived(std::optional<ScanResult> result, long number) override {
        val details = val::object();
        details.set("reading", result ? toJs(*result) : val::null());
        // long is passed as double because JavaScript numbers are doubles.
        details.set("number", static_cast<double>(number));
        emit("exportReceived", details);
    }
    void scanFailed() override { emit("scanFailed"); }
    void version(const std::string& text) override { emit("version", val(text)); }
    void battery(long level) override { emit("battery", val(static_cast<double>(level))); }
    void startUpdate(long slices) override { emit("startUpdate", val(static_cast<double>(slices))); }
    void updateStatus(long slice) override { emit("updateStatus", val(static_cast<double>(slice))); }
    void endUpdate(std::optional<OrvexDeviceUpdateStatus> status) override {
        emit("endUpdate", status ? val(name(*status)) : val::null());
    }

private:
    // Compiles for every enum that has a to_string overload; each call returns a std::string copy
    // of that overload's result.
    template <class E>
    static std::string name(E value) {
        return std::string(to_string(value));
    }
    val onEvent_;
};

// platform_ is declared before forwarder_ and link_, so it is already set when
// ReaderInterface::create reads it in this initializer list.
Session::Session(std::shared_ptr<platform::Platform> platform, val onEvent)
    : platform_(std::move(platform)),
      forwarder_(std::make_shared<EventForwarder>(std::move(onEvent))),
      link_(ReaderInterface::create(platform_)) {
    // From here on every delegate call of the link turns into an emit on this session's callback.
    link_->setDelegate(forwarder_);
}

// The callback is detached first, so any event the link sends while being torn down reaches
// nobody, and a pending ready hook cannot reconnect.
Session::~Session() {
    forwarder_->detach();
    forwarder_->onReady = nullptr;
    link_->setDelegate(nullptr);
}

void Session::open() {
    // Ready once: a later btReader (the adapter coming back) must not reconnect by itself.
    forwarder_->onReady = [weak = std::weak_ptr<ReaderInterface>(link_)] {
        if (auto link = weak.lock()) link->connectToReader();
    };
    // With the adapter already usable no btReader will come, so the link connects now and the hook
    // is dropped to keep a later btReader from connecting again.
    if (link_->isReady()) {
        forwarder_->onReady = nullptr;
        link_->connectToReader();
    } else {
        link_->initializeBluetooth();
    }
    // Every operation ends with settle() so the simulator can run what the call posted before
    // returning to JavaScript.
    settle();
}

void Session::disconnect() {
    link_->disconnectFromReader();
    settle();
}

void Session::setStayConnected(bool on) {
    link_->setStayConnected(on);
    settle();
}

void Session::scan() {
    link_->scan();
    settle();
}

void Session::writeContact(const std::string& tag, const std::string& phone,
                           const std::string& email, int token) {
    // Texts the tag's record would not hold as given never reach the link.
    if (auto refusal = Contact::refusal(phone, email)) {
        val details = val::object();
        // The token is echoed back so JavaScript can match this reply to its request.
        details.set("token", token);
        details.set("ok", false);
        details.set("status", std::string(to_string(OrvexContactStatus::contactNotStorable)));
        details.set("message", *refusal);
        forwarder_->emit("contactWritten", details);
        return;
    }
    // The link takes email, phone, tag, the reverse of this method's parameter order. The callback
    // holds the forwarder weakly: if the session is destroyed before the write finishes, lock()
    // fails and no event is sent.
    link_->writeContact(email, phone, tag,
                        [forwarder = std::weak_ptr<EventForwarder>(forwarder_), token](
                            bool ok, OrvexContactStatus status) {
                            auto f = forwarder.lock();
                            if (!f) return;
                            val details = val::object();
                            details.set("token", token);
                            details.set("ok", ok);
                            details.set("status", std::string(to_string(status)));
                            f->emit("contactWritten", details);
                        });
    settle();
}

// Unlike the operations above, this only reads state and does not call settle().
bool Session::isConnected() const { return link_->isConnected(); }

}  // namespace orvex::web
