// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "orvex/ReaderInterfaceDelegate.hpp"

namespace orvex::detail {

// The door between the link and the host's delegate. Each delegate call enters through it:
// under a mutex it takes a snapshot of the delegate and counts itself in flight, then calls
// without the mutex. The host's side (setDelegate, close) takes the same mutex. close() marks
// the gate closed, so that no call starts from then on, and waits until the calls in flight
// have left (all but those of its own thread: a host may let the link go from inside a
// delegate call). A delegate replaced during a call stays alive through the snapshot until
// that call ends; it is released before the call counts itself out, so close() returns only
// once its destructor has run.
//
// A reader sends a few hundred messages a second; an uncontended mutex per call costs tens
// of nanoseconds, far below what a call into the host costs.
class DelegateGate {
public:
    // One delegate call, or a run of them that must not see the delegate change in between.
    class Entry {
    public:
        explicit Entry(DelegateGate& gate);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        // The delegate to call; nullptr when there is none or the gate is closed.
        ReaderInterfaceDelegate* delegate() const { return delegate_.get(); }
        // Whether the gate let the call in (it was not closed).
        bool admitted() const { return counted_; }

    private:
        friend class DelegateGate;
        DelegateGate& gate_;
        std::shared_ptr<ReaderInterfaceDelegate> delegate_;
        bool counted_ = false;
        const Entry* outer_ = nullptr;
    };

    std::shared_ptr<ReaderInterfaceDelegate> delegate() const;
    void setDelegate(std::shared_ptr<ReaderInterfaceDelegate> delegate);
    // No call starts from now on; waits for the calls in flight on other threads.
    void close();
    // Whether the calling thread is inside a call that entered this gate.
    bool inCallOnThisThread() const;

private:
    int entriesOnThisThread() const;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    std::shared_ptr<ReaderInterfaceDelegate> delegate_;
    bool closed_ = false;
    int inFlight_ = 0;
};

}  // namespace orvex::detail
