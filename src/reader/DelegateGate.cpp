// SPDX-License-Identifier: Apache-2.0
#include "reader/DelegateGate.hpp"

#include <utility>

namespace orvex::detail {
namespace {

// The entries this thread is inside, innermost first, each naming the one it is inside:
// close() from inside a call must not wait for that call.
thread_local const DelegateGate::Entry* innermostEntry = nullptr;

}  // namespace

DelegateGate::Entry::Entry(DelegateGate& gate) : gate_(gate) {
    {
        std::lock_guard lock(gate.mutex_);
        if (!gate.closed_) {
            delegate_ = gate.delegate_;
            ++gate.inFlight_;
            counted_ = true;
        }
    }
    outer_ = innermostEntry;
    innermostEntry = this;
}

DelegateGate::Entry::~Entry() {
    innermostEntry = outer_;
    // Released before the entry counts itself out: a delegate the host replaced during the
    // call ends here, before a waiting close() returns.
    delegate_.reset();
    if (!counted_) return;
    std::lock_guard lock(gate_.mutex_);
    --gate_.inFlight_;
    gate_.left_.notify_all();
}

std::shared_ptr<ReaderInterfaceDelegate> DelegateGate::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_;
}

void DelegateGate::setDelegate(std::shared_ptr<ReaderInterfaceDelegate> delegate) {
    std::unique_lock lock(mutex_);
    auto previous = std::exchange(delegate_, std::move(delegate));
    lock.unlock();
    // A delegate's destructor may call back into the link: never under the mutex.
    previous.reset();
}

void DelegateGate::close() {
    const int own = entriesOnThisThread();
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [&] { return inFlight_ <= own; });
}

int DelegateGate::entriesOnThisThread() const {
    int count = 0;
    for (const Entry* entry = innermostEntry; entry; entry = entry->outer_) {
        if (&entry->gate_ == this && entry->counted_) ++count;
    }
    return count;
}

bool DelegateGate::inCallOnThisThread() const {
    return entriesOnThisThread() != 0;
}

}  // namespace orvex::detail
