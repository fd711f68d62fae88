/* SPDX-License-Identifier: Apache-2.0 */
#ifndef ORVEX_ORVEX_SIM_H
#define ORVEX_ORVEX_SIM_H

/**
 * @file
 * The C interface of liborvex-sim: the simulated Bluetooth platform and the simulated
 * reader, for a host's tests and demos with no hardware. Link with
 * `pkg-config --libs orvex-sim` or the CMake target `orvex::sim`.
 *
 * A simulated platform is an #orvex_platform like any other: readers are made on it with
 * orvex_reader_create(). In virtual time nothing moves until the host drives it with
 * orvex_sim_run_until_idle() or orvex_sim_advance(), and every callback of its readers
 * runs inside those calls, on the calling thread: a whole session is deterministic and
 * needs no waiting. In real time the platform's own thread runs everything and calls the
 * callbacks.
 *
 * \code
 * orvex_platform *platform;
 * orvex_sim_reader *device;
 * orvex_reader *reader;
 * orvex_sim_platform_create(ORVEX_SIM_VIRTUAL_TIME, &platform);
 * orvex_sim_reader_attach(platform, NULL, &device);  // one FDX-B tag with a contact
 * orvex_reader_create(platform, &reader);
 * orvex_reader_set_callbacks(reader, callbacks, &state, NULL);
 * orvex_reader_initialize(reader);
 * orvex_sim_advance(platform, 5.0);                   // callbacks run in here
 * \endcode
 *
 * Every function here may be called from any thread; what it makes happen takes place on
 * the platform's run loop, in call order (in virtual time at the next
 * orvex_sim_run_until_idle() or orvex_sim_advance()). The functions that take an
 * #orvex_platform return #ORVEX_ERROR_NOT_SUPPORTED for one that is not simulated.
 */

#include "orvex/orvex.h"
#include "orvex/sim/Export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------ */
/** @name Simulated platform
 * @{ */

/** How a simulated platform keeps time (C++ `sim::Clock`). */
typedef enum orvex_sim_clock {
    /** Starts at 0 and moves only in orvex_sim_run_until_idle() and orvex_sim_advance(),
        on the calling thread. Deterministic. */
    ORVEX_SIM_VIRTUAL_TIME = 0,
    /** The wall clock; the platform's own thread runs the loop and the callbacks. */
    ORVEX_SIM_REAL_TIME = 1
} orvex_sim_clock;

/**
 * Makes a simulated platform with the adapter powered on and no devices.
 * @param clock virtual or real time.
 * @param platform receives the platform; free it with orvex_platform_destroy().
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_platform_create(orvex_sim_clock clock,
                                                       orvex_platform **platform);

/**
 * Whether a platform is a simulated one.
 * @param platform the platform; NULL gives false.
 */
ORVEX_SIM_EXPORT bool orvex_sim_platform_is_simulated(const orvex_platform *platform);

/**
 * Virtual time: runs everything due now (posted work, due timers, and the callbacks they
 * lead to) and returns when nothing is left to do now. Does nothing in real time or when
 * called from inside a callback.
 * @param platform a simulated platform.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_run_until_idle(orvex_platform *platform);

/**
 * Virtual time: moves the clock forward by `seconds`, firing due timers in time order and
 * running what they lead to. Does nothing in real time or when called from inside a
 * callback.
 * @param platform a simulated platform.
 * @param seconds how far, 0 or more.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_advance(orvex_platform *platform, double seconds);

/**
 * The platform's clock: seconds since its start in virtual time, since the Unix epoch in
 * real time.
 * @param platform a simulated platform.
 * @param seconds receives the time.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_now(const orvex_platform *platform, double *seconds);

/**
 * Sets the adapter's state (initially powered on) and reports it to every reader on the
 * platform. Leaving powered on ends every search and drops every connection: a reader
 * reports the Bluetooth error, or its disconnection.
 * @param platform a simulated platform.
 * @param state the new state.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_set_adapter_state(orvex_platform *platform,
                                                         orvex_adapter_state state);

/**
 * The micro-app image the platform offers a reader that asks for an update (initially
 * none).
 * @param platform a simulated platform.
 * @param image the image's bytes, copied; NULL for none.
 * @param size how many bytes `image` holds.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_set_micro_app_image(orvex_platform *platform,
                                                           const uint8_t *image, size_t size);

/**
 * Adds a few advertising devices that are not readers, so that discovery looks like a
 * real room.
 * @param platform a simulated platform.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_add_nearby_devices(orvex_platform *platform);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Simulated reader configuration
 * @{ */

