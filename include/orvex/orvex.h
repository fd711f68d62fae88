/* SPDX-License-Identifier: Apache-2.0 */
#ifndef ORVEX_ORVEX_H
#define ORVEX_ORVEX_H

/**
 * @file
 * The C interface of liborvex, for hosts written in C or in a language that binds to C
 * (Swift, Kotlin, C#, Go, Rust). C99; link with `pkg-config --libs orvex` or the CMake
 * target `orvex::orvex`. The simulated platform and reader are in `<orvex/orvex_sim.h>`.
 *
 * A session: make a platform (orvex_bluez_platform_create(), orvex_host_platform_create()
 * on the host's own Bluetooth stack, or orvex_sim_platform_create() for the simulator), make
 * a reader on it
 * (orvex_reader_create()), give it callbacks (orvex_reader_set_callbacks()), call
 * orvex_reader_initialize(), wait for the Bluetooth-ready callback and call
 * orvex_reader_connect(). Readings, the contact-write outcome, export records, the battery
 * level and the connection's events arrive through the callbacks.
 *
 * @par Handles
 * Every object is an opaque typed handle (#orvex_platform, #orvex_reader, ...). A handle a
 * function makes for the caller (through an `out` parameter) is owned by the caller and
 * freed with the matching `_destroy` function. A handle passed to a callback, or returned
 * as `const` by an accessor, is borrowed: see each function.
 *
 * @par Errors
 * Functions that can fail return an #orvex_error: #ORVEX_OK (0) or a negative code. No
 * C++ exception ever leaves the library. Outcomes of the reader's work (a failed
 * connection, a failed write) are not errors of the call: they arrive through the
 * callbacks, as in the C++ interface.
 *
 * @par Strings
 * Every string is UTF-8 and NUL-terminated. Strings passed in are copied before the
 * function returns. Strings passed to a callback are borrowed for the duration of that
 * call. Strings returned by an accessor are borrowed from the handle they are read from and
 * valid as long as it is. The few strings the library allocates for the caller are said to
 * be so, and are freed with orvex_string_free().
 *
 * @par Threads
 * - Every callback of a reader (its callback set and its contact-write completions) runs on
 *   the link's serial context, one callback at a time, in the order the events happened:
 *   on BlueZ a thread of the library's own; on a platform on the host's stack the thread
 *   that calls orvex_host_platform_run(); on a simulated platform in virtual time the
 *   thread that calls orvex_sim_run_until_idle() or orvex_sim_advance(); on a simulated
 *   platform in real time the platform's own thread. Never under a lock of the library.
 * - Every function may be called from any thread, also from inside a callback; a handle may
 *   be used from several threads at once, but its `_destroy` function must be the last call
 *   on it, made once no other thread uses it any more. The
 *   reader's operations (orvex_reader_initialize(), orvex_reader_connect(),
 *   orvex_reader_disconnect(), orvex_reader_scan(), orvex_reader_write_contact(), the
 *   `set` functions) hand their work to the serial context and return at once; what they
 *   ask for is carried out after the running callback returns. A callback that blocks holds
 *   up the whole link (notifications, timers, every other callback).
 * - orvex_reader_destroy() may be called from inside one of that reader's own callbacks:
 *   it returns at once, no further callback of the reader starts, and the running one
 *   finishes normally. Called from any other thread, it waits for a callback under way to
 *   return; once it has returned, no callback of that reader runs any more.
 * - The log handler (orvex_set_log_handler()) is different: it may be called on any of the
 *   library's threads, also on two at once.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "orvex/Export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * The version of this interface: a number raised by one with every addition to it (a
 * function, a callback, an enumeration case). Compare it with orvex_api_version(), the
 * version of the library a program runs with, which must not be lower.
 */
#define ORVEX_API_VERSION 3

/** Bytes in an owner contact record (orvex_contact_encode(), orvex_contact_decode()). */
#define ORVEX_CONTACT_RECORD_SIZE 24

/**
 * Result of a function of this interface: #ORVEX_OK or a negative error. The values never
 * change; new errors may be added (a host treats an unknown negative value like
 * #ORVEX_ERROR_OTHER).
 */
typedef enum orvex_error {
    /** Success. */
    ORVEX_OK = 0,
    /** A required handle or pointer was NULL, or a value was outside its range. Nothing
        was done. */
    ORVEX_ERROR_INVALID_ARGUMENT = -1,
    /** Memory ran out. Nothing was done. */
    ORVEX_ERROR_NO_MEMORY = -2,
    /** The Bluetooth backend cannot work here: no Bluetooth service, no such adapter, no
        permission, or a build without the backend. */
    ORVEX_ERROR_UNAVAILABLE = -3,
    /** The handle does not offer this operation (a simulator function given a platform
        that is not simulated). */
    ORVEX_ERROR_NOT_SUPPORTED = -4,
    /** The bytes given do not decode (a contact record that is too short or whose checksum
        does not match). */
    ORVEX_ERROR_INVALID_DATA = -5,
    /** Any other failure inside the library. */
    ORVEX_ERROR_OTHER = -99
} orvex_error;

/**
 * The name of an error as declared (`"ORVEX_ERROR_INVALID_ARGUMENT"`), for logs.
 * @param error an error code.
 * @return static text, never NULL; `"unknown"` for a value that is not declared.
 */
ORVEX_EXPORT const char *orvex_error_name(orvex_error error);

/**
 * The version of the library this program runs with, `"MAJOR.MINOR.PATCH"`: the same text
 * as the C++ `orvex::version()`.
 * @return static text, never NULL.
 */
ORVEX_EXPORT const char *orvex_version(void);

/**
 * The #ORVEX_API_VERSION of the library this program runs with. A program compiled
 * against a header with a higher version may call functions this library lacks.
 */
ORVEX_EXPORT int orvex_api_version(void);

/**
 * Frees a string the library allocated for the caller. NULL is accepted and ignored.
 * @param text the string.
 */
ORVEX_EXPORT void orvex_string_free(char *text);

/**
 * Releases a host's user data: called once, when the library no longer needs it. The
 * thread it runs on is said where it is given.
 * @param user_data the pointer given with it.
 */
typedef void (*orvex_release_fn)(void *user_data);

/* ------------------------------------------------------------------------------------ */
/** @name Outcomes
 * Mirrors of the C++ enumerations in `<orvex/Status.hpp>`, with the same values. Each has a
 * `_name` function giving the C++ case's name (`"wrongChip"`), stable across versions,
 * `"unknown"` for a value outside the declared cases; the text is static.
 * @{ */

