// SPDX-License-Identifier: Apache-2.0
// Platforms in the C interface: the BlueZ backend, and letting a handle go.

#include <string>

#include "capi/Handles.hpp"
#include "orvex/bluez/Bluez.hpp"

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
            if (why) *why = orvex::capi::allocatedCopy(error.empty() ? "no Bluetooth backend in this build" : error);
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
