// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvex/platform/Platform.hpp"
#include "orvex/Export.hpp"

/// \file
/// Recording a session for `orvex replay`.
///
/// A recorder is a platform that forwards everything to the platform it wraps and writes
/// down, as a replay script, what that platform delivered to the link: the adapter state,
/// every peripheral discovered, connection outcomes, services and characteristics, every
/// notification, disconnections, and the host's operations, with the time between them.
/// `orvex replay FILE` then runs the same conversation in virtual time and prints the
/// delegate calls the live session made, so that a problem seen in the field becomes a
/// file to attach to a bug report and to turn into a test.
///
/// \code
/// std::string why;
/// auto platform = orvex::bluez::makePlatform({}, &why);
/// auto recorded = orvex::record::recordToFile(platform, "session.txt", &why);
/// auto link = orvex::ReaderInterface::create(recorded);
/// \endcode
///
/// Wrap the platform of one link (a recorder records one conversation). The recorder makes
/// the live session one the replay can repeat exactly:
/// - It keeps the link's timers itself and fires them in the order the replay will, each at
///   its due time, however late or out of order the wrapped platform's timers fire; the
///   waits of the script are placed so that every timer fires in the replay on the same side
///   of every event as it did live.
/// - Its now() is the script's clock (the wrapped platform's time when the recording began,
///   plus the waits written so far, or the due time of the timer being fired), so that the
///   link's rules in time decide live as they will in the replay.
/// - Only what reaches the link is written down: a callback that finds the link gone is no
///   part of the conversation, and the script ends with the last thing the link did.
///
/// What a host does to its delegate (setDelegate(), or letting the link go) is not recorded:
/// a host that does so while the reader still talks gets, in the replay, the calls it no
/// longer heard live.

namespace orvex::record {

/// Receives the script one line at a time (without a line end), on the link queue.
using LineSink = std::function<void(std::string_view line)>;

/// A platform that forwards to `platform` and hands every script line to `sink`.
ORVEX_EXPORT std::shared_ptr<platform::Platform> recordTo(
    std::shared_ptr<platform::Platform> platform, LineSink sink);

/// The same, writing the script to the file at `path` (replaced if it exists), each line
/// flushed as it is written so that a crash loses nothing already seen. Returns nullptr,
/// with a one-line reason in `*error` if given, when the file cannot be opened.
ORVEX_EXPORT std::shared_ptr<platform::Platform> recordToFile(
    std::shared_ptr<platform::Platform> platform, const std::string& path,
    std::string* error = nullptr);

}  // namespace orvex::record
