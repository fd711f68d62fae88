/* SPDX-License-Identifier: Apache-2.0 */
/* A host for the tests: a callback set that writes every event of a reader as one line,
   on a simulated platform in virtual time (every callback runs on the test's thread). */
#ifndef ORVEX_CAPI_RECORDER_H
#define ORVEX_CAPI_RECORDER_H

#include <stdbool.h>
#include <stddef.h>

#include <orvex/orvex.h>
#include <orvex/orvex_sim.h>

#define RECORDER_LINES 256
#define RECORDER_LINE_SIZE 160

typedef struct recorder recorder;

/** Called after each event is written down, inside the callback. */
typedef void (*recorder_action)(recorder *r, const char *line);

struct recorder {
    orvex_platform *platform;
    orvex_sim_reader *device;
    orvex_reader *reader;

    char lines[RECORDER_LINES][RECORDER_LINE_SIZE];
    size_t count;
    size_t ble_detected; /* counted, not written: they are many */
    int released;        /* how often the callback set's user data was released */
    int inside;          /* callbacks of the set running now */
    bool connect_when_ready;
    recorder_action action;
    void *context;
    orvex_scan_result *kept; /* the last final reading, copied */
};

/** Lines are written like "connected", "battery 89", "scan_received final FDXB: 999
    000000012345 +44 7946 0001/OWNER@EXAMPLE.COM" (texts with trailing spaces cut). */

/** A virtual-time platform with the simulated reader made from `config` (NULL: the
    defaults), and a reader on it with the recorder's callbacks. */
void recorder_start(recorder *r, const orvex_sim_reader_config *config);
/** Starts and connects: initialize, the Bluetooth-ready callback connects, and the
    set-up runs to its end (the battery line). */
void recorder_connect(recorder *r, const orvex_sim_reader_config *config);
/** Destroys what recorder_start() made (the reader when it is still there). */
void recorder_stop(recorder *r);

/** The callbacks the recorder gives a reader; the user data is the recorder. */
orvex_reader_callbacks *recorder_callbacks(void);
/** The release hook of the recorder's user data: counts. */
void recorder_release(void *user_data);

/** Moves virtual time on. */
void recorder_advance(recorder *r, double seconds);
/** Index of the first line at or after `from` equal to `line`, or -1. */
long recorder_find(const recorder *r, size_t from, const char *line);
/** Index of the first line at or after `from` that starts with `prefix`, or -1. */
long recorder_find_prefix(const recorder *r, size_t from, const char *prefix);
/** How many lines start with `prefix`. */
size_t recorder_count(const recorder *r, const char *prefix);
/** Writes every line to standard error (for a failing check). */
void recorder_dump(const recorder *r);

#endif
