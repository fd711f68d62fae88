/* SPDX-License-Identifier: Apache-2.0 */
/* Lifetimes through the C interface: destroying a reader from inside its own callbacks and
   from another thread, replacing callback sets, and when user data is released. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "check.h"
#include "recorder.h"
#include "tests.h"

#define TAG_ID "999 000000012345"

/* --- destroying the reader from inside one of its callbacks ----------------------------- */

typedef struct destroy_plan {
    const char *at_line; /* the event whose callback destroys the reader */
    bool destroyed;
    int released_inside; /* the set's releases seen inside the destroying callback */
} destroy_plan;

static void destroy_at(recorder *r, const char *line) {
    destroy_plan *plan = (destroy_plan *)r->context;
    if (plan->destroyed || strcmp(line, plan->at_line) != 0) return;
    orvex_reader_destroy(r->reader);
    r->reader = NULL;
    plan->destroyed = true;
    plan->released_inside = r->released;
}

static void destroy_from_callback(void) {
    static const struct {
        const char *name;
        const char *at_line;
        bool trigger_reading;
    } cases[] = {
        {"the connected callback", "connected", false},
        {"the version callback", "version KX100-M 2.4.1", false},
        {"the battery callback", "battery 89", false},
        {"a reading with its contact pending", "scan_received pending FDXB: " TAG_ID, true},
        {"the reader's scan starting", "reader_scanning on", true},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        recorder r;
        recorder_start(&r, NULL);
        destroy_plan plan = {cases[i].at_line, false, -1};
        r.context = &plan;
        if (!cases[i].trigger_reading) r.action = destroy_at;
        r.connect_when_ready = true;
        CHECK_OK(orvex_reader_initialize(r.reader));
        recorder_advance(&r, 10);
        if (cases[i].trigger_reading) {
            r.action = destroy_at;
            CHECK_OK(orvex_sim_reader_trigger_reading(r.device, ORVEX_SIM_READING_PACKED));
            recorder_advance(&r, 1);
        }
        CHECK(plan.destroyed);
        CHECK_INT(plan.released_inside, 0); /* the set's user data outlives the running call */
        CHECK_INT(r.released, 1);           /* and goes once it has returned */

        /* Nothing more reaches the host: not the rest of the reading, not the keep-alive,
           not what the reader sends by itself. */
        const size_t lines = r.count;
        CHECK_INT(recorder_find(&r, 0, cases[i].at_line), (long)lines - 1);
        CHECK_OK(orvex_sim_reader_report_battery(r.device));
        CHECK_OK(orvex_sim_reader_trigger_reading(r.device, ORVEX_SIM_READING_PACKED));
        recorder_advance(&r, 300);
        if (!CHECK_INT(r.count, lines)) recorder_dump(&r);
        CHECK_INT(r.released, 1);
        /* The destroyed reader let the device go. */
        CHECK(!orvex_sim_reader_is_connected(r.device));
        recorder_stop(&r);
    }
}

/* --- destroying the reader from inside a contact write's completion ---------------------- */

typedef struct write_watch {
    orvex_reader **reader;
    int completions;
    int released;
    int released_inside;
} write_watch;

static void destroy_on_written(orvex_reader *reader, bool success, orvex_contact_status status,
                               void *user_data) {
    write_watch *watch = (write_watch *)user_data;
    CHECK(success);
    CHECK_INT(status, ORVEX_CONTACT_SUCCESS);
    CHECK(reader == *watch->reader);
    ++watch->completions;
    orvex_reader_destroy(reader);
    *watch->reader = NULL;
    watch->released_inside = watch->released;
}

static void count_write_release(void *user_data) {
    ++((write_watch *)user_data)->released;
}

static void destroy_from_write_completion(void) {
    recorder r;
    recorder_connect(&r, NULL);
    write_watch watch = {&r.reader, 0, 0, -1};
    CHECK_OK(orvex_reader_write_contact(r.reader, "A@B.C", "+1 555", TAG_ID, destroy_on_written,
                                        &watch, count_write_release));
    recorder_advance(&r, 5);
    CHECK_INT(watch.completions, 1);
    CHECK_INT(watch.released_inside, 0);
    CHECK_INT(watch.released, 1);
    CHECK_INT(r.released, 1);
    const size_t lines = r.count;
    recorder_advance(&r, 60);
    CHECK_INT(r.count, lines);
    recorder_stop(&r);
}

/* --- a write still waiting for its tag when the reader is destroyed ---------------------- */

static void count_completion(orvex_reader *reader, bool success, orvex_contact_status status,
                             void *user_data) {
    (void)reader;
    (void)success;
    (void)status;
    ++((write_watch *)user_data)->completions;
}