/** Which GATT layout the simulated reader offers (C++ `sim::SimService`). */
typedef enum orvex_sim_service {
    /** A notify characteristic and a separate write characteristic. */
    ORVEX_SIM_SERVICE_UART = 0,
    /** Service FFE0 with the one characteristic FFE1 for both directions. */
    ORVEX_SIM_SERVICE_SERIAL16 = 1
} orvex_sim_service;

/**
 * The make-up of a simulated reader (C++ `sim::SimReaderConfig`). A new one holds the
 * defaults: a reader named `"KX-BT4 SIM"`, one FDX-B tag 999 000000012345 with an owner
 * contact in its field (tag 0), three stored readings, a current micro app, 20-byte
 * notifications and answers after 0.05 seconds.
 */
typedef struct orvex_sim_reader_config orvex_sim_reader_config;

/**
 * Makes a configuration with the defaults.
 * @param config receives it; free it with orvex_sim_reader_config_destroy().
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_create(orvex_sim_reader_config **config);

/**
 * Frees a configuration. NULL is ignored.
 * @param config the configuration.
 */
ORVEX_SIM_EXPORT void orvex_sim_reader_config_destroy(orvex_sim_reader_config *config);

/**
 * The advertised name; a reader connects to a name holding a reader name fragment.
 * @param config the configuration. @param name the name (copied).
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_name(orvex_sim_reader_config *config,
                                                              const char *name);

/**
 * The device's identifier (`"AA:BB:CC:DD:EE:FF"`), which orvex_reader_set_address() can
 * select. Empty (the default): made up from the name, the same on every run.
 * @param config the configuration. @param address the identifier (copied).
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_address(orvex_sim_reader_config *config,
                                                                 const char *address);

/**
 * The GATT layout offered.
 * @param config the configuration. @param service the layout.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_service(orvex_sim_reader_config *config,
                                                                 orvex_sim_service service);

/**
 * The version text the reader answers (a reader shortens `"KESTRALON KX100 MOBILE"` to
 * `"KX100-M"`).
 * @param config the configuration. @param version the text (copied).
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_version(orvex_sim_reader_config *config,
                                                                 const char *version);

/**
 * The raw battery level the reader reports; 134 is full (100 percent).
 * @param config the configuration. @param raw the raw level.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_battery_raw(orvex_sim_reader_config *config,
                                                                     uint8_t raw);

/**
 * Whether the reader's micro app is current; when not, connecting leads to an upload of
 * the image (orvex_sim_set_micro_app_image(), orvex_reader_set_micro_app_image_path()).
 * @param config the configuration. @param current whether it is current.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_micro_app_current(
    orvex_sim_reader_config *config, bool current);

/**
 * Seconds between a command and its answer (also before a trigger reading and an export).
 * @param config the configuration. @param seconds the delay, 0 or more.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_answer_delay(orvex_sim_reader_config *config,
                                                                      double seconds);

/**
 * Removes every tag, and empties the field.
 * @param config the configuration.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_clear_tags(orvex_sim_reader_config *config);

/**
 * Adds a tag the reader knows, with no contact stored on it, writable.
 * @param config the configuration.
 * @param type the raw type (#ORVEX_TRANSPONDER_FDXB is the only one with a contact).
 * @param country the country code, 0 to 999.
 * @param national_number the national number, below 10^12.
 * @param index receives the tag's index, or NULL.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_add_tag(orvex_sim_reader_config *config,
                                                             orvex_transponder_type type,
                                                             uint16_t country,
                                                             uint64_t national_number,
                                                             size_t *index);

/**
 * Stores an owner contact on a tag (as orvex_contact_encode() packs it), or removes it.
 * @param config the configuration.
 * @param index the tag's index.
 * @param phone the telephone text; NULL (with `email` NULL) removes the contact.
 * @param email the e-mail text.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_tag_contact(orvex_sim_reader_config *config,
                                                                     size_t index,
                                                                     const char *phone,
                                                                     const char *email);

/**
 * Whether a contact write to a tag is accepted.
 * @param config the configuration. @param index the tag's index. @param writable whether.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_tag_writable(orvex_sim_reader_config *config,
                                                                      size_t index, bool writable);

/**
 * Which tag is in the reader's field.
 * @param config the configuration.
 * @param index the tag's index, or -1 for an empty field.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_set_tag_in_field(orvex_sim_reader_config *config,
                                                                      long index);

/**
 * Removes every stored reading (what an export sends).
 * @param config the configuration.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_clear_stored_readings(
    orvex_sim_reader_config *config);

/**
 * Adds a stored reading.
 * @param config the configuration.
 * @param type the raw type.
 * @param country the country code, 0 to 999.
 * @param national_number the national number, below 10^12.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_config_add_stored_reading(
    orvex_sim_reader_config *config, orvex_transponder_type type, uint16_t country,
    uint64_t national_number);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name Simulated reader
 * @{ */

