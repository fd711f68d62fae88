/* SPDX-License-Identifier: Apache-2.0 */
/* A C host built against an installed (or embedded) orvex through <orvex/orvex.h>: one short
   session on the simulated reader, in virtual time, holding one tag we chose, must connect
   and read that tag with its owner contact. Exit code 0 only when it did. */
#include <stdio.h>
#include <string.h>

#include <orvex/orvex.h>
#include <orvex/orvex_sim.h>

/* Filled in by the callbacks through user_data. The zeroed buffers compare as empty strings if no
   tag was read. */
typedef struct outcome {
    char tag[32];
    char phone[32];
    int failures;
} outcome;

/* Connects only once Bluetooth reports it is ready. This is the first link in the chain ready,
   connect, battery, scan. */
static void on_ready(orvex_reader *reader, void *user_data) {
    (void)user_data;
    orvex_reader_connect(reader);
}

/* The battery report is taken as the sign that the connection is complete, so the scan starts from
   here. */
static void on_battery(orvex_reader *reader, long level, void *user_data) {
    (void)level;
    (void)user_data;
    orvex_reader_scan(reader);
}

static void on_failure(orvex_reader *reader, void *user_data) {
    (void)reader;
    /* Any failed scan is counted, and any count makes main exit 1. */
    ++((outcome *)user_data)->failures;
}

static void on_scan(orvex_reader *reader, const orvex_scan_result *result, bool contact_pending,
                    void *user_data) {
    (void)reader;
    outcome *seen = user_data;
    const orvex_contact *owner = orvex_scan_result_contact(result);
    /* Ignores results that are still waiting for their contact or that lack an id or a contact, so
       only a complete reading is kept. */
    if (contact_pending || !orvex_scan_result_id(result) || !owner) return;
    /* snprintf cuts each text to 31 characters plus the terminator. */
    snprintf(seen->tag, sizeof seen->tag, "%s", orvex_scan_result_id(result));
    snprintf(seen->phone, sizeof seen->phone, "%s", orvex_contact_phone(owner));
}

int main(void) {
    orvex_platform *platform = NULL;
    orvex_sim_reader_config *config = NULL;
    orvex_sim_reader *device = NULL;
    orvex_reader *reader = NULL;
    orvex_reader_callbacks *callbacks = NULL;
    outcome seen = {{0}, {0}, 0};

    /* The chain stops at the first step that fails. It builds one FDXB tag from 250 and 7001,
       which is read back as "250 000000007001", gives it a contact and puts tag 0 in the field. */
    if (orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &platform) != ORVEX_OK ||
        orvex_sim_reader_config_create(&config) != ORVEX_OK ||
        orvex_sim_reader_config_clear_tags(config) != ORVEX_OK ||
        orvex_sim_reader_config_add_tag(config, ORVEX_TRANSPONDER_FDXB, 250, 7001, NULL) != ORVEX_OK ||
        orvex_sim_reader_config_set_tag_contact(config, 0, "+49 30 1234", "c@example.org") != ORVEX_OK ||
        orvex_sim_reader_config_set_tag_in_field(config, 0) != ORVEX_OK ||
        orvex_sim_reader_attach(platform, config, &device) != ORVEX_OK ||
        orvex_reader_create(platform, &reader) != ORVEX_OK ||
        orvex_reader_callbacks_create(&callbacks) != ORVEX_OK) {
        puts("consumer (C): could not set the session up");
        return 1;
    }
    orvex_sim_reader_config_destroy(config);
    orvex_reader_callbacks_on_bluetooth_ready(callbacks, on_ready);
    orvex_reader_callbacks_on_battery(callbacks, on_battery);
    orvex_reader_callbacks_on_scan_received(callbacks, on_scan);
    orvex_reader_callbacks_on_scan_failed(callbacks, on_failure);
    /* &seen is the user_data that every callback above receives. */
    orvex_reader_set_callbacks(reader, callbacks, &seen, NULL);
    orvex_reader_callbacks_destroy(callbacks);
    orvex_reader_initialize(reader);
    /* Nothing runs until virtual time is advanced. Within these 30 seconds the whole chain from
       ready to scan must finish. */
    orvex_sim_advance(platform, 30.0);
    /* Teardown runs reader, then simulated device, then platform. */
    orvex_reader_destroy(reader);
    orvex_sim_reader_destroy(device);
    orvex_platform_destroy(platform);

    /* Fails on any scan failure or on a tag or phone that differs from the ones configured, and
       prints what was read. */
    if (seen.failures || strcmp(seen.tag, "250 000000007001") != 0 ||
        strcmp(seen.phone, "+49 30 1234") != 0) {
        printf("consumer (C): read \"%s\" / \"%s\", %d failures\n", seen.tag, seen.phone,
               seen.failures);
        return 1;
    }
    printf("consumer (C): read %s with its owner contact, on orvex %s\n", seen.tag, orvex_version());
    return 0;
}