static void destroy_with_write_pending(void) {
    orvex_sim_reader_config *config = NULL;
    CHECK_OK(orvex_sim_reader_config_create(&config));
    CHECK_OK(orvex_sim_reader_config_set_tag_in_field(config, -1)); /* the write waits */
    recorder r;
    recorder_connect(&r, config);
    orvex_sim_reader_config_destroy(config);
    write_watch watch = {&r.reader, 0, 0, -1};
    CHECK_OK(orvex_reader_write_contact(r.reader, "A@B.C", "+1 555", TAG_ID, count_completion,
                                        &watch, count_write_release));
    recorder_advance(&r, 2);
    CHECK_INT(watch.released, 0);
    orvex_reader_destroy(r.reader);
    r.reader = NULL;
    /* The outcome is never reported; the user data is released before destroy returns. */
    CHECK_INT(watch.released, 1);
    recorder_advance(&r, 60);
    CHECK_INT(watch.completions, 0);
    CHECK_INT(watch.released, 1);
    recorder_stop(&r);
}

/* --- replacing the callback set ---------------------------------------------------------- */

typedef struct replace_plan {
    recorder *next;
    int old_released_inside;
} replace_plan;

static void replace_on_connected(recorder *r, const char *line) {
    if (strcmp(line, "connected") != 0) return;
    replace_plan *plan = (replace_plan *)r->context;
    orvex_reader_callbacks *callbacks = recorder_callbacks();
    CHECK_OK(orvex_reader_set_callbacks(r->reader, callbacks, plan->next, recorder_release));
    orvex_reader_callbacks_destroy(callbacks);
    plan->old_released_inside = r->released;
}

static void replace_callbacks(void) {
    /* From outside any callback: the old set's user data goes at once. */
    recorder first;
    recorder_start(&first, NULL);
    recorder second;
    memset(&second, 0, sizeof second);
    orvex_reader_callbacks *callbacks = recorder_callbacks();
    CHECK_OK(orvex_reader_set_callbacks(first.reader, callbacks, &second, recorder_release));
    orvex_reader_callbacks_destroy(callbacks);
    CHECK_INT(first.released, 1);
    CHECK_INT(second.released, 0);
    CHECK_OK(orvex_reader_initialize(first.reader));
    recorder_advance(&first, 1);
    CHECK_INT(first.count, 0);
    CHECK_TEXT(second.lines[0], "bluetooth_ready");

    /* No set at all: events are handled, nobody is called. */
    CHECK_OK(orvex_reader_set_callbacks(first.reader, NULL, NULL, NULL));
    CHECK_INT(second.released, 1);
    CHECK_OK(orvex_reader_connect(first.reader));
    recorder_advance(&first, 10);
    CHECK_INT(first.count, 0);
    CHECK_INT(second.count, 1);
    CHECK(orvex_reader_is_connected(first.reader));
    recorder_stop(&first);

    /* From inside a callback of the old set: its user data outlives that callback, and the
       new set gets everything after it. */
    recorder r;
    recorder_start(&r, NULL);
    recorder next;
    memset(&next, 0, sizeof next);
    replace_plan plan = {&next, -1};
    r.context = &plan;
    r.action = replace_on_connected;
    r.connect_when_ready = true;
    CHECK_OK(orvex_reader_initialize(r.reader));
    recorder_advance(&r, 10);
    CHECK_INT(plan.old_released_inside, 0);
    CHECK_INT(r.released, 1);
    CHECK_TEXT(r.lines[r.count - 1], "connected");
    CHECK(recorder_find(&next, 0, "version KX100-M 2.4.1") >= 0);
    CHECK(recorder_find(&next, 0, "battery 89") >= 0);
    CHECK_INT(next.released, 0);
    orvex_reader_destroy(r.reader);
    r.reader = NULL;
    CHECK_INT(next.released, 1);
    CHECK_INT(r.released, 1);
    recorder_stop(&r);
}

/* --- destroying from another thread while callbacks run (real time) ---------------------- */

typedef struct threaded_host {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    orvex_reader *reader;
    int batteries;
    bool inside;    /* the slow callback has started */
    bool finished;  /* and returned */
    bool destroyed; /* orvex_reader_destroy() has returned */
    int late;       /* callbacks that started after that */
    int released;
} threaded_host;

static void pause_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Every callback of the set: counts the ones that start after destroy has returned. */
static void threaded_event(threaded_host *host) {
    pthread_mutex_lock(&host->mutex);
    if (host->destroyed) ++host->late;
    pthread_mutex_unlock(&host->mutex);
}

static void threaded_ready(orvex_reader *reader, void *user_data) {
    threaded_event((threaded_host *)user_data);
    CHECK_OK(orvex_reader_connect(reader));
}

static void threaded_any(orvex_reader *reader, void *user_data) {
    (void)reader;
    threaded_event((threaded_host *)user_data);
}

static void threaded_scan(orvex_reader *reader, const orvex_scan_result *result, bool pending,
                          void *user_data) {
    (void)result;
    (void)pending;
    threaded_any(reader, user_data);
}