/** A simulated reader device on a simulated platform (C++ `sim::SimReader`). */
typedef struct orvex_sim_reader orvex_sim_reader;

/** How a reading made on the reader's own trigger is sent (C++ `sim::SimReadingFormat`). */
typedef enum orvex_sim_reading_format {
    ORVEX_SIM_READING_PACKED = 0,  /**< The packed 8-byte record. */
    ORVEX_SIM_READING_TEXT = 1     /**< The 30-byte text record. */
} orvex_sim_reading_format;

/**
 * Makes a simulated reader and puts it on a platform as an advertising device: a reader
 * made on that platform finds it by its name.
 * @param platform a simulated platform.
 * @param config the reader's make-up (copied); NULL for the defaults.
 * @param device receives the handle; free it with orvex_sim_reader_destroy().
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_attach(orvex_platform *platform,
                                                     const orvex_sim_reader_config *config,
                                                     orvex_sim_reader **device);

/**
 * Lets the handle go; the device stays on its platform for the platform's life.
 * @param device the handle; NULL is ignored.
 */
ORVEX_SIM_EXPORT void orvex_sim_reader_destroy(orvex_sim_reader *device);

/**
 * A reading on the reader's own trigger: its scan starts, the tag in the field (if any)
 * is read and sent in `format`, its scan ends. The reading is added to the stored
 * readings.
 * @param device the reader. @param format how the reading is sent.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_trigger_reading(orvex_sim_reader *device,
                                                              orvex_sim_reading_format format);

/**
 * Sends every stored reading as an export record, in order.
 * @param device the reader.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_export_readings(orvex_sim_reader *device);

/**
 * A battery report the reader sends by itself.
 * @param device the reader.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_report_battery(orvex_sim_reader *device);

/**
 * Puts a tag of the configuration into the field, or empties it.
 * @param device the reader.
 * @param index the tag's index, or -1 for an empty field.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_set_tag_in_field(orvex_sim_reader *device,
                                                               long index);

/**
 * Drops the connection from the reader's side (out of range, switched off).
 * @param device the reader.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_disconnect(orvex_sim_reader *device);

/**
 * Whether a reader link is connected to the device (a snapshot).
 * @param device the reader; NULL gives false.
 */
ORVEX_SIM_EXPORT bool orvex_sim_reader_is_connected(const orvex_sim_reader *device);

