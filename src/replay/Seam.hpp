// SPDX-License-Identifier: Apache-2.0
#pragma once

// A replay whose link runs on another platform made over the simulated one: how the tests
// run every scenario through a seam (such as the C host platform) and compare the output.
// Not installed: the public Replay always runs the link on the simulated platform itself.

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "orvex/platform/Platform.hpp"
#include "orvex/sim/Replay.hpp"
#include "orvex/sim/SimPlatform.hpp"

namespace orvex::sim {

/// Makes the platform the link runs on from the replay's simulated one, which prints every
/// call it receives; empty: the simulated platform itself.
using LinkPlatform = std::function<std::shared_ptr<platform::Platform>(
    const std::shared_ptr<SimPlatform>& simulated)>;

/// runScript(), with the link on the platform `linkPlatform` makes.
std::optional<std::string> runScriptOn(std::istream& script, const Replay::Sink& out,
                                       const LinkPlatform& linkPlatform);

}  // namespace orvex::sim