/* The second battery report is slow: the test destroys the reader while it runs. */
static void threaded_battery(orvex_reader *reader, long level, void *user_data) {
    (void)reader;
    (void)level;
    threaded_host *host = (threaded_host *)user_data;
    threaded_event(host);
    pthread_mutex_lock(&host->mutex);
    const bool slow = ++host->batteries == 2;
    if (slow) host->inside = true;
    pthread_cond_broadcast(&host->changed);
    pthread_mutex_unlock(&host->mutex);
    if (!slow) return;
    pause_ms(200); /* destroy must wait for this call, however long it takes */
    pthread_mutex_lock(&host->mutex);
    host->finished = true;
    pthread_mutex_unlock(&host->mutex);
}

static void threaded_release(void *user_data) {
    threaded_host *host = (threaded_host *)user_data;
    pthread_mutex_lock(&host->mutex);
    ++host->released;
    pthread_mutex_unlock(&host->mutex);
}

static void no_callback_after_destroy(void) {
    threaded_host host;
    memset(&host, 0, sizeof host);
    pthread_mutex_init(&host.mutex, NULL);
    pthread_cond_init(&host.changed, NULL);

    orvex_platform *platform = NULL;
    orvex_sim_reader *device = NULL;
    CHECK_OK(orvex_sim_platform_create(ORVEX_SIM_REAL_TIME, &platform));
    CHECK_OK(orvex_sim_reader_attach(platform, NULL, &device));
    CHECK_OK(orvex_reader_create(platform, &host.reader));
    orvex_reader_callbacks *callbacks = NULL;
    CHECK_OK(orvex_reader_callbacks_create(&callbacks));
    CHECK_OK(orvex_reader_callbacks_on_bluetooth_ready(callbacks, threaded_ready));
    CHECK_OK(orvex_reader_callbacks_on_connected(callbacks, threaded_any));
    CHECK_OK(orvex_reader_callbacks_on_battery(callbacks, threaded_battery));
    CHECK_OK(orvex_reader_callbacks_on_scan_received(callbacks, threaded_scan));
    CHECK_OK(orvex_reader_callbacks_on_scan_failed(callbacks, threaded_any));
    CHECK_OK(orvex_reader_set_callbacks(host.reader, callbacks, &host, threaded_release));
    orvex_reader_callbacks_destroy(callbacks);
    CHECK_OK(orvex_reader_initialize(host.reader));

    /* Connected and set up (the first battery report), then a slow second one. */
    pthread_mutex_lock(&host.mutex);
    while (host.batteries < 1) pthread_cond_wait(&host.changed, &host.mutex);
    pthread_mutex_unlock(&host.mutex);
    CHECK_OK(orvex_sim_reader_report_battery(device));
    pthread_mutex_lock(&host.mutex);
    while (!host.inside) pthread_cond_wait(&host.changed, &host.mutex);
    pthread_mutex_unlock(&host.mutex);

    orvex_reader_destroy(host.reader);

    pthread_mutex_lock(&host.mutex);
    CHECK(host.finished); /* the call under way was waited for */
    CHECK_INT(host.released, 1);
    host.destroyed = true;
    pthread_mutex_unlock(&host.mutex);

    /* What the reader sends from now on reaches no callback. */
    CHECK_OK(orvex_sim_reader_report_battery(device));
    CHECK_OK(orvex_sim_reader_trigger_reading(device, ORVEX_SIM_READING_PACKED));
    pause_ms(300);
    pthread_mutex_lock(&host.mutex);
    CHECK_INT(host.late, 0);
    CHECK_INT(host.released, 1);
    pthread_mutex_unlock(&host.mutex);

    orvex_sim_reader_destroy(device);
    orvex_platform_destroy(platform);
    pthread_cond_destroy(&host.changed);
    pthread_mutex_destroy(&host.mutex);
}

/* --- handles outliving one another -------------------------------------------------------- */

static void platform_handle_let_go_first(void) {
    /* The reader keeps its platform: the platform's handle may go before it. */
    recorder r;
    recorder_start(&r, NULL);
    orvex_platform *platform = r.platform;
    orvex_sim_reader_destroy(r.device);
    r.device = NULL;
    r.connect_when_ready = true;
    CHECK_OK(orvex_reader_initialize(r.reader));
    CHECK_OK(orvex_sim_advance(platform, 10));
    CHECK(recorder_find(&r, 0, "battery 89") >= 0);
    r.platform = NULL;
    orvex_platform_destroy(platform);
    CHECK(orvex_reader_is_connected(r.reader));
    orvex_reader_destroy(r.reader);
    r.reader = NULL;
    CHECK_INT(r.released, 1);
    recorder_stop(&r);
}

const test_case lifetime_tests[] = {
    {"lifetime/destroy_from_callback", destroy_from_callback},
    {"lifetime/destroy_from_write_completion", destroy_from_write_completion},
    {"lifetime/destroy_with_write_pending", destroy_with_write_pending},
    {"lifetime/replace_callbacks", replace_callbacks},
    {"lifetime/no_callback_after_destroy", no_callback_after_destroy},
    {"lifetime/platform_handle_let_go_first", platform_handle_let_go_first},
};
const size_t lifetime_test_count = sizeof lifetime_tests / sizeof lifetime_tests[0];