/** Why the Bluetooth adapter cannot be used (C++ `OrvexBluetoothError`). */
typedef enum orvex_bluetooth_error {
    /** orvex_reader_connect() was called before the adapter had ever reported powered
        on. Call it again after the Bluetooth-ready callback. */
    ORVEX_BLUETOOTH_ERROR_NOT_READY = 0,
    /** The adapter reported powered off. */
    ORVEX_BLUETOOTH_ERROR_POWERED_OFF = 1,
    /** Declared for an adapter that is resetting; never reported. */
    ORVEX_BLUETOOTH_ERROR_RESETTING = 2,
    /** The process is not allowed to use the adapter. */
    ORVEX_BLUETOOTH_ERROR_PERMISSION_REQUIRED = 3,
    /** The adapter's state is not known yet. */
    ORVEX_BLUETOOTH_ERROR_UNDEFINED_STATE = 4,
    /** This system has no usable Bluetooth. */
    ORVEX_BLUETOOTH_ERROR_UNAVAILABLE = 5
} orvex_bluetooth_error;

/** Why a connection attempt failed (C++ `OrvexConnectionError`). One attempt may report
    more than one failure; the link never retries by itself. */
typedef enum orvex_connection_error {
    /** No reader in hand 10 seconds after orvex_reader_connect(). */
    ORVEX_CONNECTION_ERROR_TIMEOUT = 0,
    /** The reader's first answer to the handshake was not an acknowledgement. */
    ORVEX_CONNECTION_ERROR_BAD_ANSWER = 1,
    /** The Bluetooth connection ended before the handshake completed. */
    ORVEX_CONNECTION_ERROR_OUT_OF_STATE = 2,
    /** The platform could not connect to the reader found. */
    ORVEX_CONNECTION_ERROR_REFUSED = 3,
    /** Service discovery ended without a list of services. */
    ORVEX_CONNECTION_ERROR_SERVICES_UNAVAILABLE = 4,
    /** Service discovery reported an error. */
    ORVEX_CONNECTION_ERROR_SERVICES_DISCOVERY_FAILED = 5,
    /** Characteristic discovery ended without a list of characteristics. */
    ORVEX_CONNECTION_ERROR_CHARACTERISTIC_UNAVAILABLE = 6,
    /** Characteristic discovery reported an error. */
    ORVEX_CONNECTION_ERROR_CHARACTERISTIC_DISCOVERY_FAILED = 7
} orvex_connection_error;

/** Why an established connection ended (C++ `OrvexDisconnectionCause`). */
typedef enum orvex_disconnection_cause {
    /** The adapter left the powered-on state while the reader was connected. */
    ORVEX_DISCONNECTION_BLUETOOTH_STATUS_CHANGED = 0,
    /** The reader dropped the connection or went out of range, orvex_reader_disconnect()
        was called, or the link dropped a reader that stopped answering. */
    ORVEX_DISCONNECTION_CONNECTION_INTERRUPTED = 1
} orvex_disconnection_cause;

/** Outcome of a contact write (C++ `OrvexContactStatus`), with its success flag true only
    for #ORVEX_CONTACT_SUCCESS. */
typedef enum orvex_contact_status {
    /** The reader confirmed that it wrote the contact to the tag. */
    ORVEX_CONTACT_SUCCESS = 0,
    /** No tag was read within 21 seconds, or the connection was lost before it was. */
    ORVEX_CONTACT_READ_TIMEOUT = 1,
    /** The reader refused the contact, did not answer in time, or the connection was lost
        after the contact was sent. */
    ORVEX_CONTACT_WRITE_OPERATION_FAILED = 2,
    /** The tag in the reader's field is not the one named; nothing was written. */
    ORVEX_CONTACT_WRONG_CHIP = 3,
    /** Refused: no reader connected, or another write, an upload, a scan or its contact
        read was under way (which goes on undisturbed). */
    ORVEX_CONTACT_PROTOCOL_ERROR = 4,
    /** Refused before anything was sent: the record cannot hold the texts as given (see
        orvex_contact_refusal()). */
    ORVEX_CONTACT_NOT_STORABLE = 5
} orvex_contact_status;

/** Outcome of a micro-app update (C++ `OrvexDeviceUpdateStatus`). */
typedef enum orvex_update_status {
    /** Every slice was accepted and the reader unlocked again. */
    ORVEX_UPDATE_SUCCESSFUL = 0,
    /** The connection ended during the upload (reported before the disconnection). */
    ORVEX_UPDATE_FAILED = 1,
    /** Declared for an upload that could not start; never reported. */
    ORVEX_UPDATE_UNABLE_TO_START = 2,
    /** There was no usable image; nothing was sent. */
    ORVEX_UPDATE_INITIALIZATION_ERROR = 3,
    /** The reader refused the lock that opens the upload. */
    ORVEX_UPDATE_READER_LOCKING_FAILED = 4,
    /** The reader refused a slice; the upload ends there. */
    ORVEX_UPDATE_SLICE_UPLOAD_FAILED = 5,
    /** Declared for a refused unlock; never reported. */
    ORVEX_UPDATE_READER_UNLOCKING_FAILED = 6
} orvex_update_status;

/** The tag types by raw value (C++ `Transponder::Types`). A reading may carry a raw value
    outside these, meaning an unknown type. */
typedef enum orvex_transponder_type {
    ORVEX_TRANSPONDER_NONE = 0,   /**< No known type. */
    ORVEX_TRANSPONDER_HDX = 1,    /**< Half-duplex (HDX). */
    ORVEX_TRANSPONDER_IHDX = 2,   /**< A variant of HDX. */
    ORVEX_TRANSPONDER_FDXA = 3,   /**< Full-duplex type A. */
    ORVEX_TRANSPONDER_FDXB = 4,   /**< Full-duplex type B, the only type with an owner contact. */
    ORVEX_TRANSPONDER_IFDXB = 5,  /**< A variant of FDX-B. */
    ORVEX_TRANSPONDER_EM4102 = 6  /**< EM4102. */
} orvex_transponder_type;

/** State of the Bluetooth adapter as a platform reports it (C++
    `platform::ManagerState`), raw values 0 to 5. */
typedef enum orvex_adapter_state {
    ORVEX_ADAPTER_UNKNOWN = 0,       /**< Not determined yet. */
    ORVEX_ADAPTER_RESETTING = 1,     /**< Resetting. */
    ORVEX_ADAPTER_UNSUPPORTED = 2,   /**< No usable Bluetooth LE on this system. */
    ORVEX_ADAPTER_UNAUTHORIZED = 3,  /**< The process may not use the adapter. */
    ORVEX_ADAPTER_POWERED_OFF = 4,   /**< Off. */
    ORVEX_ADAPTER_POWERED_ON = 5     /**< On and usable. */
} orvex_adapter_state;

