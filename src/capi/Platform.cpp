// SPDX-License-Identifier: Apache-2.0
// Platforms in the C interface: the BlueZ backend, and letting a handle go.

#include <cstdlib>
#include <cstring>
#include <string>

#include "capi/Handles.hpp"
#include "orvex/bluez/Bluez.hpp"

namespace {

// A copy the caller frees with orvex_string_free(); nullptr when memory ran out.
char* allocatedCopy(const std::string& text) noexcept {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

orvex_error orvex_bluez_platform_create(const char* adapter, orvex_platform** platform,
                                        char** why) {
    if (why) *why = nullptr;
    if (!platform) return ORVEX_ERROR_INVALID_ARGUMENT;
    *platform = nullptr;
    return orvex::capi::guarded([&] {
        orvex::bluez::Options options;
        if (adapter) options.adapter = adapter;
        std::string error;
        auto made = orvex::bluez::makePlatform(options, &error);
        if (!made) {
            if (why) *why = allocatedCopy(error.empty() ? "no Bluetooth backend in this build" : error);
            return ORVEX_ERROR_UNAVAILABLE;
        }
        *platform = new orvex_platform{std::move(made)};
        return ORVEX_OK;
    });
}

void orvex_platform_destroy(orvex_platform* platform) {
    // The platform's destructor may join its threads; it does not throw.
    delete platform;
}

}  // extern "C"
