// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvex/ScanResult.hpp"
#include "orvex/Status.hpp"
#include "reader/Exchange.hpp"
#include "reader/ReaderUpdater.hpp"

// The exchanges of the link, one small class each. Their members live in files named after
// what they do: KeepAliveExchanges.cpp (ping, battery, fence), HandshakeExchanges.cpp
// (version, micro-app check), UploadExchange.cpp, ScanExchanges.cpp (the host's scan, the
// reader's own), ContactExchanges.cpp (contact read and write).

namespace orvex::detail {

// The keep-alive ping; its answer is 80.
class PingExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "ping"; }
    void start() override;
    bool take(const Message& message) override;
    // Unanswered for a whole watchdog interval: lost (the ping stays counted).
    void tick() override { finish(); }
    void lost() override {}
    bool givesWay() const override { return true; }
    bool givesWayToScan() const override { return true; }
};

// The battery request; its answer (8E) is reported like a level the reader sends on its own.
class BatteryExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "battery request"; }
    void start() override;
    bool take(const Message& message) override;
    void tick() override { finish(); }
    void lost() override {}
    bool givesWay() const override { return true; }
};

// A ping that proves the late answer of a contact read is not coming (Link::lateContact):
// the reader answers in order, so once the answer to a ping written after that read's time
// ran out has come, the read's answer has come before it or never will. Written again while
// unanswered.
class FenceExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "fence"; }
    void start() override;
    bool take(const Message& message) override;
    void lost() override {}

private:
    void timedOut() override;
    int timeouts_ = 0;
};

// The version request after the handshake; then the micro-app check.
class VersionExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "version request"; }
    void start() override;
    bool take(const Message& message) override;
    // Asked again when the reader talks on but leaves it unanswered.
    void tick() override;
    void lost() override {}

private:
    long ticks_ = 0;
};

// The micro-app check; then a battery request, or an upload when the reader asks for one.
class MicroAppCheckExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "micro-app check"; }
    void start() override;
    bool take(const Message& message) override;
    void tick() override;
    void lost() override {}

private:
    long ticks_ = 0;
};

// A micro-app upload, started by the check's answer; then a battery request.
class UploadExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "upload"; }
    void start() override;
    bool take(const Message& message) override;
    // An acknowledgement lost while the reader talks on ends the upload as failed.
    void tick() override;
    void lost() override;
    int lossOrder() const override { return 0; }

private:
    // Reports the end and hands the link to a battery request.
    void end(std::optional<OrvexDeviceUpdateStatus> failure);

    std::shared_ptr<ReaderUpdater> updater_;
    long ticks_ = 0;
};

// The host's scan: the scan command, answered by a reading that opens with 88 or by 7E.
class HostScanExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "host scan"; }
    void start() override;
    bool take(const Message& message) override;
    void lost() override;
    bool silenceDropsLink() const override { return false; }
    bool awaitsContactOrNoResult() const override { return true; }

private:
    void timedOut() override;
};

// A scan the reader announced (status "B"): until its reading, its end or 7E, the link
// leaves the reader to it.
class ReaderScanExchange final : public Exchange {
public:
    using Exchange::Exchange;
    const char* name() const override { return "reader's scan"; }
    void start() override;
    bool take(const Message& message) override;
    void lost() override {}
    bool silenceDropsLink() const override { return false; }

private:
    void timedOut() override;
};

// The contact read of one FDX-B reading, reported with its contact pending.
class ContactReadExchange final : public Exchange {
public:
    ContactReadExchange(Link& link, ScanResult reading) : Exchange(link), reading_(std::move(reading)) {}
    const char* name() const override { return "contact read"; }
    void start() override;
    bool take(const Message& message) override;
    void lost() override;
    bool silenceDropsLink() const override { return false; }
    bool awaitsContactOrNoResult() const override { return true; }
    int lossOrder() const override { return 1; }
    // Gives up on the read before its turn: the reading has its final report now.
    void dismiss();

private:
    void timedOut() override;
    // The final report of the reading, with `contact` or none.
    void report(std::shared_ptr<Contact> contact);

    ScanResult reading_;
};

// The host's contact write: the reader reads the tag in its field (88), its identifier is
// checked against the one the host named, the record goes out, and 11 (written), 12 or 7F
// (not written) ends it. Each phase has its own timer.
class ContactWriteExchange final : public Exchange {
public:
    using Completion = std::function<void(bool, OrvexContactStatus)>;
    ContactWriteExchange(Link& link, Bytes record, std::string xpdrId, Completion completion)
        : Exchange(link),
          record_(std::move(record)),
          xpdrId_(std::move(xpdrId)),
          completion_(std::move(completion)) {}
    const char* name() const override { return "contact write"; }
    void start() override;
    bool take(const Message& message) override;
    void lost() override;
    bool silenceDropsLink() const override { return false; }

private:
    void timedOut() override;
    void end(bool success, OrvexContactStatus status);

    enum class Phase { scanning, writing };
    Bytes record_;
    std::string xpdrId_;
    Completion completion_;
    Phase phase_ = Phase::scanning;
};

}  // namespace orvex::detail
