/* SPDX-License-Identifier: Apache-2.0 */
#include "loopback.h"

#include <string.h>

#include "check.h"

/* --- the far side: the simulated reader's notifications reach the platform */

static void device_notified(const char *characteristic, const uint8_t *bytes, size_t size,
                            void *user_data) {
    /* Each notification from the simulated reader is passed to the platform as a value change on
       the one reader the loopback knows, so the two sides meet only through these calls. */
    loopback *lb = user_data;
    CHECK_OK(orvex_host_platform_value_changed(lb->platform, LOOPBACK_READER_ID, characteristic,
                                               bytes, size));
}

/* The device ending the link reaches the platform as a disconnect of LOOPBACK_READER_ID. */
static void device_dropped(void *user_data) {
    loopback *lb = user_data;
    CHECK_OK(orvex_host_platform_disconnected(lb->platform, LOOPBACK_READER_ID));
}

/* --- the stack's operations */

/* The loop runs the queue anyway; the count shows the library asked. */
static void on_wake(void *user_data) { ((loopback *)user_data)->wakes++; }

/* Starting a scan reports three finds at once: two other peripherals, one of them nameless, and
   then the reader with the strongest signal. Stopping a scan reports nothing. */
static void on_scan(bool on, void *user_data) {
    loopback *lb = user_data;
    if (!on) return;
    CHECK_OK(orvex_host_platform_found(lb->platform, "0A0B0C0D-0000-4000-8000-000000000001",
                                       "Phone", -71));
    CHECK_OK(orvex_host_platform_found(lb->platform, "0A0B0C0D-0000-4000-8000-000000000002", NULL,
                                       -80));
    CHECK_OK(orvex_host_platform_found(lb->platform, LOOPBACK_READER_ID, "KX-BT4 SIM", -52));
}

/* Every request is counted, even with ignore_connect set, so a test can see a request that was
   never answered. Otherwise the device is told first, then the link gets the write length and only
   after that hears it is connected. */
static void on_connect(const char *identifier, void *user_data) {
    loopback *lb = user_data;
    lb->connects++;
    CHECK_TEXT(identifier, LOOPBACK_READER_ID);
    if (lb->ignore_connect) return;
    CHECK_OK(orvex_sim_reader_connected(lb->device));
    CHECK_OK(orvex_host_platform_write_length(lb->platform, identifier, lb->write_length));
    CHECK_OK(orvex_host_platform_connected(lb->platform, identifier));
}

/* A cancel is counted, ends the device's side and is answered at once with a disconnect. */
static void on_cancel(const char *identifier, void *user_data) {
    loopback *lb = user_data;
    lb->cancels++;
    CHECK_OK(orvex_sim_reader_connection_ended(lb->device));
    CHECK_OK(orvex_host_platform_disconnected(lb->platform, identifier));
}

/* Discovery always reports the single service taken from the device's GATT description. */
static void on_discover_services(const char *identifier, void *user_data) {
    loopback *lb = user_data;
    const char *services[] = {lb->service};
    CHECK_OK(orvex_host_platform_services_discovered(lb->platform, identifier, services, 1, false));
}

static void on_discover_characteristics(const char *identifier, const char *service,
                                        void *user_data) {
    loopback *lb = user_data;
    const char *characteristics[] = {lb->notify, lb->write};
    /* When notify and write name the same characteristic it is reported once: the count is 1, so
       only characteristics[0] is passed. */
    const size_t count = strcmp(lb->notify, lb->write) == 0 ? 1 : 2;
    CHECK_OK(orvex_host_platform_characteristics_discovered(lb->platform, identifier, service,
                                                            characteristics, count, false));
}

/* The identifier goes unused because the loopback has a single device. */
static void on_subscribe(const char *identifier, const char *characteristic, bool enabled,
                         void *user_data) {
    loopback *lb = user_data;
    (void)identifier;
    CHECK_OK(orvex_sim_reader_subscribed(lb->device, characteristic, enabled));
}

