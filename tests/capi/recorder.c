/* SPDX-License-Identifier: Apache-2.0 */
#include "recorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "check.h"

/* Appends one formatted line and then runs the optional action, which therefore sees its own line
   as the last one. Once RECORDER_LINES lines are held, later events are dropped without a line and
   without the action. A line longer than RECORDER_LINE_SIZE - 1 characters is cut by vsnprintf. */
static void add(recorder *r, const char *format, ...) {
    if (r->count == RECORDER_LINES) return;
    char *line = r->lines[r->count];
    va_list args;
    va_start(args, format);
    vsnprintf(line, RECORDER_LINE_SIZE, format, args);
    va_end(args);
    ++r->count;
    if (r->action) r->action(r, line);
}

/* "FDXB: 999 000000012345 +44 7946 0001/OWNER@EXAMPLE.COM", or "none". */
static void describe(const orvex_scan_result *result, char *out, size_t size) {
    /* A null result is written as "none", so a callback that receives no result still gives a
       line. */
    if (!result) {
        snprintf(out, size, "none");
        return;
    }
    const char *text = orvex_scan_result_text(result);
    const orvex_contact *contact = orvex_scan_result_contact(result);
    /* Without a contact, only the tag text is written, or "undecoded" when the result has no text. */
    if (!contact) {
        snprintf(out, size, "%s", text ? text : "undecoded");
        return;
    }
    /* The texts come without the record's padding: a space at the end would show here. */
    snprintf(out, size, "%s %s/%s", text ? text : "undecoded", orvex_contact_phone(contact),
             orvex_contact_email(contact));
}

/* ENTER casts the user data back to the recorder and counts the callback as running; LEAVE undoes
   that. recorder_release checks that the count is zero, so every callback must pair them, and a
   return placed between them would leave the count raised. */
#define ENTER(user_data) recorder *r = (recorder *)(user_data); ++r->inside
#define LEAVE() --r->inside

static void on_bluetooth_ready(orvex_reader *reader, void *user_data) {
    ENTER(user_data);
    add(r, "bluetooth_ready");
    /* With connect_when_ready set, the connection is requested from inside the ready callback
       itself; this is how recorder_connect gets from initialize to a connection. */
    if (r->connect_when_ready) CHECK_OK(orvex_reader_connect(reader));
    LEAVE();
}

static void on_bluetooth_error(orvex_reader *reader, orvex_bluetooth_error error, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "bluetooth_error %s", orvex_bluetooth_error_name(error));
    LEAVE();
}

static void on_ble_detected(orvex_reader *reader, const char *prefix, const char *name,
                            void *user_data) {
    (void)reader;
    (void)prefix;
    (void)name;
    ENTER(user_data);
    /* Detections are only counted, never written, so they cannot fill the fixed line buffer. */
    ++r->ble_detected;
    LEAVE();
}

static void on_connecting(orvex_reader *reader, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "connecting");
    LEAVE();
}

static void on_connection_failed(orvex_reader *reader, orvex_connection_error error,
                                 void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "connection_failed %s", orvex_connection_error_name(error));
    LEAVE();
}

static void on_connected(orvex_reader *reader, void *user_data) {
    ENTER(user_data);
    /* The reader's own state must already say connected when this callback runs. */
    CHECK(orvex_reader_is_connected(reader));
    add(r, "connected");
    LEAVE();
}

static void on_disconnected(orvex_reader *reader, orvex_disconnection_cause cause,
                            void *user_data) {
    ENTER(user_data);
    /* Likewise, the reader must already report itself as not connected when the disconnection is
       delivered. */
    CHECK(!orvex_reader_is_connected(reader));
    add(r, "disconnected %s", orvex_disconnection_cause_name(cause));
    LEAVE();
}

static void on_scan_received(orvex_reader *reader, const orvex_scan_result *result,
                             bool contact_pending, void *user_data) {
    (void)reader;
    ENTER(user_data);
    char text[RECORDER_LINE_SIZE];
    describe(result, text, sizeof text);
    /* Only a final reading with a result is copied. The previous copy is destroyed and cleared
       first, so kept holds just the latest reading, and it stays null rather than dangling if the
       copy fails. */
    if (!contact_pending && result) {
        orvex_scan_result_destroy(r->kept);
        r->kept = NULL;
        CHECK_OK(orvex_scan_result_copy(result, &r->kept));
    }
    add(r, "scan_received %s %s", contact_pending ? "pending" : "final", text);
    LEAVE();
}

static void on_reader_scanning(orvex_reader *reader, bool active, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "reader_scanning %s", active ? "on" : "off");
    LEAVE();
}

static void on_export_received(orvex_reader *reader, const orvex_scan_result *result,
                               long number, void *user_data) {
    (void)reader;
    ENTER(user_data);
    char text[RECORDER_LINE_SIZE];
    describe(result, text, sizeof text);
    add(r, "export %ld %s", number, text);
    LEAVE();
}

static void on_scan_failed(orvex_reader *reader, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "scan_failed");
    LEAVE();
}

static void on_version(orvex_reader *reader, const char *text, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "version %s", text);
    LEAVE();
}

static void on_battery(orvex_reader *reader, long level, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "battery %ld", level);
    LEAVE();
}

static void on_update_started(orvex_reader *reader, long slices, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "update_started %ld", slices);
    LEAVE();
}

static void on_update_progress(orvex_reader *reader, long slice, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "update_progress %ld", slice);
    LEAVE();
}

