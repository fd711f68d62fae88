// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "orvex/platform/Platform.hpp"

namespace orvex::testing {

/// A C host platform (orvex_host_platform_create()) whose host is a C++ platform: the
/// builder's callbacks are answered by `host` (scan, connect, discover, subscribe, write,
/// timers and clock), what `host` reports to its delegates goes back through the
/// `orvex_host_platform_` event functions, and the C platform's queue runs on `host`'s link
/// queue. A link made on the result runs through the whole C seam while `host` (a simulated
/// platform, say) decides what happens, so its output can be compared with the same link
/// made on `host` directly. Everything runs on `host`'s loop, one thread. The host's central
/// is made at once, as a host makes its stack before the platform.
std::shared_ptr<platform::Platform> throughCSeam(std::shared_ptr<platform::Platform> host);

}  // namespace orvex::testing
