/* SPDX-License-Identifier: Apache-2.0 */
/* The C interface's values: versions, errors and names, the contact codec, arguments it
   refuses, and the platforms it can make. */
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "recorder.h"
#include "tests.h"

/* The library's version text must match the one the test build defines, and the API version it
   reports must equal the header's constant, so a header and library from different builds fail
   here. */
static void versions(void) {
    CHECK_TEXT(orvex_version(), ORVEX_TEST_VERSION);
    CHECK_INT(orvex_api_version(), ORVEX_API_VERSION);
    CHECK(ORVEX_API_VERSION >= 1);
}

/* Each declared error is paired with its exact enumerator spelling; -6, 1 and 123456 are cast in
   as values outside the declared set (1 being positive) and must all map to "unknown" rather than
   to a neighbouring name. */
static void error_names(void) {
    static const struct {
        orvex_error error;
        const char *name;
    } cases[] = {
        {ORVEX_OK, "ORVEX_OK"},
        {ORVEX_ERROR_INVALID_ARGUMENT, "ORVEX_ERROR_INVALID_ARGUMENT"},
        {ORVEX_ERROR_NO_MEMORY, "ORVEX_ERROR_NO_MEMORY"},
        {ORVEX_ERROR_UNAVAILABLE, "ORVEX_ERROR_UNAVAILABLE"},
        {ORVEX_ERROR_NOT_SUPPORTED, "ORVEX_ERROR_NOT_SUPPORTED"},
        {ORVEX_ERROR_INVALID_DATA, "ORVEX_ERROR_INVALID_DATA"},
        {ORVEX_ERROR_OTHER, "ORVEX_ERROR_OTHER"},
        {(orvex_error)-6, "unknown"},
        {(orvex_error)1, "unknown"},
        {(orvex_error)123456, "unknown"},
    };
    /* The element count comes from the array itself, so adding a row needs no other change. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CHECK_TEXT(orvex_error_name(cases[i].error), cases[i].name);
    }
    /* Every error is negative, and success is zero. */
    CHECK(ORVEX_OK == 0);
    /* Only these two errors are compared with zero; the signs of the others are not checked here. */
    CHECK(ORVEX_ERROR_INVALID_ARGUMENT < 0 && ORVEX_ERROR_OTHER < 0);
}

/* The names of the outcome enumerations are the C++ cases' names; a value outside the
   declared cases (which a C caller can pass) is "unknown". */
