// SPDX-License-Identifier: Apache-2.0
#include "reader/Writer.hpp"

#include <algorithm>
#include <array>

#include "reader/Logging.hpp"

namespace orvex::detail {
namespace {

constexpr std::uint8_t MARK = 0xFE;

// What follows the opening FE 00 of each command, and whether a payload comes after it.
struct CommandRow {
    Command command;
    std::array<std::uint8_t, 4> body;
    std::uint8_t bodySize;
    bool payload;
};

// Indexed by the numeric value of Command, so row i must describe command i; the static_assert
// below checks this at compile time, and rowOf relies on it.
constexpr std::array<CommandRow, 10> COMMANDS{{
    {Command::ping, {}, 0, false},
    {Command::version, {0x07}, 1, false},
    {Command::battery, {0x0E}, 1, false},
    {Command::scan, {0x08, 0x0F}, 2, false},
    {Command::checkMicroApp, {0x04}, 1, false},
    {Command::contactRead, {0x03, 0x10, 0x10, 0x7C}, 4, false},
    {Command::contactWrite, {0x03, 0x11, 0x10, 0x7C}, 4, true},
    {Command::lock, {0x00}, 1, true},
    {Command::slice, {0x01}, 1, true},
    {Command::unlock, {0x02}, 1, false},
}};

const CommandRow& rowOf(Command command) {
    return COMMANDS[static_cast<std::size_t>(command)];
}

// The buffer is cleared first, so a reused buffer holds only this frame. The payload is used only
// where the row allows one and is ignored otherwise. Each FE payload byte is doubled: a lock head
// of 12 FE 34 becomes FE 00 00 12 FE FE 34 FE 01.
void frameInto(Bytes& out, Command command, std::span<const std::uint8_t> payload) {
    const auto& row = rowOf(command);
    out.clear();
    out.push_back(MARK);
    out.push_back(0x00);
    // Only the first bodySize bytes of the four-byte body are copied; scan uses two of them.
    out.insert(out.end(), row.body.begin(), row.body.begin() + row.bodySize);
    if (row.payload) {
        for (const auto byte : payload) {
            out.push_back(byte);
            if (byte == MARK) out.push_back(MARK);
        }
    }
    out.push_back(MARK);
    out.push_back(0x01);
}

}  // namespace

static_assert([] {
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        if (static_cast<std::size_t>(COMMANDS[i].command) != i) return false;
    }
    return true;
}(), "the command table is in the order of Command");

Bytes frame(Command command, std::span<const std::uint8_t> payload) {
    Bytes out;
    frameInto(out, command, payload);
    return out;
}

void Writer::send(Command command, std::span<const std::uint8_t> payload) {
    if (!peripheral_ || !characteristic_) return;
    frameInto(frame_, command, payload);
    traceWrite(*peripheral_, frame_);
    // Clamped to at least 1, since a reported length of 0 would leave `at` stuck and the loop
    // endless. A 10-byte frame with a limit of 4 is cut into pieces of 4, 4 and 2 bytes.
    const auto limit = std::max<std::size_t>(1, peripheral_->maximumWriteLength(type_));
    for (std::size_t at = 0; at < frame_.size(); at += limit) {
        const auto end = std::min(frame_.size(), at + limit);
        // Pieces are queued behind any that are still waiting, so frames never interleave.
        held_.emplace_back(frame_.begin() + static_cast<std::ptrdiff_t>(at),
                           frame_.begin() + static_cast<std::ptrdiff_t>(end));
    }
    flush();
}

void Writer::flush() {
    // Without a connection, held pieces are dropped rather than kept for a later reader.
    if (!peripheral_ || !characteristic_) {
        held_.clear();
        return;
    }
    while (!held_.empty()) {
        // Only writes without response wait here; writes with response go out at once.
        if (type_ == platform::WriteType::withoutResponse &&
            !peripheral_->canSendWriteWithoutResponse()) {
            log(LogLevel::debug, "{} writes wait for the peripheral to be ready", held_.size());
            return;
        }
        // Taken off first: the write is the peripheral's from here on, whatever it calls.
        const Bytes piece = std::move(held_.front());
        held_.pop_front();
        peripheral_->writeValue(piece, characteristic_, type_);
    }
}

}  // namespace orvex::detail