static bool on_write(const char *identifier, const char *characteristic, const uint8_t *bytes,
                     size_t size, orvex_write_type type, void *user_data) {
    loopback *lb = user_data;
    /* Not ready: refused, as a CoreBluetooth host refuses while canSendWriteWithoutResponse
       is false. */
    if (lb->ready_again_at >= 0 && type == ORVEX_WRITE_WITHOUT_RESPONSE) {
        lb->refused++;
        return false;
    }
    lb->writes++;
    if (size > lb->longest_write) lb->longest_write = size;
    CHECK_OK(orvex_sim_reader_written(lb->device, characteristic, bytes, size));
    /* Only a write with response gets a write_done answer. */
    if (type == ORVEX_WRITE_WITH_RESPONSE) {
        CHECK_OK(orvex_host_platform_write_done(lb->platform, identifier, characteristic, false));
    }
    /* The stall begins after the write numbered stall_at. For example, with stall_at 3,
       stall_seconds 2 and now 1000, the third write is taken and ready_again_at becomes 1002;
       later writes without response are refused until fire_due reports readiness. */
    if (lb->stall_seconds > 0 && lb->writes == lb->stall_at) {
        lb->ready_again_at = lb->now + lb->stall_seconds;
    }
    return true;
}

static double on_now(void *user_data) { return ((loopback *)user_data)->now; }

/* A timer takes the first unarmed slot, and its due time is absolute on the loopback clock. If all
   LOOPBACK_TIMERS slots are armed, the check fails and the timer is dropped. */
static void on_schedule_timer(uint64_t number, double seconds, void *user_data) {
    loopback *lb = user_data;
    for (size_t i = 0; i < LOOPBACK_TIMERS; ++i) {
        if (lb->timers[i].armed) continue;
        lb->timers[i].armed = true;
        lb->timers[i].number = number;
        lb->timers[i].due = lb->now + seconds;
        return;
    }
    CHECK(!"more timers than the loopback holds");
}

/* Every armed slot with that number is disarmed. An unknown number changes nothing. */
static void on_cancel_timer(uint64_t number, void *user_data) {
    loopback *lb = user_data;
    for (size_t i = 0; i < LOOPBACK_TIMERS; ++i) {
        if (lb->timers[i].armed && lb->timers[i].number == number) lb->timers[i].armed = false;
    }
}

static void on_release(void *user_data) { ((loopback *)user_data)->released++; }

void loopback_start(loopback *lb, const orvex_sim_reader_config *config) {
    /* Settings the test filled in before start survive the memset, and everything else is zeroed.
       A write_length of 0 becomes 20. */
    const size_t write_length = lb->write_length ? lb->write_length : 20;
    const size_t stall_at = lb->stall_at;
    const double stall_seconds = lb->stall_seconds;
    const bool ignore_connect = lb->ignore_connect;
    memset(lb, 0, sizeof *lb);
    lb->ignore_connect = ignore_connect;
    lb->write_length = write_length;
    lb->stall_at = stall_at;
    lb->stall_seconds = stall_seconds;
    /* A value of -1 means not stalled. The clock starts at 1000.0 rather than 0. */
    lb->ready_again_at = -1;
    lb->now = 1000.0;

    orvex_host_platform_builder *builder = NULL;
    CHECK_OK(orvex_host_platform_builder_create(&builder));
    CHECK_OK(orvex_host_platform_builder_on_wake(builder, on_wake));
    CHECK_OK(orvex_host_platform_builder_on_scan(builder, on_scan));
    CHECK_OK(orvex_host_platform_builder_on_connect(builder, on_connect));
    CHECK_OK(orvex_host_platform_builder_on_cancel_connection(builder, on_cancel));
    CHECK_OK(orvex_host_platform_builder_on_discover_services(builder, on_discover_services));
    CHECK_OK(orvex_host_platform_builder_on_discover_characteristics(builder,
                                                                     on_discover_characteristics));
    CHECK_OK(orvex_host_platform_builder_on_subscribe(builder, on_subscribe));
    CHECK_OK(orvex_host_platform_builder_on_write(builder, on_write));
    CHECK_OK(orvex_host_platform_builder_on_now(builder, on_now));
    CHECK_OK(orvex_host_platform_builder_on_schedule_timer(builder, on_schedule_timer));
    CHECK_OK(orvex_host_platform_builder_on_cancel_timer(builder, on_cancel_timer));
    /* The platform keeps lb as its user data and calls on_release when it lets go of it, so the
       builder can be destroyed straight after. */
    CHECK_OK(orvex_host_platform_create(builder, lb, on_release, &lb->platform));
    orvex_host_platform_builder_destroy(builder);

    CHECK_OK(orvex_sim_reader_create_detached(config, device_notified, device_dropped, lb, NULL,
                                              &lb->device));
    CHECK_OK(orvex_sim_reader_gatt(lb->device, &lb->service, &lb->notify, &lb->write,
                                   &lb->write_type));
    /* The adapter is powered on last, once both the platform and the device exist. */
    CHECK_OK(orvex_host_platform_adapter_state(lb->platform, ORVEX_ADAPTER_POWERED_ON));
}

