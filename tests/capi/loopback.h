/* SPDX-License-Identifier: Apache-2.0 */
/* A loopback Bluetooth stack written in C: an #orvex_platform made with
   orvex_host_platform_create() whose far side is a detached simulated reader. The test's
   thread runs the link's queue, keeps the clock and fires the timers, so a session is
   deterministic. */
#ifndef ORVEX_CAPI_LOOPBACK_H
#define ORVEX_CAPI_LOOPBACK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <orvex/orvex.h>
#include <orvex/orvex_sim.h>

#define LOOPBACK_TIMERS 64

typedef struct loopback {
    orvex_platform *platform;
    orvex_sim_reader *device;
    double now;
    struct {
        uint64_t number;
        double due;
        bool armed;
    } timers[LOOPBACK_TIMERS];

    const char *service;
    const char *notify;
    const char *write;
    orvex_write_type write_type;

    size_t write_length;         /* reported to the link when it connects */
    size_t longest_write;        /* the longest write seen */
    size_t writes;               /* writes taken */
    size_t refused;              /* writes refused while not ready */
    size_t stall_at;             /* after this write (from 1) the peripheral is not ready ... */
    double stall_seconds;        /* ... for this long; 0: never */
    double ready_again_at;       /* when it is ready again; negative: not stalled */
    bool ignore_connect;         /* a stack that never answers a connection request */
    int wakes;                   /* calls of wake */
    int connects;
    int cancels;
    int released;
} loopback;

/** The identifier the loopback gives its reader: opaque, as CoreBluetooth's are. */
#define LOOPBACK_READER_ID "5E3F1A2B-7C4D-4E8F-9A0B-1C2D3E4F5A6B"

/** Makes the platform and the simulated reader (config NULL: the defaults), adapter on. */
void loopback_start(loopback *lb, const orvex_sim_reader_config *config);
/** Moves the clock on by `seconds`, running everything due on the way. */
void loopback_advance(loopback *lb, double seconds);
/** Destroys the reader device and the platform handle. */
void loopback_stop(loopback *lb);

#endif