static void enumeration_names(void) {
    CHECK_TEXT(orvex_bluetooth_error_name(ORVEX_BLUETOOTH_ERROR_NOT_READY), "notReady");
    CHECK_TEXT(orvex_bluetooth_error_name(ORVEX_BLUETOOTH_ERROR_RESETTING), "reseting");
    CHECK_TEXT(orvex_bluetooth_error_name(ORVEX_BLUETOOTH_ERROR_UNAVAILABLE), "unavailable");
    /* The out-of-range cases are casts because a C enum variable can hold any int, so the name
       functions must handle values no case declares. */
    CHECK_TEXT(orvex_bluetooth_error_name((orvex_bluetooth_error)6), "unknown");
    CHECK_TEXT(orvex_connection_error_name(ORVEX_CONNECTION_ERROR_TIMEOUT), "connectionTimeout");
    CHECK_TEXT(orvex_connection_error_name(ORVEX_CONNECTION_ERROR_CHARACTERISTIC_DISCOVERY_FAILED),
               "bluetoothCharacteristicDiscoveryFailed");
    /* A negative value checks that values below the first case are caught as well as those above
       the last. */
    CHECK_TEXT(orvex_connection_error_name((orvex_connection_error)-1), "unknown");
    CHECK_TEXT(orvex_disconnection_cause_name(ORVEX_DISCONNECTION_BLUETOOTH_STATUS_CHANGED),
               "bluetoothStatusChanged");
    CHECK_TEXT(orvex_disconnection_cause_name(ORVEX_DISCONNECTION_CONNECTION_INTERRUPTED),
               "connectionInterrupted");
    CHECK_TEXT(orvex_disconnection_cause_name((orvex_disconnection_cause)2), "unknown");
    CHECK_TEXT(orvex_contact_status_name(ORVEX_CONTACT_SUCCESS), "success");
    CHECK_TEXT(orvex_contact_status_name(ORVEX_CONTACT_WRONG_CHIP), "wrongChip");
    CHECK_TEXT(orvex_contact_status_name(ORVEX_CONTACT_PROTOCOL_ERROR), "protocolError");
    CHECK_TEXT(orvex_contact_status_name(ORVEX_CONTACT_NOT_STORABLE), "contactNotStorable");
    CHECK_TEXT(orvex_contact_status_name((orvex_contact_status)99), "unknown");
    CHECK_TEXT(orvex_update_status_name(ORVEX_UPDATE_SUCCESSFUL), "successful");
    CHECK_TEXT(orvex_update_status_name(ORVEX_UPDATE_READER_UNLOCKING_FAILED),
               "readerUnlockingFailed");
    CHECK_TEXT(orvex_update_status_name((orvex_update_status)7), "unknown");
    CHECK_TEXT(orvex_transponder_type_name(ORVEX_TRANSPONDER_NONE), "none");
    CHECK_TEXT(orvex_transponder_type_name(ORVEX_TRANSPONDER_FDXB), "FDXB");
    CHECK_TEXT(orvex_transponder_type_name(ORVEX_TRANSPONDER_EM4102), "EM4102");
    CHECK_TEXT(orvex_transponder_type_name((orvex_transponder_type)7), "unknown");
    /* Wider than the C++ type's 8 bits: must not alias a declared case (260 = 4 + 256). */
    CHECK_TEXT(orvex_transponder_type_name((orvex_transponder_type)260), "unknown");
    /* Here "unknown" is also a declared adapter state's own name, so the same text comes both from
       a real case and from the fallback just below. */
    CHECK_TEXT(orvex_adapter_state_name(ORVEX_ADAPTER_UNKNOWN), "unknown");
    CHECK_TEXT(orvex_adapter_state_name(ORVEX_ADAPTER_POWERED_OFF), "poweredOff");
    CHECK_TEXT(orvex_adapter_state_name(ORVEX_ADAPTER_POWERED_ON), "poweredOn");
    CHECK_TEXT(orvex_adapter_state_name((orvex_adapter_state)6), "unknown");
    /* Level 4 is expected to be past the declared log levels; the log handler setup later in this
       file refuses the same value. */
    CHECK_TEXT(orvex_log_level_name(ORVEX_LOG_ERROR), "error");
    CHECK_TEXT(orvex_log_level_name(ORVEX_LOG_TRACE), "trace");
    CHECK_TEXT(orvex_log_level_name((orvex_log_level)4), "unknown");
}

/* Each case encodes a phone and e-mail into a record, decodes it and compares with what the record
   holds: the e-mail comes back upper-cased, a 17-character phone reads as its first 12 characters,
   the long e-mail as its first 25, and "+1 (555)" reads as "+1  555" while "who?@x" reads as "WHO
   @X". */