/* Runs the link's queue and the reader's due work until neither has anything left now. */
static void settle(loopback *lb) {
    /* Each round runs the platform queue, the device's due work and the queue again, because
       device work can queue more. The loop ends only when a second device run also has nothing due
       now; after 1000 rounds the check fails. */
    for (int round = 0; round < 1000; ++round) {
        double next = -1;
        CHECK_OK(orvex_host_platform_run(lb->platform));
        CHECK_OK(orvex_sim_reader_run(lb->device, lb->now, &next));
        CHECK_OK(orvex_host_platform_run(lb->platform));
        if (next < 0 || next > lb->now) {
            double again = -1;
            CHECK_OK(orvex_sim_reader_run(lb->device, lb->now, &again));
            if (again < 0 || again > lb->now) return;
        }
    }
    CHECK(!"the loopback never settled");
}

/* Fires the timers and the end of a stall due by now; returns whether any was. */
static bool fire_due(loopback *lb) {
    bool fired = false;
    for (size_t i = 0; i < LOOPBACK_TIMERS; ++i) {
        if (lb->timers[i].armed && lb->timers[i].due <= lb->now) {
            /* The slot is disarmed before the platform hears of the timer, so a timer scheduled
               from that handler can reuse the slot. */
            lb->timers[i].armed = false;
            CHECK_OK(orvex_host_platform_timer_fired(lb->platform, lb->timers[i].number));
            fired = true;
        }
    }
    if (lb->ready_again_at >= 0 && lb->ready_again_at <= lb->now) {
        lb->ready_again_at = -1;
        CHECK_OK(orvex_host_platform_ready_to_write(lb->platform, LOOPBACK_READER_ID, true));
        fired = true;
    }
    return fired;
}

/* Each pass settles, then fires whatever is due and starts over. Otherwise it moves now to the
   earliest of end, the device's next time, the stall's end and any armed timer. For example, with
   now 1000, seconds 10 and a timer due 1003, now goes to 1003, the timer fires, and then now goes
   to 1010. */
void loopback_advance(loopback *lb, double seconds) {
    const double end = lb->now + seconds;
    for (;;) {
        settle(lb);
        if (fire_due(lb)) continue;
        double next = end;
        double device_next = -1;
        CHECK_OK(orvex_sim_reader_run(lb->device, lb->now, &device_next));
        if (device_next >= 0 && device_next < next) next = device_next;
        if (lb->ready_again_at >= 0 && lb->ready_again_at < next) next = lb->ready_again_at;
        for (size_t i = 0; i < LOOPBACK_TIMERS; ++i) {
            if (lb->timers[i].armed && lb->timers[i].due < next) next = lb->timers[i].due;
        }
        /* If nothing lies ahead of now, the loop stops once end is reached; before that it goes
           round again to handle what is due now. */
        if (next <= lb->now) {
            if (lb->now >= end) break;
            continue;
        }
        lb->now = next;
    }
}

void loopback_stop(loopback *lb) {
    /* The device is destroyed before the platform handle is released. */
    orvex_sim_reader_destroy(lb->device);
    lb->device = NULL;
    orvex_platform_destroy(lb->platform);
    lb->platform = NULL;
}
