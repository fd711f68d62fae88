// SPDX-License-Identifier: Apache-2.0
#pragma once

// The handles of <orvex/orvex_sim.h>, shared by its source files.

#include <memory>

#include "capi/Handles.hpp"
#include "orvex/orvex_sim.h"
#include "orvex/sim/SimReader.hpp"

namespace orvex::capi {
class DetachedContext;  // Detached.cpp: the clock and link of a reader on no platform
}

struct orvex_sim_reader_config {
    orvex::sim::SimReaderConfig config;
};

struct orvex_sim_reader {
    std::shared_ptr<orvex::sim::SimReader> reader;
    // Only for a reader made by orvex_sim_reader_create_detached().
    std::shared_ptr<orvex::capi::DetachedContext> detached;
};
