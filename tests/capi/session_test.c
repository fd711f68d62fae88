/* SPDX-License-Identifier: Apache-2.0 */
/* Whole sessions through the C interface on the simulated reader, in virtual time: every
   callback runs inside orvex_sim_advance(), on the test's thread. */
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "recorder.h"
#include "tests.h"

/* The id and the "phone/email" owner text that the default simulated reader's tag carries, as
   whole_session expects them in its lines. */
#define TAG_ID "999 000000012345"
#define TAG_TEXT "FDXB: " TAG_ID
#define FIRST_OWNER "+44 7946 0001/OWNER@EXAMPLE.COM"

/* Checks that `expected` (NULL-terminated) appear among the recorder's lines from `from` on,
   in this order (other lines may come between them); returns the index after the last. */
static size_t expect_in_order(const recorder *r, size_t from, const char *const *expected) {
    /* Each match moves the search past the line it found, so one line cannot satisfy two entries.
       For example, with lines A, B, A and expected {A, A}, the first A is found at 0 and the
       second at 2. On a miss the lines are dumped and the index after the last match is returned. */
    size_t at = from;
    for (; *expected; ++expected) {
        const long found = recorder_find(r, at, *expected);
        if (!check_true(found >= 0, *expected, __FILE__, __LINE__)) {
            recorder_dump(r);
            return at;
        }
        at = (size_t)found + 1;
    }
    return at;
}

/* Checks that the lines from `from` on are exactly `expected` (NULL-terminated). */
static void expect_exactly(const recorder *r, size_t from, const char *const *expected) {
    /* Past the end, the text compared is NULL, so a missing line fails the text check. The count
       check after the loop then rejects any extra lines. */
    size_t i = from;
    for (; *expected; ++expected, ++i) {
        if (!CHECK_TEXT(i < r->count ? r->lines[i] : NULL, *expected)) {
            recorder_dump(r);
            return;
        }
    }
    if (!CHECK_INT(r->count, i)) recorder_dump(r);
}

/* The outcome of one contact write, as its completion and release saw it. */
typedef struct write_outcome {
    int completions;
    bool success;
    orvex_contact_status status;
    int released;
    bool released_after_completion;
} write_outcome;

static void on_written(orvex_reader *reader, bool success, orvex_contact_status status,
                       void *user_data) {
    (void)reader;
    write_outcome *outcome = (write_outcome *)user_data;
    ++outcome->completions;
    outcome->success = success;
    outcome->status = status;
    /* The completion must come before the release; release_write records whether exactly one
       completion had run by then. */
    CHECK_INT(outcome->released, 0);
}

static void release_write(void *user_data) {
    write_outcome *outcome = (write_outcome *)user_data;
    ++outcome->released;
    /* True only when the release follows exactly one completion. */
    outcome->released_after_completion = outcome->completions == 1;
}