static void contact_codec(void) {
    static const struct {
        const char *phone, *email;
        const char *phone_read, *email_read;
    } cases[] = {
        {"+44 7946 0001", "owner@example.com", "+44 7946 0001", "OWNER@EXAMPLE.COM"},
        {"0123", "ab", "0123", "AB"},
        {"", "", "", ""},
        {"12345678901234567", "a-very-long.address@example.org", "123456789012",
         "A-VERY-LONG.ADDRESS@EXAMP"},
        {"+1 (555)", "who?@x", "+1  555", "WHO @X"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Two guard bytes past the record size are prefilled with 0xEE, so a write beyond
           ORVEX_CONTACT_RECORD_SIZE would show; only the first guard byte is checked. */
        uint8_t record[ORVEX_CONTACT_RECORD_SIZE + 2];
        memset(record, 0xEE, sizeof record);
        CHECK_OK(orvex_contact_encode(cases[i].phone, cases[i].email, record));
        CHECK_INT(record[ORVEX_CONTACT_RECORD_SIZE], 0xEE); /* exactly the record's size */
        /* The copy takes the whole buffer, guard bytes included, so the later memcmp proves decode
           leaves its input unchanged. */
        uint8_t before[sizeof record];
        memcpy(before, record, sizeof record);

        orvex_contact *contact = NULL;
        /* The buffer is two bytes longer than a record, so this also checks that a longer input
           decodes and the surplus is ignored. */
        CHECK_OK(orvex_contact_decode(record, sizeof record, &contact)); /* extra bytes ignored */
        CHECK_TEXT(orvex_contact_phone(contact), cases[i].phone_read);
        CHECK_TEXT(orvex_contact_email(contact), cases[i].email_read);
        CHECK(memcmp(record, before, sizeof record) == 0); /* left as it was */

        /* The copy is read after the original is destroyed, so it must hold its texts on its own. */
        orvex_contact *copy = NULL;
        CHECK_OK(orvex_contact_copy(contact, &copy));
        orvex_contact_destroy(contact);
        CHECK_TEXT(orvex_contact_email(copy), cases[i].email_read);
        orvex_contact_destroy(copy);
    }

    /* What does not decode. */
    uint8_t record[ORVEX_CONTACT_RECORD_SIZE];
    /* A fresh valid record is the baseline for the failing decodes below, and decoding it once
       gives a real handle to preload the out pointer with. */
    CHECK_OK(orvex_contact_encode("+44 7946 0001", "owner@example.com", record));
    orvex_contact *valid = NULL;
    CHECK_OK(orvex_contact_decode(record, sizeof record, &valid));
    /* Starting from a real handle lets the NULL check prove that a failed decode overwrote the out
       pointer; valid keeps the handle so it can still be destroyed. */
    orvex_contact *contact = valid; /* a failed decode sets it to NULL */
    /* One byte short must fail as invalid data, not as an invalid argument, and a length of zero
       fails the same way. */
    CHECK_INT(orvex_contact_decode(record, ORVEX_CONTACT_RECORD_SIZE - 1, &contact),
              ORVEX_ERROR_INVALID_DATA);
    CHECK(contact == NULL);
    CHECK_INT(orvex_contact_decode(record, 0, &contact), ORVEX_ERROR_INVALID_DATA);
    /* Flipping one bit inside an otherwise valid record must make decode fail, so a damaged record
       is caught rather than read. */
    record[5] ^= 0x10;
    CHECK_INT(orvex_contact_decode(record, sizeof record, &contact), ORVEX_ERROR_INVALID_DATA);
    CHECK(contact == NULL);
    orvex_contact_destroy(valid);
}

/* Whether a record holds the texts as given, and what it would hold. */
static void contact_refusal(void) {
    /* The refusal call itself succeeds and gives its verdict in reason: NULL when the texts fit as
       given, otherwise a message containing the word in reason_names; "+44 (0)20-794" has 12
       characters after the '+' and passes, "+44 (0)20-7946" has 13 and is refused. */
    static const struct {
        const char *name;
        const char *phone, *email;
        const char *reason_names; /* a word the reason has; NULL: not refused */
    } cases[] = {
        {"texts the record holds", "+44 7946 0001", "owner@example.com", NULL},
        {"two empty texts clear a contact", "", "", NULL},
        {"separators in the telephone, 12 after the +", "+44 (0)20-794", "", NULL},
        {"one character more", "+44 (0)20-7946", "", "telephone"},
        {"a comma in the e-mail", "", "owner,x@example.com", "e-mail"},
        {"an e-mail too long", "", "a.very.long.address@example.org", "e-mail"},
        {"a telephone too long", "1234567890123", "", "telephone"},
        {"a telephone with no digit", "--", "", "telephone"},
        {"a character beyond ASCII", "", "j\xc3\xb6rg@example.org", "e-mail"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* The non-NULL marker proves the call wrote reason; the cast only drops const because the
           out parameter is char *. */
        char *reason = (char *)"not set";
        CHECK_OK(orvex_contact_refusal(cases[i].phone, cases[i].email, &reason));
        if (!cases[i].reason_names) {
            /* CHECK returns whether it held, so a case's label and reason are printed only when
               the expectation misses. */
            if (!CHECK(reason == NULL)) fprintf(stderr, "  %s: %s\n", cases[i].name, reason);
        } else if (CHECK(reason != NULL) && !CHECK(strstr(reason, cases[i].reason_names))) {
            fprintf(stderr, "  %s: %s\n", cases[i].name, reason);
        }
        /* Freed on every path, including when it is NULL; freeing NULL is shown to be accepted at
           the end of missing_arguments. */
        orvex_string_free(reason);
    }

    /* What the record would hold, refused or not. */
    static const struct {
        const char *phone, *email;
        const char *phone_read, *email_read;
    } stored[] = {
        {"+44 (0)20", "a,b@c", "+44  0 20", "A B@C"},
        {"", "", "", ""},
    };
    /* orvex_contact_stored gives the record's contents even for refused texts: "+44 (0)20" becomes
       "+44  0 20" and "a,b@c" becomes "A B@C", brackets and the comma turning into spaces. */
    for (size_t i = 0; i < sizeof stored / sizeof stored[0]; ++i) {
        orvex_contact *contact = NULL;
        CHECK_OK(orvex_contact_stored(stored[i].phone, stored[i].email, &contact));
        CHECK_TEXT(orvex_contact_phone(contact), stored[i].phone_read);
        CHECK_TEXT(orvex_contact_email(contact), stored[i].email_read);
        orvex_contact_destroy(contact);
    }
}

/* Every function refuses a NULL where it needs a handle or a pointer, and changes nothing. */
static void missing_arguments(void) {
    /* The handles start NULL and stand in for real objects in the first group of calls; later
       groups make a simulated platform and reader, then a simulated reader's configuration and the
       device attached from it. */
    const int invalid = ORVEX_ERROR_INVALID_ARGUMENT;
    uint8_t record[ORVEX_CONTACT_RECORD_SIZE];
    orvex_contact *contact = NULL;
    orvex_scan_result *result = NULL;
    orvex_platform *platform = NULL;
    orvex_reader *reader = NULL;
    orvex_reader_callbacks *callbacks = NULL;
    orvex_sim_reader_config *config = NULL;
    orvex_sim_reader *device = NULL;
    double now = 0;

    CHECK_INT(orvex_contact_copy(NULL, &contact), invalid);
    CHECK_INT(orvex_contact_encode(NULL, "", record), invalid);
    CHECK_INT(orvex_contact_encode("", NULL, record), invalid);
    CHECK_INT(orvex_contact_encode("", "", NULL), invalid);
    /* A non-zero length is given so that only the NULL argument is at fault. */
    CHECK_INT(orvex_contact_decode(NULL, 24, &contact), invalid);
    CHECK_INT(orvex_contact_decode(record, 24, NULL), invalid);
    char *reason = NULL;
    CHECK_INT(orvex_contact_refusal(NULL, "", &reason), invalid);
    CHECK_INT(orvex_contact_refusal("", "", NULL), invalid);
    CHECK_INT(orvex_contact_stored("", NULL, &contact), invalid);
    CHECK_INT(orvex_contact_stored("", "", NULL), invalid);
    CHECK_INT(orvex_scan_result_copy(NULL, &result), invalid);
    /* The bluez_platform test shows that the first argument may be an adapter name and the third
       receives a reason. */
    CHECK_INT(orvex_bluez_platform_create(NULL, NULL, NULL), invalid);
    CHECK_INT(orvex_reader_callbacks_create(NULL), invalid);
    CHECK_INT(orvex_reader_callbacks_on_connected(NULL, NULL), invalid);
    CHECK_INT(orvex_reader_create(NULL, &reader), invalid);
    CHECK(reader == NULL);
    /* A release hook is passed with the NULL reader; refused_calls_keep_nothing checks that such a
       hook is never called. */
    CHECK_INT(orvex_reader_set_callbacks(NULL, NULL, NULL, recorder_release), invalid);
    CHECK_INT(orvex_reader_set_address(NULL, "C4:00:00:00:00:01"), invalid);
    CHECK_INT(orvex_reader_set_name(NULL, "KX-BT4"), invalid);
    CHECK_INT(orvex_reader_set_micro_app_image_path(NULL, "image.bin"), invalid);
    CHECK_INT(orvex_reader_initialize(NULL), invalid);
    CHECK_INT(orvex_reader_connect(NULL), invalid);
    CHECK_INT(orvex_reader_disconnect(NULL), invalid);
    CHECK_INT(orvex_reader_scan(NULL), invalid);
    CHECK_INT(orvex_reader_write_contact(NULL, "", "", "999 000000012345", NULL, NULL, NULL),
              invalid);
    /* Level 4 is past the levels, as in the name test, and -1 is below them; both are refused. */
    CHECK_INT(orvex_set_log_handler((orvex_log_level)4, NULL, NULL, NULL), invalid);
    CHECK_INT(orvex_set_log_handler((orvex_log_level)-1, NULL, NULL, NULL), invalid);
    /* The clock is valid here, so only the missing out pointer is refused; in the next call the
       pointer is valid and clock 2 is the fault. */
    CHECK_INT(orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, NULL), invalid);
    CHECK_INT(orvex_sim_platform_create((orvex_sim_clock)2, &platform), invalid);
    CHECK_INT(orvex_sim_run_until_idle(NULL), invalid);
    CHECK_INT(orvex_sim_advance(NULL, 1), invalid);
    CHECK_INT(orvex_sim_now(NULL, &now), invalid);
    CHECK_INT(orvex_sim_reader_config_create(NULL), invalid);
    CHECK_INT(orvex_sim_reader_config_set_name(NULL, "x"), invalid);
    CHECK_INT(orvex_sim_reader_attach(NULL, NULL, &device), invalid);
    CHECK_INT(orvex_sim_reader_trigger_reading(NULL, ORVEX_SIM_READING_PACKED), invalid);
    CHECK_INT(orvex_sim_reader_tag_contact(NULL, 0, &contact), invalid);
    /* These queries return a bool or a pointer and cannot report an error, so on NULL they answer
       false or NULL. */
    CHECK(!orvex_reader_is_connected(NULL));
    CHECK(!orvex_reader_is_ready(NULL));
    CHECK(!orvex_reader_is_scanning(NULL));
    CHECK(!orvex_sim_reader_is_connected(NULL));
    CHECK(!orvex_sim_platform_is_simulated(NULL));
    CHECK(orvex_scan_result_id(NULL) == NULL);
    CHECK(orvex_scan_result_contact(NULL) == NULL);
    CHECK(orvex_contact_phone(NULL) == NULL);

    /* With a reader: what its operations need. */
    CHECK_OK(orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &platform));
    /* From here a real simulated platform and reader exist, so each refusal below is for one NULL
       text or out pointer, or one out-of-range value. */
    CHECK_OK(orvex_reader_create(platform, &reader));
    CHECK_INT(orvex_reader_write_contact(reader, NULL, "", "999 000000012345", NULL, NULL, NULL),
              invalid);
    CHECK_INT(orvex_reader_write_contact(reader, "", "", NULL, NULL, NULL, NULL), invalid);
    CHECK_INT(orvex_reader_set_micro_app_image_path(reader, NULL), invalid);
    /* Address and name accept NULL, meaning no restriction, unlike the image path, which must be
       given. */
    CHECK_OK(orvex_reader_set_address(reader, NULL)); /* no restriction */
    CHECK_OK(orvex_reader_set_name(reader, NULL));
    CHECK_INT(orvex_sim_advance(platform, -1), invalid);
    CHECK_INT(orvex_sim_set_adapter_state(platform, (orvex_adapter_state)6), invalid);
    /* A NULL image with length 3 is refused, but with length 0 it is accepted, so an empty image
       needs no buffer. */
    CHECK_INT(orvex_sim_set_micro_app_image(platform, NULL, 3), invalid);
    CHECK_OK(orvex_sim_set_micro_app_image(platform, NULL, 0));
    /* The virtual clock starts at 0 and the refused advance of -1 left it there; advancing by 2.5
       then reads back exactly 2.5. */
    CHECK_OK(orvex_sim_now(platform, &now));
    CHECK(now == 0.0);
    CHECK_OK(orvex_sim_advance(platform, 2.5));
    CHECK_OK(orvex_sim_now(platform, &now));
    CHECK(now == 2.5);
    orvex_reader_destroy(reader);

    /* The simulated reader's configuration: what is out of range. */
    CHECK_OK(orvex_sim_reader_config_create(&config));
    /* 1000 in the third argument is refused with a small fourth, and 1000000000000 in the fourth
       is refused with 999 in the third, so each limit is tested on its own. */
    CHECK_INT(orvex_sim_reader_config_add_tag(config, ORVEX_TRANSPONDER_FDXB, 1000, 1, NULL),
              invalid);
    CHECK_INT(orvex_sim_reader_config_add_tag(config, ORVEX_TRANSPONDER_FDXB, 999,
                                              1000000000000ULL, NULL),
              invalid);
    /* -2 is refused here, while -1 is accepted on the attached device further down. */
    CHECK_INT(orvex_sim_reader_config_set_tag_in_field(config, 1), invalid); /* one tag */
    CHECK_INT(orvex_sim_reader_config_set_tag_in_field(config, -2), invalid);
    /* Tag 1 is out of range; in the next call tag 0 exists but the e-mail is NULL. */
    CHECK_INT(orvex_sim_reader_config_set_tag_contact(config, 1, "1", "a"), invalid);
    CHECK_INT(orvex_sim_reader_config_set_tag_contact(config, 0, "1", NULL), invalid);
    CHECK_INT(orvex_sim_reader_config_set_tag_writable(config, 5, true), invalid);
    CHECK_INT(orvex_sim_reader_config_set_answer_delay(config, -0.1), invalid);
    CHECK_INT(orvex_sim_reader_config_set_service(config, (orvex_sim_service)2), invalid);
    /* The configuration is destroyed straight after attach, so the device must not rely on it
       afterwards. */
    CHECK_OK(orvex_sim_reader_attach(platform, config, &device));
    orvex_sim_reader_config_destroy(config);
    /* The device has the same single tag as its configuration, so index 1 is refused here too. */
    CHECK_INT(orvex_sim_reader_set_tag_in_field(device, 1), invalid);
    CHECK_OK(orvex_sim_reader_set_tag_in_field(device, -1));
    CHECK_INT(orvex_sim_reader_tag_contact(device, 1, &contact), invalid);
    CHECK_INT(orvex_sim_reader_tag_contact(device, 0, NULL), invalid);
    CHECK_INT(orvex_sim_reader_trigger_reading(device, (orvex_sim_reading_format)2), invalid);
    orvex_sim_reader_destroy(device);
    orvex_platform_destroy(platform);

    /* Freeing NULL does nothing. */
    orvex_string_free(NULL);
    orvex_contact_destroy(NULL);
    orvex_scan_result_destroy(NULL);
    orvex_platform_destroy(NULL);
    orvex_reader_destroy(NULL);
    /* callbacks was never assigned, so this too passes NULL. */
    orvex_reader_callbacks_destroy(callbacks);
    orvex_sim_reader_config_destroy(NULL);
    orvex_sim_reader_destroy(NULL);
}