/**
 * The owner contact stored on a tag now, with what contact writes put there.
 * @param device the reader.
 * @param index the tag's index.
 * @param contact receives the contact (free it with orvex_contact_destroy()), or NULL when
 *        the tag holds none (or one that does not decode).
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_tag_contact(const orvex_sim_reader *device,
                                                          size_t index, orvex_contact **contact);

/** @} */

/* ------------------------------------------------------------------------------------ */
/** @name A simulated reader on the host's own stack
 * A simulated reader that is on no simulated platform: the host carries its bytes, as a
 * loopback Bluetooth stack under orvex_host_platform_create() does. The host tells it of the
 * connection, subscriptions and writes; its notifications come to the host's callback. It
 * keeps time on the host's clock: orvex_sim_reader_run() runs what is due. The functions of
 * the section above (trigger a reading, an export, the tag in the field, ...) work on it as
 * well; their effects are due at once. Call these functions from one thread at a time; the
 * callbacks run inside them, on that thread, and must not call back into the reader.
 * @{ */

/** A notification the reader sends (only while connected and subscribed).
    @param characteristic the characteristic's UUID text, borrowed for the call.
    @param bytes the value, borrowed for the call. @param size its length.
    @param user_data the reader's. */
typedef void (*orvex_sim_reader_notify_fn)(const char *characteristic, const uint8_t *bytes,
                                           size_t size, void *user_data);
/** The reader dropped the connection by itself (orvex_sim_reader_disconnect()).
    @param user_data the reader's. */
typedef void (*orvex_sim_reader_dropped_fn)(void *user_data);

/**
 * Makes a simulated reader on no platform.
 * @param config its make-up (copied); NULL for the defaults.
 * @param notify receives its notifications; required.
 * @param dropped told when it drops the connection; NULL for none.
 * @param user_data passed to both.
 * @param release releases `user_data` once, when the reader is destroyed, or NULL.
 * @param device receives the reader; free it with orvex_sim_reader_destroy().
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_create_detached(
    const orvex_sim_reader_config *config, orvex_sim_reader_notify_fn notify,
    orvex_sim_reader_dropped_fn dropped, void *user_data, orvex_release_fn release,
    orvex_sim_reader **device);

/**
 * The GATT layout the reader offers: one service, the characteristic it notifies from and
 * the one it is written to (the same one for #ORVEX_SIM_SERVICE_SERIAL16). The texts are
 * static.
 * @param device the reader.
 * @param service receives the service's UUID text.
 * @param notify receives the notifying characteristic's UUID text.
 * @param write receives the written characteristic's UUID text.
 * @param write_type receives how the reader is written to.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_gatt(const orvex_sim_reader *device,
                                                   const char **service, const char **notify,
                                                   const char **write,
                                                   orvex_write_type *write_type);

/** A central connected (detached reader only). @param device the reader. */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_connected(orvex_sim_reader *device);
/** The connection ended from the central's side (detached reader only).
    @param device the reader. */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_connection_ended(orvex_sim_reader *device);
/** The central switched notifications of a characteristic on or off (detached reader only).
    @param device the reader. @param characteristic the UUID text.
    @param enabled on or off. */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_subscribed(orvex_sim_reader *device,
                                                         const char *characteristic, bool enabled);
/** One write of the central, in order (detached reader only); a frame may come in pieces.
    @param device the reader. @param characteristic the UUID text.
    @param bytes the value (copied). @param size its length. */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_written(orvex_sim_reader *device,
                                                      const char *characteristic,
                                                      const uint8_t *bytes, size_t size);
/**
 * Runs what the reader has due at or before `now` on the host's clock, in time order
 * (detached reader only); its answers go to the notify callback from in here.
 * @param device the reader.
 * @param now the host's clock, never less than at the call before.
 * @param next receives when the reader has something due next, or a negative number for
 *        nothing; NULL if not wanted.
 */
ORVEX_SIM_EXPORT orvex_error orvex_sim_reader_run(orvex_sim_reader *device, double now,
                                                  double *next);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ORVEX_SIM_H */
