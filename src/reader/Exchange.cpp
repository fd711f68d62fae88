// SPDX-License-Identifier: Apache-2.0
#include "reader/Exchange.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "reader/Link.hpp"
#include "reader/Logging.hpp"

namespace orvex::detail {

Exchange::~Exchange() {
    disarm();
}

void Exchange::arm(double seconds) {
    disarm();
    auto platform = link_.platform();
    if (!platform) return;
    log(LogLevel::debug, "timer armed: {:g} s", seconds);
    timer_ = platform->scheduleTimer(seconds, false, [weak = weak_from_this(), seconds] {
        auto self = weak.lock();
        if (!self || self->ended_) return;
        log(LogLevel::debug, "timer of {:g} s fired", seconds);
        self->timer_.reset();
        self->timedOut();
    });
}

void Exchange::disarm() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void Exchange::finish(std::shared_ptr<Exchange> next) {
    if (ended_) return;
    ended_ = true;
    disarm();
    link_.exchanges().ended(*this, std::move(next));
}

void ExchangeQueue::submit(std::shared_ptr<Exchange> exchange) {
    waiting_.push_back(std::move(exchange));
    pump();
}

void ExchangeQueue::startNow(std::shared_ptr<Exchange> exchange) {
    waiting_.push_front(std::move(exchange));
    pump();
}

void ExchangeQueue::pump() {
    while (!waiting_.empty() && link_.isConnected()) {
        if (current_) {
            if (!current_->givesWay()) return;
            log(LogLevel::debug, "the {} gives way to a {}", current_->name(),
                waiting_.front()->name());
            auto yielding = std::exchange(current_, nullptr);
            yielding->ended_ = true;
            yielding->disarm();
        }
        if (waiting_.front()->awaitsContactOrNoResult() && link_.lateContactPending()) {
            // What comes next could take the late answer for its own: a fence first.
            begin(link_.makeFence());
            return;
        }
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        begin(std::move(next));
    }
}

void ExchangeQueue::begin(std::shared_ptr<Exchange> exchange) {
    current_ = exchange;
    log(LogLevel::debug, "exchange started: {}", exchange->name());
    exchange->start();
    // It may have ended at once (an upload with no image); ended() started the next one.
}

void ExchangeQueue::ended(Exchange& exchange, std::shared_ptr<Exchange> next) {
    if (current_.get() != &exchange) {
        // A waiting exchange that ended before its turn (a host scan whose link went away).
        std::erase_if(waiting_, [&](const auto& e) { return e.get() == &exchange; });
        return;
    }
    log(LogLevel::debug, "exchange ended: {}", exchange.name());
    // Kept alive until the end of this call: its caller may be one of its own members.
    auto done = std::exchange(current_, nullptr);
    if (next) begin(std::move(next));
    if (!current_ || current_->givesWay()) pump();
}

void ExchangeQueue::loseAll() {
    std::vector<std::shared_ptr<Exchange>> all;
    if (current_) all.push_back(std::exchange(current_, nullptr));
    for (auto& e : waiting_) all.push_back(std::move(e));
    waiting_.clear();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a->lossOrder() < b->lossOrder(); });
    for (auto& e : all) {
        if (e->ended_) continue;
        e->ended_ = true;
        e->disarm();
        e->lost();
    }
}

}  // namespace orvex::detail