/* A call refused for a bad argument keeps nothing: its release hook is not called. */
static int released_by_refused_call;
/* The hook counts its calls; user_data is unused because the refused calls pass NULL. */
static void count_refused_release(void *user_data) {
    (void)user_data;
    ++released_by_refused_call;
}

/* Three calls carrying count_refused_release are refused, for a NULL reader, a NULL tag id and log
   level 9; destroying the reader and platform afterwards gives any kept hook a chance to run, so a
   count of 0 shows none was kept. */
static void refused_calls_keep_nothing(void) {
    orvex_platform *platform = NULL;
    orvex_reader *reader = NULL;
    CHECK_OK(orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &platform));
    CHECK_OK(orvex_reader_create(platform, &reader));
    CHECK_INT(orvex_reader_set_callbacks(NULL, NULL, NULL, count_refused_release),
              ORVEX_ERROR_INVALID_ARGUMENT);
    CHECK_INT(orvex_reader_write_contact(reader, "", "", NULL, NULL, NULL, count_refused_release),
              ORVEX_ERROR_INVALID_ARGUMENT);
    CHECK_INT(orvex_set_log_handler((orvex_log_level)9, NULL, NULL, count_refused_release),
              ORVEX_ERROR_INVALID_ARGUMENT);
    orvex_reader_destroy(reader);
    orvex_platform_destroy(platform);
    CHECK_INT(released_by_refused_call, 0);
}