static void whole_session(void) {
    recorder r;
    recorder_connect(&r, NULL);
    static const char *const connected[] = {
        "bluetooth_ready", "connecting", "connected", "version KX100-M 2.4.1", "battery 89", NULL,
    };
    expect_exactly(&r, 0, connected);
    /* Detections are counted rather than written, which is why none appear in the exact list
       above. */
    CHECK(r.ble_detected > 0);
    CHECK(orvex_reader_is_ready(r.reader));
    CHECK(orvex_reader_is_connected(r.reader));
    CHECK(!orvex_reader_is_scanning(r.reader));
    CHECK(orvex_sim_reader_is_connected(r.device));

    /* A reading on the reader's trigger, with the contact stored on the tag. */
    size_t mark = r.count;
    CHECK_OK(orvex_sim_reader_trigger_reading(r.device, ORVEX_SIM_READING_PACKED));
    recorder_advance(&r, 5);
    static const char *const reading[] = {
        "reader_scanning on",
        "scan_received pending " TAG_TEXT,
        "scan_received final " TAG_TEXT " " FIRST_OWNER,
        "reader_scanning off",
        NULL,
    };
    /* A packed reading gives a pending result first, then the final one with the contact from the
       tag. */
    expect_exactly(&r, mark, reading);
    /* The copy made inside the callback outlives it. */
    if (CHECK(r.kept != NULL)) {
        CHECK_TEXT(orvex_scan_result_id(r.kept), TAG_ID);
        CHECK_INT(orvex_scan_result_type(r.kept), ORVEX_TRANSPONDER_FDXB);
        CHECK_TEXT(orvex_scan_result_type_name(r.kept), "FDXB");
        CHECK(orvex_scan_result_date(r.kept) > 0.0);
        CHECK_TEXT(orvex_contact_phone(orvex_scan_result_contact(r.kept)), "+44 7946 0001");
    }

    /* A contact write to that tag, then the host's own reading of it. */
    write_outcome written = {0};
    /* The e-mail is given in lower case; the tag's record holds it upper-cased, as the checks on
       the stored contact show. */
    CHECK_OK(orvex_reader_write_contact(r.reader, "new.owner@example.org", "+44 7946 0999", TAG_ID,
                                        on_written, &written, release_write));
    recorder_advance(&r, 5);
    CHECK_INT(written.completions, 1);
    CHECK(written.success);
    CHECK_INT(written.status, ORVEX_CONTACT_SUCCESS);
    CHECK_INT(written.released, 1);
    CHECK(written.released_after_completion);
    orvex_contact *stored = NULL;
    /* Index 0 is the default tag, the one whose contact was just written. */
    CHECK_OK(orvex_sim_reader_tag_contact(r.device, 0, &stored));
    CHECK_TEXT(orvex_contact_phone(stored), "+44 7946 0999");
    CHECK_TEXT(orvex_contact_email(stored), "NEW.OWNER@EXAMPLE.ORG");
    orvex_contact_destroy(stored);

    mark = r.count;
    CHECK_OK(orvex_reader_scan(r.reader));
    recorder_advance(&r, 5);
    static const char *const scanned[] = {
        "scan_received pending " TAG_TEXT,
        "scan_received final " TAG_TEXT " +44 7946 0999/NEW.OWNER@EXAMPLE.ORG",
        NULL,
    };
    /* Only order is checked here, not exactness, so other lines may come between the two scan
       results. */
    expect_in_order(&r, mark, scanned);

    /* An export: the three stored readings and the trigger's, numbered from 1. */
    mark = r.count;
    /* The reader's stored readings come first, followed by the trigger reading from earlier in
       this session, numbered from 1 to 4. */
    CHECK_OK(orvex_sim_reader_export_readings(r.device));
    recorder_advance(&r, 5);
    static const char *const exported[] = {
        "export 1 " TAG_TEXT,
        "export 2 HDX: 124 000000001234",
        "export 3 EM4102: 000 000305419896",
        "export 4 " TAG_TEXT,
        NULL,
    };
    expect_exactly(&r, mark, exported);

    /* A battery report the reader sends by itself. */
    mark = r.count;
    CHECK_OK(orvex_sim_reader_report_battery(r.device));
    recorder_advance(&r, 1);
    static const char *const battery[] = {"battery 89", NULL};
    expect_exactly(&r, mark, battery);

    mark = r.count;
    /* A disconnection asked for by the host is reported with the cause connectionInterrupted. */
    CHECK_OK(orvex_reader_disconnect(r.reader));
    recorder_advance(&r, 1);
    static const char *const disconnected[] = {"disconnected connectionInterrupted", NULL};
    expect_exactly(&r, mark, disconnected);
    CHECK(!orvex_reader_is_connected(r.reader));
    CHECK(!orvex_sim_reader_is_connected(r.device));

    /* Disconnecting does not release the callback user data; only destroying the reader does. */
    CHECK_INT(r.released, 0);
    orvex_reader_destroy(r.reader);
    r.reader = NULL;
    CHECK_INT(r.released, 1);
    recorder_stop(&r);
}

/* The outcomes a contact write can have, each reported once to its completion, with its
   user data released after it. */
