// SPDX-License-Identifier: Apache-2.0
// The log hook in the C interface.

#include <memory>
#include <string>
#include <string_view>

#include "capi/Handles.hpp"
#include "orvex/Log.hpp"

namespace {

// The host's handler and its user data. The library keeps the handler while messages are
// delivered to it, so the user data is released once the last copy of it ends: after the
// handler was replaced and no message is on its way to it any more.
struct LogSink {
    LogSink(orvex_log_fn fn, void* data) : fn(fn), userData(data) {}

    orvex_log_fn fn;
    orvex::capi::UserData userData;
};

}  // namespace

extern "C" {

orvex_error orvex_set_log_handler(orvex_log_level level, orvex_log_fn handler, void* user_data,
                                  orvex_release_fn release) {
    const int wanted = orvex::capi::raw(level);
    if (wanted < ORVEX_LOG_ERROR || wanted > ORVEX_LOG_TRACE) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        const auto cppLevel = static_cast<orvex::LogLevel>(wanted);
        if (!handler) {
            orvex::setLogHandler(cppLevel, nullptr);
            if (release) release(user_data);
            return ORVEX_OK;
        }
        auto sink = std::make_shared<LogSink>(handler, user_data);
        orvex::LogHandler deliver = [sink](orvex::LogLevel messageLevel, std::string_view message) {
            // The C side wants a terminated text; the view may be part of a longer one.
            const std::string text(message);
            sink->fn(static_cast<orvex_log_level>(messageLevel), text.c_str(), sink->userData.get());
        };
        sink->userData.arm(release);
        try {
            orvex::setLogHandler(cppLevel, std::move(deliver));
        } catch (...) {
            sink->userData.disarm();
            throw;
        }
        return ORVEX_OK;
    });
}

}  // extern "C"
