/* SPDX-License-Identifier: Apache-2.0 */
/* A host program in C: finds the reader, connects, reads one tag with its owner contact,
   writes a new owner to it and disconnects. It runs on the simulated reader, so no hardware
   is needed; with orvex_bluez_platform_create() in place of the two simulator lines in
   main() the same code talks to a real reader over Bluetooth.

   Every callback runs on the library's own thread (here the simulated platform's); main()
   waits for the outcome under a mutex. A callback may call the reader's functions: they
   return at once. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <orvex/orvex.h>
#include <orvex/orvex_sim.h>

typedef struct host {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    bool scanned;       /* the host's reading was asked for */
    int outcome;        /* -1 while the session runs, then the exit code */
    bool disconnected;
} host;

static void finish(host *h, const char *message, int code) {
    puts(message);
    pthread_mutex_lock(&h->mutex);
    if (h->outcome < 0) h->outcome = code;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->mutex);
}

static void on_bluetooth_ready(orvex_reader *reader, void *user_data) {
    (void)user_data;
    orvex_reader_connect(reader);
}

static void on_bluetooth_error(orvex_reader *reader, orvex_bluetooth_error error, void *user_data) {
    (void)reader;
    printf("Bluetooth is not usable: %s\n", orvex_bluetooth_error_name(error));
    finish(user_data, "Stopped", 1);
}

static void on_connecting(orvex_reader *reader, void *user_data) {
    (void)reader;
    (void)user_data;
    puts("Looking for the reader...");
}

static void on_connection_failed(orvex_reader *reader, orvex_connection_error error,
                                 void *user_data) {
    (void)reader;
    printf("Connection failed: %s\n", orvex_connection_error_name(error));
    finish(user_data, "Stopped", 1);
}

static void on_connected(orvex_reader *reader, void *user_data) {
    (void)reader;
    (void)user_data;
    puts("Connected");
}

static void on_disconnected(orvex_reader *reader, orvex_disconnection_cause cause, void *user_data) {
    (void)reader;
    host *h = user_data;
    printf("Disconnected (%s)\n", orvex_disconnection_cause_name(cause));
    pthread_mutex_lock(&h->mutex);
    h->disconnected = true;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->mutex);
}

static void on_version(orvex_reader *reader, const char *text, void *user_data) {
    (void)reader;
    (void)user_data;
    printf("Version: %s\n", text);
}

static void on_battery(orvex_reader *reader, long level, void *user_data) {
    host *h = user_data;
    printf("Battery: %ld%%\n", level);
    /* The link is idle after its first battery report: time to read a tag. */
    if (!h->scanned) {
        h->scanned = true; /* callbacks run one at a time: no lock needed for this */
        orvex_reader_scan(reader);
    }
}

static void on_written(orvex_reader *reader, bool success, orvex_contact_status status,
                       void *user_data) {
    (void)reader;
    printf("Contact written: %s\n", orvex_contact_status_name(status));
    finish(user_data, success ? "Done" : "The write failed", success ? 0 : 1);
}

static void on_scan_received(orvex_reader *reader, const orvex_scan_result *result,
                             bool contact_pending, void *user_data) {
    if (contact_pending) return; /* called again once the owner contact is read */
    if (!result || !orvex_scan_result_id(result)) return;
    printf("Tag: %s\n", orvex_scan_result_text(result));
    const orvex_contact *owner = orvex_scan_result_contact(result); /* borrowed for the call */
    if (owner) printf("Owner: %s / %s\n", orvex_contact_phone(owner), orvex_contact_email(owner));
    /* The texts are copied by the call: the borrowed id may be passed as it is. */
    orvex_reader_write_contact(reader, "new.owner@example.org", "+44 7946 0999",
                               orvex_scan_result_id(result), on_written, user_data, NULL);
}

static void on_scan_failed(orvex_reader *reader, void *user_data) {
    (void)reader;
    finish(user_data, "No tag read", 1);
}

/* Waits until `h->outcome` is set, or `seconds` have passed. */
static int wait_for_outcome(host *h, int seconds) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&h->mutex);
    while (h->outcome < 0 && pthread_cond_timedwait(&h->changed, &h->mutex, &until) == 0) {
    }
    const int outcome = h->outcome;
    pthread_mutex_unlock(&h->mutex);
    return outcome;
}

int main(void) {
    host h = {.outcome = -1};
    pthread_mutex_init(&h.mutex, NULL);
    pthread_cond_init(&h.changed, NULL);

    /* The simulated reader, on a simulated Bluetooth platform running in real time. */
    orvex_platform *platform = NULL;
    orvex_sim_reader *device = NULL;
    if (orvex_sim_platform_create(ORVEX_SIM_REAL_TIME, &platform) != ORVEX_OK ||
        orvex_sim_reader_attach(platform, NULL, &device) != ORVEX_OK) {
        puts("No simulator");
        return 1;
    }

    orvex_reader *reader = NULL;
    orvex_error error = orvex_reader_create(platform, &reader);
    if (error != ORVEX_OK) {
        printf("No reader: %s\n", orvex_error_name(error));
        return 1;
    }
    orvex_reader_callbacks *callbacks = NULL;
    orvex_reader_callbacks_create(&callbacks);
    orvex_reader_callbacks_on_bluetooth_ready(callbacks, on_bluetooth_ready);
    orvex_reader_callbacks_on_bluetooth_error(callbacks, on_bluetooth_error);
    orvex_reader_callbacks_on_connecting(callbacks, on_connecting);
    orvex_reader_callbacks_on_connection_failed(callbacks, on_connection_failed);
    orvex_reader_callbacks_on_connected(callbacks, on_connected);
    orvex_reader_callbacks_on_disconnected(callbacks, on_disconnected);
    orvex_reader_callbacks_on_version(callbacks, on_version);
    orvex_reader_callbacks_on_battery(callbacks, on_battery);
    orvex_reader_callbacks_on_scan_received(callbacks, on_scan_received);
    orvex_reader_callbacks_on_scan_failed(callbacks, on_scan_failed);
    /* `h` outlives the reader: nothing to release. */
    orvex_reader_set_callbacks(reader, callbacks, &h, NULL);
    orvex_reader_callbacks_destroy(callbacks);
    orvex_reader_initialize(reader); /* the Bluetooth-ready callback follows */

    int outcome = wait_for_outcome(&h, 30);
    if (outcome < 0) {
        puts("Timed out");
        outcome = 1;
    }

    orvex_reader_disconnect(reader);
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    pthread_mutex_lock(&h.mutex);
    while (!h.disconnected && pthread_cond_timedwait(&h.changed, &h.mutex, &until) == 0) {
    }
    pthread_mutex_unlock(&h.mutex);

    /* No callback runs once this returns: `h` may go. */
    orvex_reader_destroy(reader);
    orvex_sim_reader_destroy(device);
    orvex_platform_destroy(platform);
    pthread_cond_destroy(&h.changed);
    pthread_mutex_destroy(&h.mutex);
    return outcome;
}
