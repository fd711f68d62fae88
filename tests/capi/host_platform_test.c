/* SPDX-License-Identifier: Apache-2.0 */
/* A platform on the host's own stack (orvex_host_platform_create()), driven from C: the
   loopback stack of loopback.c carries the link's bytes to a detached simulated reader. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "loopback.h"
#include "recorder.h"
#include "tests.h"

#define TAG_TEXT "FDXB: 999 000000012345"

static bool has_in_order(const recorder *r, const char *const *expected) {
    size_t at = 0;
    for (; *expected; ++expected) {
        const long found = recorder_find(r, at, *expected);
        if (!check_true(found >= 0, *expected, __FILE__, __LINE__)) {
            recorder_dump(r);
            return false;
        }
        at = (size_t)found + 1;
    }
    return true;
}

/* A reader on the loopback platform with the recorder's callbacks, connecting once ready. */
static void start_reader(recorder *r, loopback *lb, const char *address) {
    memset(r, 0, sizeof *r);
    r->platform = lb->platform;
    CHECK_OK(orvex_reader_create(lb->platform, &r->reader));
    orvex_reader_callbacks *callbacks = recorder_callbacks();
    CHECK_OK(orvex_reader_set_callbacks(r->reader, callbacks, r, recorder_release));
    orvex_reader_callbacks_destroy(callbacks);
    if (address) CHECK_OK(orvex_reader_set_address(r->reader, address));
    r->connect_when_ready = true;
    CHECK_OK(orvex_reader_initialize(r->reader));
}

/* The reader gone, with the last reading the recorder kept. */
static void stop_reader(recorder *r) {
    orvex_reader_destroy(r->reader);
    r->reader = NULL;
    orvex_scan_result_destroy(r->kept);
    r->kept = NULL;
}

typedef struct written {
    int completions;
    orvex_contact_status status;
} written;

static void on_written(orvex_reader *reader, bool success, orvex_contact_status status,
                       void *user_data) {
    (void)reader;
    (void)success;
    written *w = user_data;
    w->completions++;
    w->status = status;
}

/* Connect, a reading with its contact, a contact write and a reading on the trigger, all
   through the host's callbacks; the reader is chosen by its opaque identifier. */
static void whole_session(void) {
    loopback lb = {0};
    loopback_start(&lb, NULL);
    recorder r;
    /* The identifier in lower case: compared as text, regardless of case, never parsed. */
    start_reader(&r, &lb, "5e3f1a2b-7c4d-4e8f-9a0b-1c2d3e4f5a6b");
    loopback_advance(&lb, 10);
    static const char *const connected[] = {
        "bluetooth_ready", "connecting", "connected", "version KX100-M 2.4.1", "battery 89", NULL,
    };
    has_in_order(&r, connected);
    CHECK(orvex_reader_is_connected(r.reader));
    CHECK_INT(lb.connects, 1);

    CHECK_OK(orvex_reader_scan(r.reader));
    loopback_advance(&lb, 5);
    static const char *const scanned[] = {
        "scan_received pending " TAG_TEXT,
        "scan_received final " TAG_TEXT " +44 7946 0001/OWNER@EXAMPLE.COM",
        NULL,
    };
    has_in_order(&r, scanned);

    written w = {0};
    CHECK_OK(orvex_reader_write_contact(r.reader, "new.owner@example.org", "+44 7946 0999",
                                        "999 000000012345", on_written, &w, NULL));
    loopback_advance(&lb, 5);
    CHECK_INT(w.completions, 1);
    CHECK_INT(w.status, ORVEX_CONTACT_SUCCESS);
    orvex_contact *stored = NULL;
    CHECK_OK(orvex_sim_reader_tag_contact(lb.device, 0, &stored));
    CHECK_TEXT(orvex_contact_phone(stored), "+44 7946 0999");
    orvex_contact_destroy(stored);

    const size_t mark = r.count;
    CHECK_OK(orvex_sim_reader_trigger_reading(lb.device, ORVEX_SIM_READING_PACKED));
    loopback_advance(&lb, 5);
    CHECK(recorder_find(&r, mark, "scan_received final " TAG_TEXT
                                  " +44 7946 0999/NEW.OWNER@EXAMPLE.ORG") >= 0);
    CHECK(lb.longest_write <= 20);

    CHECK_OK(orvex_reader_disconnect(r.reader));
    loopback_advance(&lb, 5);
    CHECK(recorder_find(&r, mark, "disconnected connectionInterrupted") >= 0);
    CHECK_INT(lb.cancels, 1);

    stop_reader(&r);
    loopback_stop(&lb);
    CHECK_INT(lb.released, 1);
    CHECK_INT(r.released, 1);
}