/* The BlueZ platform: made where bluetoothd and an adapter are there, refused with a reason
   where not. Either way the simulator's functions are not for it. */
static void bluez_platform(void) {
    orvex_platform *platform = NULL;
    /* Preset non-NULL so the success branch can show that a successful create clears the reason. */
    char *why = (char *)"not set";
    /* Both outcomes are accepted, depending on the machine; failure must be
       ORVEX_ERROR_UNAVAILABLE with no platform and a non-empty reason the caller frees. */
    const orvex_error made = orvex_bluez_platform_create("hci9", &platform, &why);
    if (made == ORVEX_OK) {
        CHECK(platform != NULL);
        CHECK(why == NULL);
        CHECK(!orvex_sim_platform_is_simulated(platform));
        /* On a real platform the simulator's functions answer ORVEX_ERROR_NOT_SUPPORTED rather
           than invalid argument, and attach leaves the device NULL. */
        CHECK_INT(orvex_sim_run_until_idle(platform), ORVEX_ERROR_NOT_SUPPORTED);
        orvex_sim_reader *device = NULL;
        CHECK_INT(orvex_sim_reader_attach(platform, NULL, &device), ORVEX_ERROR_NOT_SUPPORTED);
        CHECK(device == NULL);
        orvex_platform_destroy(platform);
    } else {
        CHECK_INT(made, ORVEX_ERROR_UNAVAILABLE);
        CHECK(platform == NULL);
        CHECK(why != NULL && strlen(why) > 0);
        /* The guard on why matters only if the check just above failed. */
        printf("  BlueZ unavailable: %s\n", why ? why : "");
        orvex_string_free(why);
    }
}