static void on_update_ended(orvex_reader *reader, orvex_update_status status, void *user_data) {
    (void)reader;
    ENTER(user_data);
    add(r, "update_ended %s", orvex_update_status_name(status));
    LEAVE();
}

/* Registers each handler of this file on a new set, which the caller owns and must destroy; every
   handler receives the recorder as its user data. */
orvex_reader_callbacks *recorder_callbacks(void) {
    orvex_reader_callbacks *c = NULL;
    CHECK_OK(orvex_reader_callbacks_create(&c));
    CHECK_OK(orvex_reader_callbacks_on_bluetooth_ready(c, on_bluetooth_ready));
    CHECK_OK(orvex_reader_callbacks_on_bluetooth_error(c, on_bluetooth_error));
    CHECK_OK(orvex_reader_callbacks_on_ble_detected(c, on_ble_detected));
    CHECK_OK(orvex_reader_callbacks_on_connecting(c, on_connecting));
    CHECK_OK(orvex_reader_callbacks_on_connection_failed(c, on_connection_failed));
    CHECK_OK(orvex_reader_callbacks_on_connected(c, on_connected));
    CHECK_OK(orvex_reader_callbacks_on_disconnected(c, on_disconnected));
    CHECK_OK(orvex_reader_callbacks_on_scan_received(c, on_scan_received));
    CHECK_OK(orvex_reader_callbacks_on_reader_scanning(c, on_reader_scanning));
    CHECK_OK(orvex_reader_callbacks_on_export_received(c, on_export_received));
    CHECK_OK(orvex_reader_callbacks_on_scan_failed(c, on_scan_failed));
    CHECK_OK(orvex_reader_callbacks_on_version(c, on_version));
    CHECK_OK(orvex_reader_callbacks_on_battery(c, on_battery));
    CHECK_OK(orvex_reader_callbacks_on_update_started(c, on_update_started));
    CHECK_OK(orvex_reader_callbacks_on_update_progress(c, on_update_progress));
    CHECK_OK(orvex_reader_callbacks_on_update_ended(c, on_update_ended));
    return c;
}

void recorder_release(void *user_data) {
    recorder *r = (recorder *)user_data;
    /* Releasing while a callback of the set is still on the stack would leave inside above zero
       and fail this check. */
    CHECK_INT(r->inside, 0); /* never while a callback of the set runs */
    ++r->released;
}

void recorder_start(recorder *r, const orvex_sim_reader_config *config) {
    /* Zeroing clears count, kept, action, context and connect_when_ready as well. Callers must
       therefore set those fields after this call, as recorder_connect does. */
    memset(r, 0, sizeof *r);
    CHECK_OK(orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &r->platform));
    CHECK_OK(orvex_sim_add_nearby_devices(r->platform));
    CHECK_OK(orvex_sim_reader_attach(r->platform, config, &r->device));
    CHECK_OK(orvex_reader_create(r->platform, &r->reader));
    orvex_reader_callbacks *callbacks = recorder_callbacks();
    /* The recorder itself is the user data, and recorder_release is its release hook, which
       whole_session sees run once the reader is destroyed. */
    CHECK_OK(orvex_reader_set_callbacks(r->reader, callbacks, r, recorder_release));
    /* The set is destroyed right after it is handed over; the tests still receive events
       afterwards, through the reader. */
    orvex_reader_callbacks_destroy(callbacks);
}

void recorder_connect(recorder *r, const orvex_sim_reader_config *config) {
    recorder_start(r, config);
    r->connect_when_ready = true;
    CHECK_OK(orvex_reader_initialize(r->reader));
    /* Ten virtual seconds are given to the set-up. The battery line is its last step, so finding
       one counts as connected, and the lines are dumped otherwise. */
    recorder_advance(r, 10.0);
    if (!CHECK(recorder_find_prefix(r, 0, "battery ") >= 0)) recorder_dump(r);
}

void recorder_stop(recorder *r) {
    /* Destroying the reader is what releases the user data. A test that destroys the reader itself
       sets r->reader to NULL before calling this function. */
    orvex_reader_destroy(r->reader);
    r->reader = NULL;
    orvex_sim_reader_destroy(r->device);
    orvex_platform_destroy(r->platform);
    orvex_scan_result_destroy(r->kept);
    r->kept = NULL;
}

void recorder_advance(recorder *r, double seconds) {
    CHECK_OK(orvex_sim_advance(r->platform, seconds));
}

/* Exact match only. A `from` at or past count finds nothing and returns -1. */
long recorder_find(const recorder *r, size_t from, const char *line) {
    for (size_t i = from; i < r->count; ++i) {
        if (strcmp(r->lines[i], line) == 0) return (long)i;
    }
    return -1;
}

long recorder_find_prefix(const recorder *r, size_t from, const char *prefix) {
    for (size_t i = from; i < r->count; ++i) {
        /* Compares only the first strlen(prefix) characters, so an empty prefix matches any line. */
        if (strncmp(r->lines[i], prefix, strlen(prefix)) == 0) return (long)i;
    }
    return -1;
}

/* Counts over every line held, from the first; there is no start index. */
size_t recorder_count(const recorder *r, const char *prefix) {
    size_t n = 0;
    for (size_t i = 0; i < r->count; ++i) {
        if (strncmp(r->lines[i], prefix, strlen(prefix)) == 0) ++n;
    }
    return n;
}

void recorder_dump(const recorder *r) {
    fprintf(stderr, "events (%zu):\n", r->count);
    for (size_t i = 0; i < r->count; ++i) fprintf(stderr, "  %s\n", r->lines[i]);
}
