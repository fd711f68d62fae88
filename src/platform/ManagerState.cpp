// SPDX-License-Identifier: Apache-2.0
#include "orvex/platform/Platform.hpp"

namespace orvex::platform {

// Each case returns the enumerator's name as a view of a string literal, so the result never
// dangles.
std::string_view to_string(ManagerState state) noexcept {
    switch (state) {
        case ManagerState::unknown:
            return "unknown";
        case ManagerState::resetting:
            return "resetting";
        case ManagerState::unsupported:
            return "unsupported";
        case ManagerState::unauthorized:
            return "unauthorized";
        case ManagerState::poweredOff:
            return "poweredOff";
        case ManagerState::poweredOn:
            return "poweredOn";
    }
    // Values outside the six cases give "unknown", the same text as ManagerState::unknown, so the
    // two read alike.
    return "unknown";
}

}  // namespace orvex::platform