/* Three names count as readers, among them one with text before the model ("my HC-02"); the
   lower-case "kx-bt4 charging dock", the empty name and an unrelated device's name do not. */
static void reader_names(void) {
    static const struct {
        const char *name;
        bool reader;
    } cases[] = {
        {"KX-BT4 SIM", true},    {"KESTRALON KX100", true}, {"my HC-02", true},
        {"kx-bt4 charging dock", false}, {"", false},       {"Galaxy Buds2", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* CHECK_INT compares the bool result with the expected value and returns whether it held,
           so only a miss prints the name. */
        if (!CHECK_INT(orvex_is_reader_name(cases[i].name), cases[i].reader)) {
            fprintf(stderr, "  name: %s\n", cases[i].name);
        }
    }
    /* NULL is answered with false rather than an error. */
    CHECK(!orvex_is_reader_name(NULL));
}

/* Each test name is prefixed with its group, and the count below is taken from the array, so it
   stays in step when rows are added. */
const test_case values_tests[] = {
    {"values/versions", versions},
    {"values/error_names", error_names},
    {"values/enumeration_names", enumeration_names},
    {"values/contact_codec", contact_codec},
    {"values/contact_refusal", contact_refusal},
    {"values/missing_arguments", missing_arguments},
    {"values/refused_calls_keep_nothing", refused_calls_keep_nothing},
    {"values/bluez_platform", bluez_platform},
    {"values/reader_names", reader_names},
};
const size_t values_test_count = sizeof values_tests / sizeof values_tests[0];