static const uint8_t *image(void) {
    static uint8_t bytes[16 + 200];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (uint8_t)(i * 7 + (i % 5 == 0 ? 0xFE : 0));
    return bytes;
}

/* A micro-app upload over short writes, with the peripheral not ready for a second in the
   middle: every slice is accepted, and no write is longer than the peripheral takes. */
static void upload_sliced_and_paced(void) {
    static const struct {
        const char *name;
        orvex_sim_service service;
        size_t write_length;
        size_t stall_at;
    } cases[] = {
        {"writes without response of 20 bytes, not ready for a second", ORVEX_SIM_SERVICE_SERIAL16, 20, 12},
        {"writes without response of 7 bytes, not ready for a second", ORVEX_SIM_SERVICE_SERIAL16, 7, 40},
        {"writes with response of 20 bytes", ORVEX_SIM_SERVICE_UART, 20, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        CHECK_OK(orvex_sim_reader_config_set_micro_app_current(config, false));
        CHECK_OK(orvex_sim_reader_config_set_service(config, cases[i].service));
        loopback lb = {0};
        lb.write_length = cases[i].write_length;
        lb.stall_at = cases[i].stall_at;
        lb.stall_seconds = cases[i].stall_at ? 1.0 : 0.0;
        loopback_start(&lb, config);
        orvex_sim_reader_config_destroy(config);
        CHECK_OK(orvex_host_platform_set_micro_app_image(lb.platform, image(), 16 + 200));
        recorder r;
        start_reader(&r, &lb, NULL);
        loopback_advance(&lb, 30);
        static const char *const uploaded[] = {
            "connected", "update_started 2", "update_progress 0", "update_progress 1",
            "update_progress 2", "update_ended successful", "battery 89", NULL,
        };
        has_in_order(&r, uploaded);
        CHECK(lb.longest_write <= cases[i].write_length);
        CHECK(lb.writes > 216 / cases[i].write_length);
        if (cases[i].stall_at) CHECK(lb.refused > 0); /* the window did come */
        stop_reader(&r);
        loopback_stop(&lb);
    }
}

/* A stack that never answers a connection request need not time it out: the link cancels
   the attempt after 10 seconds, and the disconnection that brings fails it. */
static void connect_never_answered(void) {
    loopback lb = {0};
    lb.ignore_connect = true;
    loopback_start(&lb, NULL);
    recorder r;
    start_reader(&r, &lb, NULL);
    loopback_advance(&lb, 9.9);
    CHECK_INT(lb.connects, 1);
    CHECK_INT(lb.cancels, 0);
    CHECK_INT(recorder_count(&r, "connection_failed"), 0);
    loopback_advance(&lb, 0.2);
    CHECK_INT(lb.cancels, 1);
    CHECK_INT(recorder_count(&r, "connection_failed connectionOutOfState"), 1);
    CHECK(!orvex_reader_is_connected(r.reader));
    stop_reader(&r);
    loopback_stop(&lb);
}

/* One session, played on a platform: either the simulated platform of liborvex-sim or the
   loopback stack in C over the same simulated reader. */
typedef struct played {
    recorder r;
    loopback lb;
    bool on_loopback;
} played;

static void play_advance(played *p, double seconds) {
    if (p->on_loopback) {
        loopback_advance(&p->lb, seconds);
    } else {
        recorder_advance(&p->r, seconds);
    }
}

static orvex_sim_reader *play_device(played *p) { return p->on_loopback ? p->lb.device : p->r.device; }

static void play_session(played *p, const orvex_sim_reader_config *config, bool upload) {
    if (p->on_loopback) {
        p->lb.write_length = 512; /* as the simulated platform: whole frames */
        loopback_start(&p->lb, config);
        if (upload) CHECK_OK(orvex_host_platform_set_micro_app_image(p->lb.platform, image(), 216));
        start_reader(&p->r, &p->lb, NULL);
    } else {
        recorder_start(&p->r, config);
        if (upload) CHECK_OK(orvex_sim_set_micro_app_image(p->r.platform, image(), 216));
        p->r.connect_when_ready = true;
        CHECK_OK(orvex_reader_initialize(p->r.reader));
    }
    play_advance(p, 10);
    CHECK_OK(orvex_reader_scan(p->r.reader));
    play_advance(p, 5);
    CHECK_OK(orvex_reader_write_contact(p->r.reader, "new.owner@example.org", "+44 7946 0999",
                                        "999 000000012345", NULL, NULL, NULL));
    play_advance(p, 5);
    CHECK_OK(orvex_sim_reader_trigger_reading(play_device(p), ORVEX_SIM_READING_TEXT));
    play_advance(p, 5);
    CHECK_OK(orvex_sim_reader_export_readings(play_device(p)));
    play_advance(p, 5);
    CHECK_OK(orvex_sim_reader_report_battery(play_device(p)));
    play_advance(p, 200); /* keep-alive pings and battery requests */
    CHECK_OK(orvex_sim_reader_disconnect(play_device(p)));
    play_advance(p, 5);
}

static void play_stop(played *p) {
    if (p->on_loopback) {
        stop_reader(&p->r);
        loopback_stop(&p->lb);
    } else {
        recorder_stop(&p->r);
    }
}

/* The loopback stack in C gives the host what the simulated platform gives it, event for
   event, for a session with readings, a contact write, an export, keep-alive and the reader
   dropping the connection; and for one with an upload. */
static void matches_the_simulated_platform(void) {
    for (int upload = 0; upload <= 1; ++upload) {
        printf("  case: %s\n", upload ? "with an upload" : "readings, a contact write, an export");
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        if (upload) CHECK_OK(orvex_sim_reader_config_set_micro_app_current(config, false));
        static played on_sim, on_loopback;
        memset(&on_sim, 0, sizeof on_sim);
        memset(&on_loopback, 0, sizeof on_loopback);
        on_loopback.on_loopback = true;
        play_session(&on_sim, config, upload);
        play_session(&on_loopback, config, upload);
        orvex_sim_reader_config_destroy(config);
        bool same = CHECK_INT(on_loopback.r.count, on_sim.r.count);
        for (size_t i = 0; same && i < on_sim.r.count; ++i) {
            same = CHECK_TEXT(on_loopback.r.lines[i], on_sim.r.lines[i]);
        }
        if (!same) {
            fprintf(stderr, "simulated platform:\n");
            recorder_dump(&on_sim.r);
            fprintf(stderr, "loopback:\n");
        }
        CHECK(on_sim.r.count > 10);
        play_stop(&on_sim);
        play_stop(&on_loopback);
    }
}

static void *power_off(void *platform) {
    CHECK_OK(orvex_host_platform_adapter_state(platform, ORVEX_ADAPTER_POWERED_OFF));
    return NULL;
}

/* An event fed on another thread wakes the host and takes effect on the host's queue, in
   the next run. */
static void events_from_another_thread(void) {
    loopback lb = {0};
    loopback_start(&lb, NULL);
    recorder r;
    start_reader(&r, &lb, NULL);
    r.connect_when_ready = false;
    loopback_advance(&lb, 1);
    const int wakes = lb.wakes;
    const size_t mark = r.count;
    pthread_t thread;
    CHECK_INT(pthread_create(&thread, NULL, power_off, lb.platform), 0);
    CHECK_INT(pthread_join(thread, NULL), 0);
    CHECK(lb.wakes > wakes);
    CHECK_INT(r.count, mark); /* nothing happens before the host runs the queue */
    CHECK_OK(orvex_host_platform_run(lb.platform));
    CHECK(recorder_find(&r, mark, "bluetooth_error poweredOff") >= 0);
    stop_reader(&r);
    loopback_stop(&lb);
}

/* A builder missing a callback makes no platform and keeps nothing. */
static void builder_requires_every_callback(void) {
    orvex_host_platform_builder *builder = NULL;
    CHECK_OK(orvex_host_platform_builder_create(&builder));
    orvex_platform *platform = (orvex_platform *)1;
    int released = 0;
    CHECK_INT(orvex_host_platform_create(builder, &released, NULL, &platform),
              ORVEX_ERROR_INVALID_ARGUMENT);
    CHECK(platform == NULL);
    CHECK_INT(orvex_host_platform_builder_on_wake(builder, NULL), ORVEX_ERROR_INVALID_ARGUMENT);
    orvex_host_platform_builder_destroy(builder);

    /* The host platform's functions refuse a simulated platform. */
    orvex_platform *simulated = NULL;
    CHECK_OK(orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &simulated));
    CHECK_INT(orvex_host_platform_run(simulated), ORVEX_ERROR_NOT_SUPPORTED);
    CHECK_INT(orvex_host_platform_found(simulated, "x", "y", 0), ORVEX_ERROR_NOT_SUPPORTED);
    orvex_platform_destroy(simulated);
}

const test_case host_tests[] = {
    {"host/whole_session", whole_session},
    {"host/upload_sliced_and_paced", upload_sliced_and_paced},
    {"host/connect_never_answered", connect_never_answered},
    {"host/matches_the_simulated_platform", matches_the_simulated_platform},
    {"host/events_from_another_thread", events_from_another_thread},
    {"host/builder_requires_every_callback", builder_requires_every_callback},
};
const size_t host_test_count = sizeof host_tests / sizeof host_tests[0];
