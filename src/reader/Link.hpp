// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/ReaderInterfaceDelegate.hpp"
#include "orvex/ScanResult.hpp"
#include "orvex/platform/Platform.hpp"
#include "reader/Commands.hpp"
#include "reader/DelegateGate.hpp"
#include "reader/Exchange.hpp"
#include "reader/GuardedDelegate.hpp"
#include "reader/MessageFramer.hpp"
#include "reader/Writer.hpp"

namespace orvex::detail {

// The reader link. Public operations post their work to the link queue and return at
// once; everything else (platform callbacks, timer actions, message handling, every
// delegate call and every contact-write completion) runs on the link queue, one at a time,
// so the fields below need no lock. Only `isConnected_`, `isReady_`, `isScanning_` and the
// delegate gate are touched from other threads.
//
// Who uses the link is decided by one ExchangeQueue (Exchange.hpp); the exchanges are small
// classes of their own (Exchanges.hpp). Whole messages go to the exchange under way, and
// what the reader says on its own goes to one listener, heard().
//
// The member functions live in several files, one concern each:
//   Link.cpp        construction, public operations, delegate access, teardown
//   Lifecycle.cpp   adapter state, discovery, connection, GATT discovery, disconnection
//   Receiving.cpp   notifications, the handshake, routing whole messages, the listener
//   Writing.cpp     write outcomes and a peripheral ready to be written to again
//   KeepAlive.cpp   the watchdog, its pings and battery requests, the silence rule
//   Scanning.cpp    scan(), readings and their contact reads, export records
//   Contacts.cpp    late contact answers and their fence, writeContact
//   MicroApp.cpp    the micro-app image
//   StayConnected.cpp  connecting again by itself after a drop, a failure or a lost adapter
class Link : public platform::CentralManagerDelegate,
             public platform::PeripheralDelegate,
             public std::enable_shared_from_this<Link> {
public:
    explicit Link(std::shared_ptr<platform::Platform> platform);
    ~Link() override;

    // Host side (any thread).
    std::shared_ptr<ReaderInterfaceDelegate> delegate() const { return gate_.delegate(); }
    void setDelegate(std::shared_ptr<ReaderInterfaceDelegate> delegate) {
        gate_.setDelegate(std::move(delegate));
    }
    // The host lets the link go: no delegate call starts from now on, and one already under
    // way on another thread is waited for. Calls made by the calling thread itself (the
    // host letting go from inside a delegate call) are not waited for.
    void close() { gate_.close(); }
    // Whether the calling thread is inside one of this link's delegate calls.
    bool inDelegateCallOnThisThread() const { return gate_.inCallOnThisThread(); }
    // The platform the link runs on (empty for a link built without one).
    const std::shared_ptr<platform::Platform>& platform() const { return platform_; }
    bool isConnected() const { return isConnected_.load(); }
    bool isReady() const { return isReady_.load(); }
    bool isScanning() const { return isScanning_.load(); }
    void initializeBluetooth();
    void connectToReader();
    void disconnectFromReader();
    void scan();
    void writeContact(std::string name, std::string phone, std::string xpdrId,
                      std::function<void(bool, OrvexContactStatus)> completion);
    void setMicroAppImagePath(std::string path);
    void setReaderAddress(std::string address);
    void setReaderName(std::string name);
    void setStayConnected(bool on);

    // Central manager callbacks (link queue).
    void centralManagerDidUpdateState(platform::ManagerState state) override;
    void didDiscover(const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void didConnect(const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void didFailToConnect(const std::shared_ptr<platform::Peripheral>& peripheral) override;
    void didDisconnect(const std::shared_ptr<platform::Peripheral>& peripheral) override;

    // Peripheral callbacks (link queue).
    void didDiscoverServices(const std::shared_ptr<platform::Peripheral>& peripheral,
                             const std::optional<platform::ServiceList>& services,
                             bool error) override;
    void didDiscoverCharacteristics(
        const std::shared_ptr<platform::Peripheral>& peripheral,
        const std::shared_ptr<platform::Service>& service,
        const std::optional<platform::CharacteristicList>& characteristics, bool error) override;
    void didUpdateValue(const std::shared_ptr<platform::Peripheral>& peripheral,
                        const std::shared_ptr<platform::Characteristic>& characteristic,
                        const Bytes& value) override;
    void didWriteValue(const std::shared_ptr<platform::Peripheral>& peripheral,
                       const std::shared_ptr<platform::Characteristic>& characteristic,
                       bool error) override;
    void peripheralIsReadyToSendWriteWithoutResponse(
        const std::shared_ptr<platform::Peripheral>& peripheral) override;

    // For tests and fuzzers: the bytes of a message not yet whole (link queue only).
    std::size_t readBufferSize() const { return framer_.buffered(); }

    // What the exchanges use of the link (link queue only).
    ExchangeQueue& exchanges() { return exchanges_; }
    Writer& writer() { return writer_; }
    double now() const { return platform_->now(); }
    // Whether the reader has sent anything since the last watchdog tick.
    bool heardFromReader() const { return heardFromReader_; }
    // Calls `f(delegate)` when a delegate is set and the host has not let the link go.
    template <class F>
    void report(F&& f) {
        DelegateGate::Entry entry(gate_);
        if (auto* host = entry.delegate()) {
            GuardedDelegate guarded(*host);
            f(static_cast<ReaderInterfaceDelegate&>(guarded));
        }
    }
    // Runs a host completion named `what` on this queue, through the delegate gate: not once
    // the host has let the link go.
    void complete(const char* what, const std::function<void()>& completion);
    // Every ping written after the handshake is counted here (`keepAlive`: the watchdog's,
    // which also count toward the ping limit), and every 80 counted off.
    void pingWritten(bool keepAlive);
    // A keep-alive ping has its answer.
    void pingAnswered() { --pingCounter; }
    // A reading waiting for its contact has had its final report.
    void readingDone() { --readingsAwaitingContact_; }
    // A contact read whose time ran out: its late answer is still reported with it, and
    // only with it (Contacts.cpp).
    void contactReadTimedOut(const ScanResult& reading);
    bool lateContactPending() const { return lateContact_.has_value(); }
    std::shared_ptr<Exchange> makeFence();
    // The fence's 80 has come: whether it proves that no late contact answer is coming (no
    // ping written before the fence is still owed an answer).
    bool fenceProven() const { return pingsOwed_ == 0; }
    // The fence went unanswered: the pings written before it are taken as lost.
    void writeOffPings() { pingsOwed_ = 0; }
    void releaseLateContact(const char* why);
    // The oldest reading whose contact read waits for its turn is reported without it.
    void giveUpOldestContactRead();
    // A contact record or 7E that answers the contact read which timed out.
    void lateContactAnswer(const Message& message);
    // The three steps after the handshake, and the upload.
    void versionReported(std::string text);
    std::optional<Bytes> loadMicroAppImage();
    void batteryReported(std::span<const std::uint8_t> message);
    // A reading (88, 8F, 55): reported, and its contact read queued for an FDX-B tag.
    void readingReceived(const Message& message);
    // Reports the reader's scan state.
    void readerScanState(bool begun) {
        report([begun](auto& d) { d.readerScanning(begun); });
    }

private:
    // Posts `f` to the link queue. The block holds the link weakly: once the link is gone
    // it does nothing.
    void onQueue(std::function<void(Link&)> f);
    // A platform timer whose action calls `action` on the link queue while the link lives.
    std::shared_ptr<platform::Timer> schedule(double seconds, bool repeats, void (Link::*action)());
    // Invalidates `timer` if one is held; `clear` also drops the reference.
    static void stopTimer(std::shared_ptr<platform::Timer>& timer, bool clear);
    // Tells the platform of a host operation taken up now (Platform::hostOperation).
    void tellPlatform(std::string_view operation, const std::vector<std::string>& arguments = {});
    // Mirrors the central manager's scanning flag into `isScanning_`.
    void syncScanning();

    // Lifecycle.cpp
    // Whether the link takes this peripheral for its reader (address and name restrictions,
    // or else the reader name fragments).
    bool selects(const platform::Peripheral& peripheral,
                 const std::optional<std::string>& name) const;
    void doInitializeBluetooth();
    void doConnectToReader();
    void doDisconnectFromReader();
    // One connection attempt: connecting(), then the reader looked up or searched for.
    void beginAttempt();
    // Takes `peripheral` for the reader and connects to it.
    void takeReader(const std::shared_ptr<platform::Peripheral>& peripheral);
    void connectionTimeout();
    void lostLinkReport();
    void attemptLostWithTheAdapter();
    // Lets the reader go for good: timers stopped, peripheral and characteristics dropped.
    void endLink();
    // Drops what the link kept of the reader's last connection: a message half received, the
    // messages a doubled one is checked against, the keep-alive counts, a late contact, the
    // writes still waiting for the peripheral.
    void forgetReceived();
    void characteristicsReady();
    void cancelReaderConnection();
    // Reports the one failure of the connection attempt under way; nothing once the attempt
    // has had its outcome.
    void failConnection(OrvexConnectionError error);
    // Cancels a connection whose attempt has failed; what the reader still sends before the
    // connection goes down is not read.
    void abandonReaderConnection();

    // Receiving.cpp
    // Before the handshake: the first byte of a notification that opens no message the
    // reader sends on its own answers the handshake ping. Returns the bytes left to frame,
    // or nothing when the handshake was refused.
    std::optional<std::span<const std::uint8_t>> handshakeAnswer(std::span<const std::uint8_t> bytes);
    void completeHandshake();
    void refuseHandshake();
    // Before the handshake: whether `message` is one the reader sends on its own, to be
    // heard as at any other time; else it answers the handshake ping, judged here.
    bool heardBeforeHandshake(const Message& message);
    // Whether `message` is a doubled notification of the message just before it.
    bool isDoubled(const Message& message);
    // A whole message: to the exchange under way, else to the listener.
    void route(const Message& message);
    // The listener: what the reader says on its own, or what no exchange took.
    void heard(const Message& message);
    void statusMessage(std::uint8_t scanState);

    // KeepAlive.cpp
    void watchdog();
    // A tick that found the link busy: drops a connected reader that has been silent for
    // too long while the link waits for its answer.
    void countSilentTick();

    // Scanning.cpp
    void doScan();
    // Reports one or more export records in a row.
    void exportRecordsReceived(std::span<const std::uint8_t> bytes);

    // StayConnected.cpp
    // Whether the link connects again by itself now: the host turned the policy on, asked
    // for a connection and has not asked to end it.
    bool staysConnected() const { return stayConnected_ && hostWantsReader_; }
    // Arms the next attempt after the current pause, unless one is armed or under way, the
    // reader is connected or the link does not stay connected.
    void connectAgainLater();
    void reconnectTimerFired();
    // The handshake succeeded: the reader is kept and the pause starts over.
    void stayedConnected();
    // The host let the reader go: no attempt is armed, no reader kept.
    void stopStaying();

    // Contacts.cpp
    void doWriteContact(std::string name, std::string phone, std::string xpdrId,
                        std::function<void(bool, OrvexContactStatus)> completion);

    std::shared_ptr<platform::Platform> platform_;
    DelegateGate gate_;
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> isReady_{false};
    std::atomic<bool> isScanning_{false};

    // Everything below is touched on the link queue only.
    std::shared_ptr<platform::CentralManager> btCentralManager;
    std::shared_ptr<platform::Peripheral> readerPeripheral;
    // The reader the link let go of when the adapter was lost, until the platform reports the
    // end of that connection or another reader is chosen.
    std::weak_ptr<platform::Peripheral> releasedPeripheral_;
    std::shared_ptr<platform::Characteristic> readerCharacteristic;
    std::shared_ptr<platform::Characteristic> readerUartReadCharacteristic;
    platform::WriteType characteristicWriteType = platform::WriteType::withoutResponse;
    Writer writer_{readerPeripheral, readerCharacteristic, characteristicWriteType};
    ExchangeQueue exchanges_{*this};

    MessageFramer framer_;
    long pingCounter = 0;
    long msgCounter = 0;
    // Pings written since the handshake whose 80 has not come, lost ones included.
    long pingsOwed_ = 0;
    // Watchdog ticks in a row that found the link waiting for the reader with nothing heard
    // from it since the tick before; past PING_LIMIT the link is dropped.
    long silentTicks = 0;
    bool heardFromReader_ = false;
    // Pings written since the handshake, and how many had been when `lateContact_` was set:
    // the answer to a ping written after that proves the late answer is not coming.
    long pingsWritten_ = 0;
    long pingsWrittenAtLateContact_ = 0;
    // The reading whose contact read ran out of time, while its answer may still come.
    std::optional<ScanResult> lateContact_;
    // Readings reported with their contact pending that have not had their final report.
    std::size_t readingsAwaitingContact_ = 0;
    // A connectToReader() has reported connecting() and not yet its outcome.
    bool attemptOpen = false;
    // The export record reported last, while no other message has come since, and when it
    // came: the same record again within a second is a doubled notification, not another
    // reading. (A reader exports again only when someone asks it to, which takes longer; a
    // doubled notification follows its original at once.) A flag beside the bytes rather
    // than an optional: each notification of an export copies its last record straight in.
    std::array<std::uint8_t, EXPORT_RECORD_SIZE> lastExportRecord{};
    bool hasLastExportRecord = false;
    double lastExportRecordAt = 0.0;
    // The reading, battery level, contact record or 7E just received (isDoubled()).
    Bytes lastMessage;
    bool hasLastMessage = false;
    double lastMessageAt = 0.0;

    std::shared_ptr<platform::Timer> connectionTimer;
    std::shared_ptr<platform::Timer> watchdogTimer;

    // Staying connected (StayConnected.cpp).
    bool stayConnected_ = false;
    // The host called connectToReader() and not disconnectFromReader() since.
    bool hostWantsReader_ = false;
    // The identifier of the reader of the last handshake while staying connected: later
    // attempts take that reader only, and look it up without a search when the platform can.
    std::string keptReader_;
    // The pause before the next attempt.
    double reconnectDelay_ = RECONNECT_FIRST_DELAY;
    std::shared_ptr<platform::Timer> reconnectTimer_;

    std::optional<std::string> microAppImagePath_;
    // Restrictions on the peripheral taken for the reader (empty: none).
    std::string readerAddress_;
    std::string readerName_;
};

}  // namespace orvex::detail