/** Name of an #orvex_bluetooth_error case (`"poweredOff"`). @param value the case. */
ORVEX_EXPORT const char *orvex_bluetooth_error_name(orvex_bluetooth_error value);
/** Name of an #orvex_connection_error case (`"connectionTimeout"`). @param value the case. */
ORVEX_EXPORT const char *orvex_connection_error_name(orvex_connection_error value);
/** Name of an #orvex_disconnection_cause case. @param value the case. */
ORVEX_EXPORT const char *orvex_disconnection_cause_name(orvex_disconnection_cause value);
/** Name of an #orvex_contact_status case (`"wrongChip"`). @param value the case. */
ORVEX_EXPORT const char *orvex_contact_status_name(orvex_contact_status value);
/** Name of an #orvex_update_status case (`"successful"`). @param value the case. */
ORVEX_EXPORT const char *orvex_update_status_name(orvex_update_status value);
/** Name of an #orvex_transponder_type case (`"FDXB"`, `"none"`). @param value the case. */
ORVEX_EXPORT const char *orvex_transponder_type_name(orvex_transponder_type value);
/** Name of an #orvex_adapter_state case (`"poweredOn"`). @param value the case. */
ORVEX_EXPORT const char *orvex_adapter_state_name(orvex_adapter_state value);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Contacts and readings
 * @{ */

/** An owner contact (a telephone text and an e-mail text) as stored on an FDX-B tag. */
typedef struct orvex_contact orvex_contact;

/** One reading: the transponder read, when, and the owner contact read from it, if any. */
typedef struct orvex_scan_result orvex_scan_result;

/**
 * The telephone text: an optional "+" then up to 12 characters, digits or spaces, without
 * the spaces that pad the record ("" when the tag stores no telephone).
 * @param contact the contact.
 * @return borrowed from `contact`; NULL when `contact` is NULL.
 */
ORVEX_EXPORT const char *orvex_contact_phone(const orvex_contact *contact);

/**
 * The e-mail text: up to 25 characters (upper-case letters, digits, "@._-+" and spaces),
 * without the spaces that pad the record ("" when the tag stores none).
 * @param contact the contact.
 * @return borrowed from `contact`; NULL when `contact` is NULL.
 */
ORVEX_EXPORT const char *orvex_contact_email(const orvex_contact *contact);

/**
 * A copy of a contact that the caller owns, for keeping a borrowed one.
 * @param contact the contact to copy.
 * @param copy receives the copy; free it with orvex_contact_destroy().
 */
ORVEX_EXPORT orvex_error orvex_contact_copy(const orvex_contact *contact, orvex_contact **copy);

/**
 * Frees a contact the caller owns. NULL is accepted and ignored.
 * @param contact the contact.
 */
ORVEX_EXPORT void orvex_contact_destroy(orvex_contact *contact);

/**
 * Packs a telephone text and an e-mail text into a contact record with its checksum, as the
 * reader stores it. Never fails on the texts: they are cut or padded as the record needs (a
 * character outside its alphabet reads back as a space, letters in upper case).
 * @param phone the telephone text.
 * @param email the e-mail text.
 * @param record receives #ORVEX_CONTACT_RECORD_SIZE bytes.
 */
ORVEX_EXPORT orvex_error orvex_contact_encode(const char *phone, const char *email,
                                              uint8_t record[ORVEX_CONTACT_RECORD_SIZE]);

/**
 * Why a contact record written from these texts would not hold what they say: a text too
 * long, a character outside the record's alphabet, a telephone with no digit. A contact
 * write with texts refused here ends in #ORVEX_CONTACT_NOT_STORABLE before anything is
 * sent. The record holds a telephone of at most 12 characters after an optional "+" (digits,
 * spaces, hyphens, parentheses; the separators read back as spaces) and an e-mail text of at
 * most 25 characters (letters in either case, read back in upper case, digits, spaces and
 * "@._-+"); spaces at the end do not count, and two empty texts clear a tag's contact.
 * @param phone the telephone text.
 * @param email the e-mail text.
 * @param reason receives NULL when the record holds both texts as given; otherwise one line
 *        for a person naming the text and the reason, allocated: free it with
 *        orvex_string_free().
 */
ORVEX_EXPORT orvex_error orvex_contact_refusal(const char *phone, const char *email,
                                               char **reason);

/**
 * What a contact record written from these texts reads back as (cut, upper case, unknown
 * characters as spaces), also for texts that orvex_contact_refusal() refuses: what a
 * contact write would store.
 * @param phone the telephone text.
 * @param email the e-mail text.
 * @param contact receives the contact; free it with orvex_contact_destroy().
 */
ORVEX_EXPORT orvex_error orvex_contact_stored(const char *phone, const char *email,
                                              orvex_contact **contact);

/**
 * Verifies and unpacks a contact record (the first #ORVEX_CONTACT_RECORD_SIZE bytes of
 * `record`; bytes after them are ignored). `record` is not changed.
 * @param record the bytes.
 * @param size how many bytes `record` holds.
 * @param contact receives the contact (free it with orvex_contact_destroy()), or NULL.
 * @return #ORVEX_ERROR_INVALID_DATA when `size` is below the record's size or the
 *         checksum does not match.
 */
ORVEX_EXPORT orvex_error orvex_contact_decode(const uint8_t *record, size_t size,
                                              orvex_contact **contact);

/**
 * The transponder's identifier: `"999 000000012345"` (country code, a space, national
 * number) from a reading, the form orvex_reader_write_contact() takes; the reader's 16
 * characters as sent from a text record or an export.
 * @param result the reading.
 * @return borrowed from `result`; NULL when the reading could not be decoded (or `result`
 *         is NULL).
 */
ORVEX_EXPORT const char *orvex_scan_result_id(const orvex_scan_result *result);

/**
 * The raw type value of the transponder (see #orvex_transponder_type; values outside 0 to
 * 6 mean an unknown type).
 * @param result the reading.
 * @return the raw value; 0 when the reading could not be decoded.
 */
ORVEX_EXPORT int orvex_scan_result_type(const orvex_scan_result *result);

/**
 * The display name of the transponder's type: `"HDX"`, `"iHDX"`, `"FDXA"`, `"FDXB"`,
 * `"iFDXB"`, `"EM4102"`, or `"UNKNOWN"`.
 * @param result the reading.
 * @return borrowed from `result`; NULL when the reading could not be decoded.
 */
ORVEX_EXPORT const char *orvex_scan_result_type_name(const orvex_scan_result *result);

/**
 * The reading for logs and displays: `"FDXB: 999 000000012345"`.
 * @param result the reading.
 * @return borrowed from `result`; NULL when the reading could not be decoded.
 */
ORVEX_EXPORT const char *orvex_scan_result_text(const orvex_scan_result *result);

/**
 * When the reading was decoded: seconds since the Unix epoch (on a simulated platform in
 * virtual time, seconds on its clock).
 * @param result the reading.
 * @return the time; 0 when the reading could not be decoded.
 */
ORVEX_EXPORT double orvex_scan_result_date(const orvex_scan_result *result);

/**
 * The owner contact read from the tag.
 * @param result the reading.
 * @return borrowed from `result` and valid as long as it is; NULL when none was read (not
 *         yet, none stored, not readable, or a tag type that carries none).
 */
ORVEX_EXPORT const orvex_contact *orvex_scan_result_contact(const orvex_scan_result *result);

/**
 * A copy of a reading that the caller owns, for keeping one passed to a callback beyond
 * the call.
 * @param result the reading to copy.
 * @param copy receives the copy; free it with orvex_scan_result_destroy().
 */
ORVEX_EXPORT orvex_error orvex_scan_result_copy(const orvex_scan_result *result,
                                                orvex_scan_result **copy);

/**
 * Frees a reading the caller owns. NULL is accepted and ignored.
 * @param result the reading.
 */
ORVEX_EXPORT void orvex_scan_result_destroy(orvex_scan_result *result);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Platforms
 * @{ */

/**
 * A Bluetooth platform: what a reader runs on. Made by orvex_bluez_platform_create() or,
 * for the simulator, orvex_sim_platform_create(). Several readers may share one.
 */
typedef struct orvex_platform orvex_platform;

/**
 * Makes a platform on the Linux backend (BlueZ over D-Bus). It asks BlueZ once, within a
 * few seconds, whether it can work: the system bus is reachable, bluetoothd answers and the
 * adapter exists (powered or not).
 * @param adapter the adapter to use, such as `"hci1"`; NULL or empty: the first one.
 * @param platform receives the platform; free it with orvex_platform_destroy().
 * @param why when not NULL and the backend cannot work, receives one line for a person
 *        (such as `"no Bluetooth adapter hci1"`), allocated: free it with
 *        orvex_string_free(). Set to NULL otherwise.
 * @return #ORVEX_ERROR_UNAVAILABLE when the backend cannot work here (always, in a build
 *         without it).
 */
ORVEX_EXPORT orvex_error orvex_bluez_platform_create(const char *adapter,
                                                     orvex_platform **platform, char **why);

/**
 * Lets the handle go. The platform itself lives on while a reader made on it lives, and
 * ends with the last of them.
 * @param platform the handle; NULL is accepted and ignored.
 */
ORVEX_EXPORT void orvex_platform_destroy(orvex_platform *platform);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name A platform on the host's own Bluetooth stack
 * A host with a Bluetooth stack of its own (CoreBluetooth, Android's BluetoothGatt, WinRT,
 * or a test's fake) makes an #orvex_platform from it: the library asks the host to scan,
 * connect, discover, subscribe, write and keep timers through the callbacks of a builder,
 * and the host tells the library what happened through the `orvex_host_platform_` event
 * functions. See the porting guide (docs/porting.md).
 *
 * @par The queue
 * The link runs on one serial queue, and the host runs it: the library calls the builder's
 * wake callback (from any thread) whenever work is waiting, and the host then calls
 * orvex_host_platform_run() on the thread or dispatch queue of its choice, one call at a
 * time (a CoreBluetooth host on its central manager's queue, an Android host on its
 * Handler's thread). Every callback of the builder except wake, and every callback of the
 * readers on the platform, runs inside orvex_host_platform_run(). A test that keeps its own
 * clock runs the queue and fires the timers itself, so a whole session is deterministic.
 *
 * @par Events
 * The event functions may be called from any thread, also from inside a callback; they copy
 * what they are given, queue the event in call order and return at once (the event takes
 * effect at the next orvex_host_platform_run()). The host names each peripheral by an
 * identifier of its own choosing, stable and opaque (a CoreBluetooth UUID, an Android
 * address), and each service and characteristic by its UUID text (`"FFE0"`, or the full
 * 36-character form).
 *
 * @par Timers
 * The library asks for one-shot timers by number (schedule_timer) and may cancel them
 * (cancel_timer); the host calls orvex_host_platform_timer_fired() when one is due. A
 * number is never used twice on one platform. Repeating timers are the library's business.
 * @{ */

/** How a value is written (C++ `platform::WriteType`). */
typedef enum orvex_write_type {
    ORVEX_WRITE_WITH_RESPONSE = 0,    /**< Acknowledged; orvex_host_platform_write_done() reports each. */
    ORVEX_WRITE_WITHOUT_RESPONSE = 1  /**< A write command, unacknowledged; paced by orvex_host_platform_ready_to_write(). */
} orvex_write_type;

/** What the host's stack is asked to do; collected by setter functions, then handed to
    orvex_host_platform_create(). */
typedef struct orvex_host_platform_builder orvex_host_platform_builder;

/** Work is waiting: the host arranges a call of orvex_host_platform_run() soon, on its
    queue. Called on any thread, also inside orvex_host_platform_run() (a host may then
    ignore it: the running call does the work). It must not run the queue itself.
    @param user_data the platform's. */
typedef void (*orvex_host_wake_fn)(void *user_data);
/** Start (`on` true) or stop a scan for peripherals of any service.
    @param on whether to scan. @param user_data the platform's. */
typedef void (*orvex_host_scan_fn)(bool on, void *user_data);
/** An operation on one peripheral: connect, or cancel the connection (also one still being
    made, which the host answers with orvex_host_platform_disconnected()), or discover its
    services.
    @param identifier the peripheral, borrowed for the call. @param user_data the platform's. */
typedef void (*orvex_host_peripheral_fn)(const char *identifier, void *user_data);
/** Discover the characteristics of one service; the host answers with
    orvex_host_platform_characteristics_discovered().
    @param identifier the peripheral, borrowed. @param service the service's UUID, borrowed.
    @param user_data the platform's. */
typedef void (*orvex_host_discover_characteristics_fn)(const char *identifier,
                                                       const char *service, void *user_data);
/** Switch notifications of a characteristic on or off.
    @param identifier the peripheral, borrowed. @param characteristic its UUID, borrowed.
    @param enabled on or off. @param user_data the platform's. */
typedef void (*orvex_host_subscribe_fn)(const char *identifier, const char *characteristic,
                                        bool enabled, void *user_data);
/** Write a value, never longer than the peripheral's write length
    (orvex_host_platform_write_length()). The host may refuse it (return false) when its
    stack cannot take it now: a CoreBluetooth host whose peripheral says
    `canSendWriteWithoutResponse` is false, an Android host with a GATT operation in
    flight. The library then keeps that write and every later one, in order, and hands them
    over again once the host reports orvex_host_platform_ready_to_write() true; nothing is
    lost, reordered or sent twice.
    @param identifier the peripheral, borrowed. @param characteristic its UUID, borrowed.
    @param bytes the value, borrowed for the call. @param size its length.
    @param type with or without response. @param user_data the platform's.
    @return true when the stack took the write, false when it refused it for now. */
typedef bool (*orvex_host_write_fn)(const char *identifier, const char *characteristic,
                                    const uint8_t *bytes, size_t size, orvex_write_type type,
                                    void *user_data);
/** The host's clock, in seconds (the wall clock since the Unix epoch, or a test's own).
    @param user_data the platform's. @return the time. */
typedef double (*orvex_host_now_fn)(void *user_data);
/** Arm a one-shot timer: call orvex_host_platform_timer_fired() with `timer` after
    `seconds` on the host's clock.
    @param timer the timer's number. @param seconds the delay, 0 or more.
    @param user_data the platform's. */
typedef void (*orvex_host_schedule_timer_fn)(uint64_t timer, double seconds, void *user_data);
/** Disarm a timer (it may have fired already: a late orvex_host_platform_timer_fired() is
    ignored). @param timer the timer's number. @param user_data the platform's. */
typedef void (*orvex_host_cancel_timer_fn)(uint64_t timer, void *user_data);

/**
 * Makes an empty builder.
 * @param builder receives it; free it with orvex_host_platform_builder_destroy().
 */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_create(orvex_host_platform_builder **builder);
/** Frees a builder; platforms made from it keep their own copy. NULL is ignored.
    @param builder the builder. */
ORVEX_EXPORT void orvex_host_platform_builder_destroy(orvex_host_platform_builder *builder);
/** Required: the wake callback. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_wake(orvex_host_platform_builder *builder,
                                                             orvex_host_wake_fn fn);
/** Required: scan start and stop. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_scan(orvex_host_platform_builder *builder,
                                                             orvex_host_scan_fn fn);
/** Required: connect; answered by orvex_host_platform_connected() or
    orvex_host_platform_connect_failed(). The host need not time it out: the library cancels
    an attempt unanswered after 10 seconds.
    @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_connect(orvex_host_platform_builder *builder,
                                                                orvex_host_peripheral_fn fn);
/** Required: cancel a connection; answered by orvex_host_platform_disconnected().
    @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_cancel_connection(
    orvex_host_platform_builder *builder, orvex_host_peripheral_fn fn);
/** Required: discover services; answered by orvex_host_platform_services_discovered().
    @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_discover_services(
    orvex_host_platform_builder *builder, orvex_host_peripheral_fn fn);
/** Required: discover a service's characteristics. @param builder the builder.
    @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_discover_characteristics(
    orvex_host_platform_builder *builder, orvex_host_discover_characteristics_fn fn);
/** Required: notifications on or off. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_subscribe(orvex_host_platform_builder *builder,
                                                                  orvex_host_subscribe_fn fn);
/** Required: write. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_write(orvex_host_platform_builder *builder,
                                                              orvex_host_write_fn fn);
/** Required: the clock. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_now(orvex_host_platform_builder *builder,
                                                            orvex_host_now_fn fn);
/** Required: arming a timer. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_schedule_timer(
    orvex_host_platform_builder *builder, orvex_host_schedule_timer_fn fn);
/** Required: disarming a timer. @param builder the builder. @param fn the callback. */
ORVEX_EXPORT orvex_error orvex_host_platform_builder_on_cancel_timer(
    orvex_host_platform_builder *builder, orvex_host_cancel_timer_fn fn);

/**
 * Makes a platform on the host's stack. Its adapter state is #ORVEX_ADAPTER_UNKNOWN until
 * the host reports one (orvex_host_platform_adapter_state()).
 * @param builder the callbacks, copied; every one is required.
 * @param user_data passed to every callback of the builder.
 * @param release releases `user_data`, or NULL: called once, when the platform ends (the
 *        handle destroyed and the last reader made on it destroyed), on the thread that ends
 *        it. No callback of the builder runs after it. On an error nothing is kept.
 * @param platform receives the platform; free it with orvex_platform_destroy() once the
 *        host feeds it no more events.
 * @return #ORVEX_ERROR_INVALID_ARGUMENT when a callback is missing.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_create(const orvex_host_platform_builder *builder,
                                                    void *user_data, orvex_release_fn release,
                                                    orvex_platform **platform);

/**
 * Runs the link's queue: every event and operation waiting, and what they lead to, until
 * none is left; then returns. Call it on the host's queue after a wake; one call at a time.
 * A call made from inside a callback returns at once.
 * @param platform a platform from orvex_host_platform_create().
 * @return #ORVEX_ERROR_NOT_SUPPORTED for another kind of platform.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_run(orvex_platform *platform);

/** The adapter's state (initially unknown): a reader's Bluetooth-ready callback follows
    powered on. @param platform the platform. @param state the state. */
ORVEX_EXPORT orvex_error orvex_host_platform_adapter_state(orvex_platform *platform,
                                                           orvex_adapter_state state);
/**
 * A peripheral seen while scanning (report each at least once per scan).
 * @param platform the platform.
 * @param identifier the host's stable, opaque name for it (copied); not empty.
 * @param name its advertised name (copied), or NULL when it has none.
 * @param rssi the signal strength in dBm.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_found(orvex_platform *platform, const char *identifier,
                                                   const char *name, int rssi);
/** The connection asked for is made. @param platform the platform.
    @param identifier the peripheral (copied). */
ORVEX_EXPORT orvex_error orvex_host_platform_connected(orvex_platform *platform,
                                                       const char *identifier);
/** The connection asked for could not be made. @param platform the platform.
    @param identifier the peripheral (copied). */
ORVEX_EXPORT orvex_error orvex_host_platform_connect_failed(orvex_platform *platform,
                                                            const char *identifier);
/** A connection ended, or one being made was cancelled, whoever ended it.
    @param platform the platform. @param identifier the peripheral (copied). */
ORVEX_EXPORT orvex_error orvex_host_platform_disconnected(orvex_platform *platform,
                                                          const char *identifier);
/**
 * The answer to a service discovery.
 * @param platform the platform. @param identifier the peripheral (copied).
 * @param services the services' UUIDs in order (copied). With `count` 0: a pointer (any,
 *        not NULL) for an empty list, NULL for no list at all (CoreBluetooth's nil
 *        `services`; the link then reports the discovery as failed).
 * @param count how many. @param error true when discovery failed.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_services_discovered(orvex_platform *platform,
                                                                 const char *identifier,
                                                                 const char *const *services,
                                                                 size_t count, bool error);
/**
 * The answer to a characteristic discovery of one service.
 * @param platform the platform. @param identifier the peripheral (copied).
 * @param service the service's UUID (copied).
 * @param characteristics the characteristics' UUIDs in order (copied). With `count` 0: a
 *        pointer (any, not NULL) for an empty list, NULL for no list at all.
 * @param count how many. @param error true when discovery failed.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_characteristics_discovered(
    orvex_platform *platform, const char *identifier, const char *service,
    const char *const *characteristics, size_t count, bool error);
/**
 * A notification of a characteristic whose notifications are on, in arrival order.
 * @param platform the platform. @param identifier the peripheral (copied).
 * @param characteristic its UUID (copied). @param bytes the value (copied).
 * @param size its length.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_value_changed(orvex_platform *platform,
                                                           const char *identifier,
                                                           const char *characteristic,
                                                           const uint8_t *bytes, size_t size);
/** The outcome of a write with response, in write order; a failure is logged by the link.
    @param platform the platform. @param identifier the peripheral (copied).
    @param characteristic its UUID (copied). @param error true when it failed. */
ORVEX_EXPORT orvex_error orvex_host_platform_write_done(orvex_platform *platform,
                                                        const char *identifier,
                                                        const char *characteristic, bool error);
/**
 * Whether the peripheral takes writes now (initially true; a refused write makes it false).
 * While not, the link holds its writes without response, in order; reported ready again, it
 * sends what it holds.
 * @param platform the platform. @param identifier the peripheral (copied).
 * @param ready whether it takes them.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_ready_to_write(orvex_platform *platform,
                                                            const char *identifier, bool ready);
/**
 * The largest value one write to the peripheral carries (the ATT MTU less 3; initially 20),
 * for example after an MTU exchange. The link cuts its frames to it.
 * @param platform the platform. @param identifier the peripheral (copied).
 * @param length the length in bytes, 1 or more.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_write_length(orvex_platform *platform,
                                                          const char *identifier, size_t length);
/** A timer armed by schedule_timer is due. @param platform the platform.
    @param timer its number. */
ORVEX_EXPORT orvex_error orvex_host_platform_timer_fired(orvex_platform *platform, uint64_t timer);
/**
 * The micro-app image offered to a reader that asks for an update (initially none).
 * @param platform the platform. @param image the bytes (copied); NULL for none.
 * @param size how many.
 */
ORVEX_EXPORT orvex_error orvex_host_platform_set_micro_app_image(orvex_platform *platform,
                                                                 const uint8_t *image, size_t size);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Readers
 * @{ */

/** The link to one handheld reader (C++ `orvex::ReaderInterface`). */
typedef struct orvex_reader orvex_reader;

/**
 * A set of callbacks for a reader, built with the `orvex_reader_callbacks_on_` functions
 * and handed to orvex_reader_set_callbacks(), which copies it. A callback left unset is
 * not called; the event is handled all the same.
 */
typedef struct orvex_reader_callbacks orvex_reader_callbacks;

/** A callback with no details. @param reader the reader. @param user_data the set's. */
typedef void (*orvex_reader_event_fn)(orvex_reader *reader, void *user_data);

/** The adapter cannot be used, or orvex_reader_connect() was called too early.
    @param reader the reader. @param error why. @param user_data the set's. */
typedef void (*orvex_bluetooth_error_fn)(orvex_reader *reader, orvex_bluetooth_error error,
                                         void *user_data);

/** A trace of discovery, for logs.
    @param reader the reader.
    @param prefix which trace (`"--DETECTED DEVICES--"`, `"--DISCOVERED SERVICES--"`,
           `"--DISCOVERED CHARACTERISTICS--"`) or empty; borrowed for the call.
    @param name the device's advertised name (`"unnamed"` when none) or the UUID text, or
           empty; borrowed for the call.
    @param user_data the set's. */
typedef void (*orvex_ble_detected_fn)(orvex_reader *reader, const char *prefix,
                                      const char *name, void *user_data);

/** A connection attempt failed; the reader is idle and not connected.
    @param reader the reader. @param error the step that failed. @param user_data the set's. */
typedef void (*orvex_connection_failed_fn)(orvex_reader *reader, orvex_connection_error error,
                                           void *user_data);

/** An established connection ended; the reader is idle and not connected.
    @param reader the reader. @param cause why. @param user_data the set's. */
typedef void (*orvex_disconnected_fn)(orvex_reader *reader, orvex_disconnection_cause cause,
                                      void *user_data);

/** A reading of an FDX-B tag: once with `contact_pending` true as soon as the tag is read,
    then once with it false when the contact has been read, found missing or not
    received in time.
    @param reader the reader.
    @param result the reading, borrowed for the call (orvex_scan_result_copy() keeps it);
           NULL when there is none.
    @param contact_pending true when the contact read is still to come.
    @param user_data the set's. */
typedef void (*orvex_scan_received_fn)(orvex_reader *reader, const orvex_scan_result *result,
                                       bool contact_pending, void *user_data);

/** The reader's own scan started (true, for example on its trigger) or ended (false).
    @param reader the reader. @param active whether the antenna is reading.
    @param user_data the set's. */
typedef void (*orvex_reader_scanning_fn)(orvex_reader *reader, bool active, void *user_data);

/** One record of an export of the readings stored on the reader, in order.
    @param reader the reader.
    @param result the stored reading, borrowed for the call; NULL when there is none.
    @param number the record's number, or -1 when it has none.
    @param user_data the set's. */
typedef void (*orvex_export_received_fn)(orvex_reader *reader, const orvex_scan_result *result,
                                         long number, void *user_data);

/** The reader's version text, after the connected callback.
    @param reader the reader. @param text the text, borrowed for the call.
    @param user_data the set's. */
typedef void (*orvex_version_fn)(orvex_reader *reader, const char *text, void *user_data);

/** A number reported by the reader: the battery level (percent, 0 to 100), the slices of a
    micro-app upload, or the index of an accepted slice.
    @param reader the reader. @param value the number. @param user_data the set's. */
typedef void (*orvex_number_fn)(orvex_reader *reader, long value, void *user_data);

/** A micro-app update ended.
    @param reader the reader. @param status the outcome. @param user_data the set's. */
typedef void (*orvex_update_ended_fn)(orvex_reader *reader, orvex_update_status status,
                                      void *user_data);

/** The outcome of orvex_reader_write_contact().
    @param reader the reader.
    @param success true only with #ORVEX_CONTACT_SUCCESS.
    @param status the outcome.
    @param user_data the pointer given with the write. */
typedef void (*orvex_contact_written_fn)(orvex_reader *reader, bool success,
                                         orvex_contact_status status, void *user_data);

/**
 * Makes an empty callback set.
 * @param callbacks receives the set; free it with orvex_reader_callbacks_destroy().
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_create(orvex_reader_callbacks **callbacks);

/**
 * Frees a callback set; readers given it keep their own copy. NULL is ignored.
 * @param callbacks the set.
 */
ORVEX_EXPORT void orvex_reader_callbacks_destroy(orvex_reader_callbacks *callbacks);

/**
 * The adapter reported powered on (C++ `btReader`): the host may call
 * orvex_reader_connect(). Called after orvex_reader_initialize() once the adapter is on,
 * and again on every later report of powered on.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_bluetooth_ready(orvex_reader_callbacks *callbacks,
                                                                   orvex_reader_event_fn fn);

/**
 * The adapter cannot be used (C++ `btError`); reported only while no reader is connected.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_bluetooth_error(orvex_reader_callbacks *callbacks,
                                                                   orvex_bluetooth_error_fn fn);

/**
 * Discovery traces (C++ `bleDetected`): each device seen, each service and characteristic
 * found.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_ble_detected(orvex_reader_callbacks *callbacks,
                                                                orvex_ble_detected_fn fn);

/**
 * orvex_reader_connect() was called while the adapter is ready; the search begins (C++
 * `connecting`).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_connecting(orvex_reader_callbacks *callbacks,
                                                              orvex_reader_event_fn fn);

/**
 * A connection attempt failed (C++ `connectionFailed`).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_connection_failed(orvex_reader_callbacks *callbacks,
                                                                     orvex_connection_failed_fn fn);

/**
 * The reader answered the handshake (C++ `readerConnected`). The version, a micro-app check
 * (and update when the reader asks for one) and the battery level follow; a scan asked for
 * before they have is refused.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_connected(orvex_reader_callbacks *callbacks,
                                                             orvex_reader_event_fn fn);

/**
 * An established connection ended (C++ `readerDisconnected`). The link never reconnects by
 * itself.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_disconnected(orvex_reader_callbacks *callbacks,
                                                                orvex_disconnected_fn fn);

/**
 * A reading of an FDX-B tag (C++ `scanReceived`), whether the host asked for it or the
 * reader's trigger made it.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_scan_received(orvex_reader_callbacks *callbacks,
                                                                 orvex_scan_received_fn fn);

/**
 * The reader's own scan started or ended (C++ `readerScanning`).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_reader_scanning(orvex_reader_callbacks *callbacks,
                                                                   orvex_reader_scanning_fn fn);

/**
 * One record of an export started on the reader (C++ `exportReceived`).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_export_received(orvex_reader_callbacks *callbacks,
                                                                   orvex_export_received_fn fn);

/**
 * A reading ended without an FDX-B reading to report (C++ `scanFailed`): refused while the
 * link is busy, no tag, no answer within 21 seconds, or a tag of another type.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_scan_failed(orvex_reader_callbacks *callbacks,
                                                               orvex_reader_event_fn fn);

/**
 * The reader's version text (C++ `version`).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_version(orvex_reader_callbacks *callbacks,
                                                           orvex_version_fn fn);

/**
 * The battery level in percent (C++ `battery`): at the end of each connection's set-up,
 * then every few minutes.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_battery(orvex_reader_callbacks *callbacks,
                                                           orvex_number_fn fn);

/**
 * A micro-app upload began (C++ `startUpdate`), with the number of whole slices of its
 * body (a shorter last slice is sent as well).
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_update_started(orvex_reader_callbacks *callbacks,
                                                                  orvex_number_fn fn);

/**
 * The reader accepted a slice of the micro-app upload (C++ `updateStatus`), by index from
 * 0.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_update_progress(orvex_reader_callbacks *callbacks,
                                                                   orvex_number_fn fn);

/**
 * The micro-app update ended (C++ `endUpdate`); also, with no start before it, when the
 * reader asked for an update and there is no image.
 * @param callbacks the set. @param fn the callback, or NULL for none.
 */
ORVEX_EXPORT orvex_error orvex_reader_callbacks_on_update_ended(orvex_reader_callbacks *callbacks,
                                                                orvex_update_ended_fn fn);

/**
 * Makes a reader on a platform. It is idle until orvex_reader_initialize().
 * @param platform the platform; the reader keeps it alive (the handle may be destroyed).
 * @param reader receives the reader; free it with orvex_reader_destroy().
 */
ORVEX_EXPORT orvex_error orvex_reader_create(orvex_platform *platform, orvex_reader **reader);

/**
 * Lets a connected reader go (or stops a search), stops the reader's timers and frees the
 * handle. Outcomes still owed are not reported: a pending contact write's completion is
 * not called, its user data is released.
 *
 * Once it returns, no callback of this reader runs any more, and the user data of its
 * callback set and of its pending writes has been released. Called from another thread
 * while a callback runs, it waits for that callback to return. Called from inside one of
 * this reader's own callbacks, it does not wait for that one: the running callback
 * finishes normally (it must not use the handle any more), and the set's user data is
 * released once it has returned. A callback must therefore not wait for a thread that is
 * destroying its reader. No other call on the reader may run at the same time or follow.
 * @param reader the reader; NULL is accepted and ignored.
 */
ORVEX_EXPORT void orvex_reader_destroy(orvex_reader *reader);

/**
 * Replaces the reader's callback set (none at first).
 *
 * `user_data` is passed to every callback of the set; `release`, when not NULL, is called
 * with it exactly once, when the library no longer needs it: when the set is replaced by
 * a later call (if a callback of it is running at that moment, once that callback has
 * returned, on its thread), or when the reader is destroyed (see orvex_reader_destroy()).
 * A callback already running finishes on the set it started with.
 * @param reader the reader.
 * @param callbacks the set, copied; NULL for no callbacks.
 * @param user_data the host's pointer for the callbacks.
 * @param release releases `user_data`, or NULL. On an error nothing is kept and `release`
 *        is not called.
 */
ORVEX_EXPORT orvex_error orvex_reader_set_callbacks(orvex_reader *reader,
                                                    const orvex_reader_callbacks *callbacks,
                                                    void *user_data, orvex_release_fn release);

/**
 * Restricts the reader to the device with this identifier (its Bluetooth address on BlueZ,
 * compared without regard to case). Set before orvex_reader_connect().
 * @param reader the reader.
 * @param address the identifier; NULL or empty: no restriction.
 */
ORVEX_EXPORT orvex_error orvex_reader_set_address(orvex_reader *reader, const char *address);

/**
 * Restricts the reader to a device advertising exactly this name. By default, a name
 * holding one of the reader name fragments (see orvex_is_reader_name()) selects it. Set
 * before orvex_reader_connect(); with an address as well, both must match.
 * @param reader the reader.
 * @param name the name; NULL or empty: the default.
 */
ORVEX_EXPORT orvex_error orvex_reader_set_name(orvex_reader *reader, const char *name);

/**
 * Keeps the reader connected (C++ `setStayConnected`; off by default). While on, after
 * orvex_reader_connect() and until orvex_reader_disconnect(), the link connects again by
 * itself when the reader drops the connection or stops answering, when an attempt fails,
 * and when the adapter comes back on: after a pause of 1 second, doubled after each attempt
 * up to 30 seconds, and started over by a successful connection. Each attempt is reported
 * with the connecting callback, then connected or connection failed; the disconnected
 * callback still reports each drop. The link keeps to the reader it connected to, and
 * connects to it without a search when the platform knows it. What a program does on the
 * connected callback it does again on each one. orvex_reader_disconnect() stops it, and no
 * attempt follows once that call has been carried out; turning it off cancels an attempt
 * still to come but leaves a live connection alone.
 * @param reader the reader.
 * @param on whether the link keeps the reader connected.
 */
ORVEX_EXPORT orvex_error orvex_reader_set_stay_connected(orvex_reader *reader, bool on);

/**
 * Reads the micro-app image from this file when the reader asks for an update, in place of
 * the platform's image and one built into the library. The file is read at the moment of
 * the update. Set it before connecting.
 * @param reader the reader.
 * @param path the image file.
 */
ORVEX_EXPORT orvex_error orvex_reader_set_micro_app_image_path(orvex_reader *reader,
                                                               const char *path);

/**
 * Starts using the platform's Bluetooth adapter (C++ `initializeBluetooth`): its first
 * state follows, as the Bluetooth-ready or Bluetooth-error callback. Call it once, after
 * orvex_reader_set_callbacks().
 * @param reader the reader.
 */
ORVEX_EXPORT orvex_error orvex_reader_initialize(orvex_reader *reader);

/**
 * Looks for the reader, connects to the first one found and sets the link up (C++
 * `connectToReader`): the connecting callback, then one outcome, connected or connection
 * failed (after 10 seconds at the latest). Before the adapter has ever been on it reports
 * only #ORVEX_BLUETOOTH_ERROR_NOT_READY.
 * @param reader the reader.
 */
ORVEX_EXPORT orvex_error orvex_reader_connect(orvex_reader *reader);

/**
 * Ends the connection (C++ `disconnectFromReader`): the disconnected callback follows.
 * With no reader found yet a search under way goes on until it times out.
 * @param reader the reader.
 */
ORVEX_EXPORT orvex_error orvex_reader_disconnect(orvex_reader *reader);

/**
 * Asks the reader for one tag reading (C++ `scan`). Exactly one final report follows: scan
 * failed, or scan received with `contact_pending` false (after one with it true when the
 * tag's contact is being read).
 * @param reader the reader.
 */
ORVEX_EXPORT orvex_error orvex_reader_scan(orvex_reader *reader);

/**
 * Writes an owner contact to the tag `xpdr_id`, once the reader has read the tag in its
 * field and found it is that one (C++ `writeContact`). Texts the record would not hold as
 * given (see orvex_contact_refusal()) are refused with #ORVEX_CONTACT_NOT_STORABLE before
 * anything is sent.
 *
 * `completion` is called exactly once with the outcome, on the callback thread like every
 * callback; or never, when the reader is destroyed first. `release`, when not NULL, is
 * called with `user_data` exactly once: right after the completion has returned, or when
 * the reader is destroyed without having reported the outcome.
 * @param reader the reader.
 * @param email the e-mail text of the contact (copied).
 * @param phone the telephone text of the contact (copied).
 * @param xpdr_id the tag's identifier, `"999 000000012345"` (see orvex_scan_result_id()).
 * @param completion the outcome's callback, or NULL.
 * @param user_data passed to `completion`.
 * @param release releases `user_data`, or NULL. On an error nothing is kept: neither
 *        `completion` nor `release` is called.
 */
ORVEX_EXPORT orvex_error orvex_reader_write_contact(orvex_reader *reader, const char *email,
                                                    const char *phone, const char *xpdr_id,
                                                    orvex_contact_written_fn completion,
                                                    void *user_data, orvex_release_fn release);

/**
 * Whether a reader is connected: true from the connected callback until the connection
 * ends. Readable from any thread; false for NULL.
 * @param reader the reader.
 */
ORVEX_EXPORT bool orvex_reader_is_connected(const orvex_reader *reader);

/**
 * Whether the adapter has reported powered on at least once. Readable from any thread;
 * false for NULL.
 * @param reader the reader.
 */
ORVEX_EXPORT bool orvex_reader_is_ready(const orvex_reader *reader);

/**
 * Whether the reader is looking for a device. Readable from any thread; false for NULL.
 * @param reader the reader.
 */
ORVEX_EXPORT bool orvex_reader_is_scanning(const orvex_reader *reader);

/**
 * Whether `name` would select a reader by default: it holds one of the reader name
 * fragments (`"KX-BT4"`, `"KESTRALON"`, ...), compared case-sensitively.
 * @param name the advertised name; NULL gives false.
 */
ORVEX_EXPORT bool orvex_is_reader_name(const char *name);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Log
 * @{ */

/** How much the library tells (C++ `orvex::LogLevel`); each level includes those before. */
typedef enum orvex_log_level {
    ORVEX_LOG_ERROR = 0,  /**< Failures with their real cause, and callbacks that failed. */
    ORVEX_LOG_INFO = 1,   /**< Connection steps and state changes. */
    ORVEX_LOG_DEBUG = 2,  /**< Timers and the keep-alive. */
    ORVEX_LOG_TRACE = 3   /**< Every frame written and notification received, in hex. */
} orvex_log_level;

/** Receives one log message.
    @param level its level.
    @param message the text, with no line end or level prefix; borrowed for the call.
    @param user_data the pointer given with the handler. */
typedef void (*orvex_log_fn)(orvex_log_level level, const char *message, void *user_data);

/**
 * Installs a process-wide log handler for messages of `level` and the levels before it,
 * replacing the one installed before. Off by default: until a handler is installed the
 * library writes nothing anywhere.
 *
 * The handler may be called on any of the library's threads, also on two at once: it must
 * be thread-safe. It may call into the library. `release`, when not NULL, is called with
 * `user_data` exactly once, when the handler has been replaced and no message is being
 * delivered to it any more (on the thread that replaced it or on the one that delivered the
 * last message); a handler still installed when the process exits is released during the
 * exit.
 * @param level the most detailed level wanted.
 * @param handler the handler; NULL makes the library silent again (`user_data` is then
 *        released at once).
 * @param user_data passed to `handler`.
 * @param release releases `user_data`, or NULL. On an error nothing is kept.
 */
ORVEX_EXPORT orvex_error orvex_set_log_handler(orvex_log_level level, orvex_log_fn handler,
                                               void *user_data, orvex_release_fn release);

/** `"error"`, `"info"`, `"debug"` or `"trace"`; `"unknown"` otherwise. @param level the level. */
ORVEX_EXPORT const char *orvex_log_level_name(orvex_log_level level);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ORVEX_H */