static void contact_write_outcomes(void) {
    static const struct {
        const char *name;
        bool connect;
        /* When true, the case connects before writing; when false, the reader is only started, and
           the write ends in a protocol error. */
        long tag_in_field; /* -1: empty */
        bool writable;
        const char *email;
        const char *xpdr_id;
        orvex_contact_status status;
    } cases[] = {
        {"the tag in the field", true, 0, true, "A@B.C", TAG_ID, ORVEX_CONTACT_SUCCESS},
        {"another tag named", true, 0, true, "A@B.C", "999 000000000001",
         ORVEX_CONTACT_WRONG_CHIP},
        {"no tag in the field", true, -1, true, "A@B.C", TAG_ID, ORVEX_CONTACT_READ_TIMEOUT},
        {"a tag that refuses", true, 0, false, "A@B.C", TAG_ID,
         ORVEX_CONTACT_WRITE_OPERATION_FAILED},
        {"no reader connected", false, 0, true, "A@B.C", TAG_ID, ORVEX_CONTACT_PROTOCOL_ERROR},
        {"an e-mail the record cannot hold", true, 0, true, "A,B@C", TAG_ID,
         ORVEX_CONTACT_NOT_STORABLE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        CHECK_OK(orvex_sim_reader_config_set_tag_writable(config, 0, cases[i].writable));
        CHECK_OK(orvex_sim_reader_config_set_tag_in_field(config, cases[i].tag_in_field));
        recorder r;
        /* The case with no reader connected only starts the recorder, so the write runs against a
           reader that was never initialized. */
        if (cases[i].connect) {
            recorder_connect(&r, config);
        } else {
            recorder_start(&r, config);
        }
        /* The config is needed only until recorder_start has returned. */
        orvex_sim_reader_config_destroy(config);

        write_outcome outcome = {0};
        CHECK_OK(orvex_reader_write_contact(r.reader, cases[i].email, "+1 555", cases[i].xpdr_id,
                                            on_written, &outcome, release_write));
        /* Thirty virtual seconds give even the read-timeout case time to end. */
        recorder_advance(&r, 30);
        CHECK_INT(outcome.completions, 1);
        CHECK_INT(outcome.status, cases[i].status);
        /* The success flag must agree with the status: true only for ORVEX_CONTACT_SUCCESS. */
        CHECK_INT(outcome.success, cases[i].status == ORVEX_CONTACT_SUCCESS);
        CHECK_INT(outcome.released, 1);
        CHECK(outcome.released_after_completion);
        recorder_stop(&r);
    }
}

/* The host's scan() and what it leads to, by what is in the reader's field. */
static void host_scan_outcomes(void) {
    static const struct {
        const char *name;
        orvex_transponder_type type;
        bool with_contact;
        bool empty_field;
        const char *expected; /* the final line */
    } cases[] = {
        {"FDX-B tag with a contact", ORVEX_TRANSPONDER_FDXB, true, false,
         "scan_received final FDXB: 999 000000004321 +1 555 0100/VET@CLINIC.EXAMPLE"},
        {"FDX-B tag without a contact", ORVEX_TRANSPONDER_FDXB, false, false,
         "scan_received final FDXB: 999 000000004321"},
        {"HDX tag", ORVEX_TRANSPONDER_HDX, false, false, "scan_received final HDX: 999 000000004321"},
        {"empty field", ORVEX_TRANSPONDER_FDXB, false, true, "scan_failed"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        /* Clearing the default tags makes the added tag index 0. It is preset to 99, so the check
           below proves that the call wrote it. */
        CHECK_OK(orvex_sim_reader_config_clear_tags(config));
        size_t tag = 99;
        CHECK_OK(orvex_sim_reader_config_add_tag(config, cases[i].type, 999, 4321, &tag));
        CHECK_INT(tag, 0);
        if (cases[i].with_contact) {
            CHECK_OK(orvex_sim_reader_config_set_tag_contact(config, 0, "+1 555 0100",
                                                             "vet@clinic.example"));
        }
        /* An index of -1 leaves the field empty, which must end in scan_failed. */
        CHECK_OK(orvex_sim_reader_config_set_tag_in_field(config, cases[i].empty_field ? -1 : 0));
        recorder r;
        recorder_connect(&r, config);
        orvex_sim_reader_config_destroy(config);
        const size_t mark = r.count;
        CHECK_OK(orvex_reader_scan(r.reader));
        recorder_advance(&r, 25);
        /* The short circuit keeps lines[count - 1] from being read when no line was added since
           mark. */
        if (!CHECK(r.count > mark) || !CHECK_TEXT(r.lines[r.count - 1], cases[i].expected)) {
            recorder_dump(&r);
        }
        /* Each scan must end exactly once, with either a failure or a final reading. */
        CHECK_INT(recorder_count(&r, "scan_failed") + recorder_count(&r, "scan_received final"), 1);
        recorder_stop(&r);
    }
}

/* Fills a 216-byte buffer with i * 7 truncated to a byte; for example, byte 40 holds 280 - 256 =
   24. Any size larger than the buffer gives NULL. */
static const uint8_t *image_of(size_t size) {
    static uint8_t image[16 + 200];
    for (size_t i = 0; i < sizeof image; ++i) image[i] = (uint8_t)(i * 7);
    return size <= sizeof image ? image : NULL;
}

/* A reader whose micro app is out of date gets the platform's image, slice by slice. */
static void micro_app_update(void) {
    static const struct {
        const char *name;
        size_t image_size; /* 0: none */
        /* Up to eight lines per case; the entries that are not given are NULL. */
        const char *const expected[8];
    } cases[] = {
        {"an image of two whole slices and a short one",
         16 + 200,
         {"connected", "version KX100-M 2.4.1", "update_started 2", "update_progress 0",
          "update_progress 1", "update_progress 2", "update_ended successful", "battery 89"}},
        {"no image", 0, {"connected", "update_ended initializationError", "battery 89"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        /* A micro app marked out of date is what makes the connection start an update. */
        CHECK_OK(orvex_sim_reader_config_set_micro_app_current(config, false));
        recorder r;
        recorder_start(&r, config);
        orvex_sim_reader_config_destroy(config);
        /* A size of 0 leaves the platform without an image; the update then ends with
           initializationError. */
        if (cases[i].image_size) {
            CHECK_OK(orvex_sim_set_micro_app_image(r.platform, image_of(cases[i].image_size),
                                                   cases[i].image_size));
        }
        r.connect_when_ready = true;
        CHECK_OK(orvex_reader_initialize(r.reader));
        recorder_advance(&r, 30);
        /* Nine entries, so the list stays NULL-terminated even when all eight expected lines are
           used. */
        const char *expected[9] = {NULL};
        for (size_t k = 0; k < 8 && cases[i].expected[k]; ++k) expected[k] = cases[i].expected[k];
        expect_in_order(&r, 0, expected);
        /* Exactly one end per update, whichever way it ended. */
        CHECK_INT(recorder_count(&r, "update_ended"), 1);
        recorder_stop(&r);
    }
}

/* Connection attempts and their ends: the Bluetooth errors, failed attempts, and the causes
   of a disconnection. */
static void set_adapter_off(recorder *r) {
    CHECK_OK(orvex_sim_set_adapter_state(r->platform, ORVEX_ADAPTER_POWERED_OFF));
}
static void reader_walks_away(recorder *r) {
    CHECK_OK(orvex_sim_reader_disconnect(r->device));
}
static void restrict_to_other_address(recorder *r) {
    CHECK_OK(orvex_reader_set_address(r->reader, "C4:00:00:00:00:99"));
}
/* Lower case, while the config sets the address in upper case; this case expects a connection
   anyway. */
static void restrict_to_own_address(recorder *r) {
    CHECK_OK(orvex_reader_set_address(r->reader, "c4:00:00:00:00:0a"));
}
static void restrict_to_own_name(recorder *r) {
    CHECK_OK(orvex_reader_set_name(r->reader, "KX-BT4 SIM"));
}
static void restrict_to_other_name(recorder *r) {
    CHECK_OK(orvex_reader_set_name(r->reader, "KX-BT4 OTHER"));
}

static void connection_lifecycle(void) {
    static const struct {
        const char *name;
        void (*before)(recorder *); /* before initialize, or NULL */
        /* Runs after the first 15 seconds, connected or not, and is followed by 5 more seconds. */
        void (*after)(recorder *);  /* once connected (or having tried for 15 s), or NULL */
        const char *const expected[4];
    } cases[] = {
        {"connected, then the reader walks away", NULL, reader_walks_away,
         {"connected", "battery 89", "disconnected connectionInterrupted"}},
        {"connected, then the adapter goes off", NULL, set_adapter_off,
         {"connected", "disconnected bluetoothStatusChanged"}},
        {"the adapter off from the start", set_adapter_off, NULL, {"bluetooth_error poweredOff"}},
        {"restricted to its own address", restrict_to_own_address, NULL, {"connected"}},
        {"restricted to another address", restrict_to_other_address, NULL,
         {"connecting", "connection_failed connectionTimeout"}},
        {"restricted to its own name", restrict_to_own_name, NULL, {"connected"}},
        {"restricted to another name", restrict_to_other_name, NULL,
         {"connecting", "connection_failed connectionTimeout"}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("  case: %s\n", cases[i].name);
        orvex_sim_reader_config *config = NULL;
        CHECK_OK(orvex_sim_reader_config_create(&config));
        CHECK_OK(orvex_sim_reader_config_set_address(config, "C4:00:00:00:00:0A"));
        recorder r;
        recorder_start(&r, config);
        orvex_sim_reader_config_destroy(config);
        if (cases[i].before) cases[i].before(&r);
        r.connect_when_ready = true;
        CHECK_OK(orvex_reader_initialize(r.reader));
        recorder_advance(&r, 15);
        if (cases[i].after) cases[i].after(&r);
        recorder_advance(&r, 5);
        /* Five entries, so the copied list always ends with NULL. */
        const char *expected[5] = {NULL};
        for (size_t k = 0; k < 4 && cases[i].expected[k]; ++k) expected[k] = cases[i].expected[k];
        expect_in_order(&r, 0, expected);
        /* A reader that reports itself connected must have produced a "connected" line. */
        CHECK(!orvex_reader_is_connected(r.reader) || recorder_find(&r, 0, "connected") >= 0);
        recorder_stop(&r);
    }
}

/* Connecting before the adapter has ever been on reports only "not ready". */
static void connect_too_early(void) {
    recorder r;
    recorder_start(&r, NULL);
    /* The adapter is off before initialize is called. */
    CHECK_OK(orvex_sim_set_adapter_state(r.platform, ORVEX_ADAPTER_POWERED_OFF));
    CHECK_OK(orvex_reader_initialize(r.reader));
    recorder_advance(&r, 1);
    /* The mark is taken after initialize's own events, so only what connect reports is compared. */
    const size_t mark = r.count;
    CHECK_OK(orvex_reader_connect(r.reader));
    recorder_advance(&r, 15);
    static const char *const expected[] = {"bluetooth_error notReady", NULL};
    /* For 15 seconds, the only line may be notReady; there must be no connecting and no timeout. */
    expect_exactly(&r, mark, expected);
    recorder_stop(&r);
}

/* Staying connected: the reader's drop is followed by a new connection a second later, and
   orvex_reader_disconnect() ends it. */
static void stay_connected(void) {
    recorder r;
    recorder_start(&r, NULL);
    CHECK_OK(orvex_reader_set_stay_connected(r.reader, true));
    r.connect_when_ready = true;
    CHECK_OK(orvex_reader_initialize(r.reader));
    recorder_advance(&r, 10.0);
    size_t mark = r.count;
    /* The drop comes from the simulated device, not from the host, and stay-connected answers it
       with a new connection. */
    CHECK_OK(orvex_sim_reader_disconnect(r.device));
    recorder_advance(&r, 5.0);
    static const char *const again[] = {"disconnected connectionInterrupted", "connecting",
                                        "connected", "version KX100-M 2.4.1", "battery 89",
                                        NULL};
    expect_exactly(&r, mark, again);
    CHECK(orvex_reader_is_connected(r.reader));

    mark = r.count;
    CHECK_OK(orvex_reader_disconnect(r.reader));
    /* After a disconnection asked for by the host, 60 seconds must pass without a new connection. */
    recorder_advance(&r, 60.0);
    static const char *const over[] = {"disconnected connectionInterrupted", NULL};
    expect_exactly(&r, mark, over);
    recorder_stop(&r);
}

/* The log hook: messages at the level asked for and below, until it is removed. */
typedef struct log_state {
    int messages;
    int above_level;
    int empty;
    int released;
} log_state;

static void on_log(orvex_log_level level, const char *message, void *user_data) {
    log_state *state = (log_state *)user_data;
    ++state->messages;
    /* Any level that compares greater than ORVEX_LOG_INFO is counted; it must stay at zero,
       because the handler was set for INFO. */
    if (level > ORVEX_LOG_INFO) ++state->above_level;
    if (!message || !*message) ++state->empty;
}

static void release_log(void *user_data) {
    ++((log_state *)user_data)->released;
}

static void log_hook(void) {
    log_state state = {0};
    CHECK_OK(orvex_set_log_handler(ORVEX_LOG_INFO, on_log, &state, release_log));
    recorder r;
    recorder_connect(&r, NULL);
    recorder_stop(&r);
    CHECK(state.messages > 0);
    CHECK_INT(state.above_level, 0);
    CHECK_INT(state.empty, 0);
    /* The handler's user data is not released while the handler is still set. */
    CHECK_INT(state.released, 0);

    /* Setting a NULL handler releases the previous user data once. The second connection below
       must then deliver no messages. */
    CHECK_OK(orvex_set_log_handler(ORVEX_LOG_INFO, NULL, NULL, NULL));
    CHECK_INT(state.released, 1);
    const int before = state.messages;
    recorder_connect(&r, NULL);
    recorder_stop(&r);
    CHECK_INT(state.messages, before);
    CHECK_INT(state.released, 1);
}

/* Every name starts with "session/", so the prefix argument of main can select this group. */
const test_case session_tests[] = {
    {"session/whole_session", whole_session},
    {"session/contact_write_outcomes", contact_write_outcomes},
    {"session/host_scan_outcomes", host_scan_outcomes},
    {"session/micro_app_update", micro_app_update},
    {"session/connection_lifecycle", connection_lifecycle},
    {"session/connect_too_early", connect_too_early},
    {"session/stay_connected", stay_connected},
    {"session/log_hook", log_hook},
};
const size_t session_test_count = sizeof session_tests / sizeof session_tests[0];
