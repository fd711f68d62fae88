// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "orvex/platform/Platform.hpp"
#include "reader/Commands.hpp"

// The one writer of the link: everything the host sends to the reader is framed here, from
// the command table below, and leaves in writes the peripheral can take. The message table
// of what the reader sends is beside it (MessageFramer.hpp).
//
//   command        frame
//   ping           FE 00 FE 01
//   version        FE 00 07 FE 01
//   battery        FE 00 0E FE 01
//   scan           FE 00 08 0F FE 01
//   checkMicroApp  FE 00 04 FE 01
//   contactRead    FE 00 03 10 10 7C FE 01
//   contactWrite   FE 00 03 11 10 7C, the 24-byte contact record, FE 01
//   lock           FE 00 00, the micro app's 16-byte head, FE 01
//   slice          FE 00 01, up to 80 bytes of the micro app's body, FE 01
//   unlock         FE 00 02 FE 01
//
// Inside a frame every FE byte of the payload is doubled, so that only the markers FE 00 and
// FE 01 hold a single FE.

namespace orvex::detail {

enum class Command : std::uint8_t {
    ping,
    version,
    battery,
    scan,
    checkMicroApp,
    contactRead,
    contactWrite,
    lock,
    slice,
    unlock,
};

// The whole frame of `command` with `payload` (empty for the commands without one).
Bytes frame(Command command, std::span<const std::uint8_t> payload = {});

// Writes to the link's reader: the three fields it is made with belong to the link, which
// sets and clears them as connections come and go; while there is no reader or no
// characteristic to write to, nothing is written.
//
// Each frame is cut into writes of at most the peripheral's largest write length (the
// reader puts the byte stream together again). Writes without response wait, in order,
// while the peripheral cannot take them, and go out when it says it is ready again: none is
// lost, reordered or sent twice.
class Writer {
public:
    Writer(const std::shared_ptr<platform::Peripheral>& peripheral,
           const std::shared_ptr<platform::Characteristic>& characteristic,
           const platform::WriteType& type)
        : peripheral_(peripheral), characteristic_(characteristic), type_(type) {}

    // Frames and writes `command`.
    void send(Command command, std::span<const std::uint8_t> payload = {});
    // The peripheral can take writes without response again: what waits goes out.
    void readyToWrite() { flush(); }
    // The connection is gone: what waits is dropped with it.
    void clear() { held_.clear(); }

private:
    void flush();

    const std::shared_ptr<platform::Peripheral>& peripheral_;
    const std::shared_ptr<platform::Characteristic>& characteristic_;
    const platform::WriteType& type_;
    Bytes frame_;  // kept for its capacity: an upload frames a slice after another
    std::deque<Bytes> held_;
};

}  // namespace orvex::detail
