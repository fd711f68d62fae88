// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <memory>

#include "orvex/platform/Platform.hpp"
#include "reader/MessageFramer.hpp"

namespace orvex::detail {

class Link;

// One exchange with the reader: a request (or a few, for an upload or a contact write) and
// the answers that end it, with its own timeout and exactly one outcome. Exchanges sit in the
// link's ExchangeQueue, which starts one at a time and routes the reader's messages to the
// one under way; what the reader says on its own goes to the link's listener instead
// (Link::heard).
//
// An exchange ends by calling finish() (from start(), take(), tick(), timedOut()) or when
// the connection is lost (lost()). After it has ended, nothing of it runs again.
class Exchange : public std::enable_shared_from_this<Exchange> {
public:
    explicit Exchange(Link& link) : link_(link) {}
    virtual ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // For the log: "contact read", "upload", ...
    virtual const char* name() const = 0;
    // The exchange gets the link: it writes its request.
    virtual void start() = 0;
    // A whole message from the reader while this exchange is under way. True when it was
    // this exchange's to take: it goes nowhere else. False sends it on to the listener
    // (which may be what the exchange wants: a battery level ends a battery request and is
    // reported like any other).
    virtual bool take(const Message& message) = 0;
    // A watchdog tick while this exchange is under way, with the connection up.
    virtual void tick() {}
    // The connection is gone: the exchange reports its one outcome, if it owes one.
    virtual void lost() = 0;
    // A ping or a battery request gives way to any other exchange: its answer cannot be
    // mistaken for another's, and waiting for it would only delay the host.
    virtual bool givesWay() const { return false; }
    // A host scan waits for a battery request: the level is asked for as the handshake ends,
    // and a host that scans at once is told to try again rather than left waiting. Only a
    // ping gives way to a scan.
    virtual bool givesWayToScan() const { return false; }
    // Whether a reader that stays silent through this exchange is dropped (the watchdog's
    // silence rule). Exchanges with a timer of their own say no.
    virtual bool silenceDropsLink() const { return true; }
    // Whether one of its answers can be a contact record (10) or "no result" (7E): the
    // late answer of a contact read that timed out could be taken for it (Link::lateContact).
    virtual bool awaitsContactOrNoResult() const { return false; }

    // When the connection is lost, outcomes come in this order, lowest first: an upload's
    // (0), then the readings waiting for their contact (1), then the rest (2).
    virtual int lossOrder() const { return 2; }

    bool ended() const { return ended_; }

protected:
    // The exchange's timer: timedOut() runs once after `seconds` unless disarmed or ended.
    void arm(double seconds);
    void disarm();
    virtual void timedOut() {}
    // Ends the exchange; the queue starts the next one: `next` when given (the next step of
    // a sequence, ahead of those waiting), else the first that waits.
    void finish(std::shared_ptr<Exchange> next = nullptr);

    Link& link_;

private:
    friend class ExchangeQueue;
    std::shared_ptr<platform::Timer> timer_;
    bool ended_ = false;
};

// Who uses the link: the exchange under way and those waiting for it, in order.
class ExchangeQueue {
public:
    explicit ExchangeQueue(Link& link) : link_(link) {}

    // Nothing under way: the link is free for a host scan or a contact write.
    bool idle() const { return !current_; }
    const std::shared_ptr<Exchange>& current() const { return current_; }
    std::size_t waiting() const { return waiting_.size(); }

    // Puts `exchange` at the end of the line and starts what waits if the link is free (a
    // ping or battery request under way gives way).
    void submit(std::shared_ptr<Exchange> exchange);
    // Starts `exchange` ahead of those waiting, now if the link is free or held by an
    // exchange that gives way; else first in line.
    void startNow(std::shared_ptr<Exchange> exchange);
    // Starts what waits, if the link is free (or held by an exchange that gives way) and
    // connected.
    void pump();
    // `exchange` has ended: if it was the one under way, `next` or the first that waits
    // starts.
    void ended(Exchange& exchange, std::shared_ptr<Exchange> next);
    // The connection is gone: every exchange has its outcome, in the order the host expects
    // them (an upload, the readings waiting for their contact, the rest), and the queue is
    // empty.
    void loseAll();
    // Every waiting exchange, oldest first, for `f`.
    template <class F>
    void forEachWaiting(F&& f) const {
        for (const auto& e : waiting_) f(*e);
    }

private:
    void begin(std::shared_ptr<Exchange> exchange);

    Link& link_;
    std::shared_ptr<Exchange> current_;
    std::deque<std::shared_ptr<Exchange>> waiting_;
};

}  // namespace orvex::detail
