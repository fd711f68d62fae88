// SPDX-License-Identifier: Apache-2.0
// The simulated platform and reader in the C interface (liborvex-sim).

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capi/Handles.hpp"
#include "capi/sim/SimHandles.hpp"
#include "orvex/Contact.hpp"
#include "orvex/orvex_sim.h"
#include "orvex/sim/SimPlatform.hpp"
#include "orvex/sim/SimReader.hpp"


namespace {

using orvex::capi::guarded;
using orvex::capi::raw;
using orvex::sim::SimPlatform;

// These asserts keep the C constants equal to the C++ enum values, so the casts from raw ints
// below carry each value across unchanged.
static_assert(ORVEX_SIM_VIRTUAL_TIME == static_cast<int>(orvex::sim::Clock::virtualTime));
static_assert(ORVEX_SIM_REAL_TIME == static_cast<int>(orvex::sim::Clock::realTime));
static_assert(ORVEX_SIM_SERVICE_UART == static_cast<int>(orvex::sim::SimService::uart));
static_assert(ORVEX_SIM_SERVICE_SERIAL16 == static_cast<int>(orvex::sim::SimService::serial16));
static_assert(ORVEX_SIM_READING_PACKED == static_cast<int>(orvex::sim::SimReadingFormat::packed));
static_assert(ORVEX_SIM_READING_TEXT == static_cast<int>(orvex::sim::SimReadingFormat::text));

// The simulated platform behind a handle; nullptr for another kind of platform.
SimPlatform* simulated(const orvex_platform* platform) {
    // dynamic_cast yields null when the platform handle wraps some other kind of platform.
    return platform ? dynamic_cast<SimPlatform*>(platform->platform.get()) : nullptr;
}

// Runs `operation` on the simulated platform behind `platform`.
template <class F>
orvex_error onSim(const orvex_platform* platform, F&& operation) noexcept {
    if (!platform) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        auto* sim = simulated(platform);
        // A real platform gets NOT_SUPPORTED rather than INVALID_ARGUMENT. `operation` returns
        // nothing, so reaching the end means OK.
        if (!sim) return ORVEX_ERROR_NOT_SUPPORTED;
        operation(*sim);
        return ORVEX_OK;
    });
}

// Runs `change` on the configuration, which may refuse it by returning an error.
template <class F>
orvex_error onConfig(orvex_sim_reader_config* config, F&& change) noexcept {
    if (!config) return ORVEX_ERROR_INVALID_ARGUMENT;
    // Unlike onSim and onDevice, the change returns its own code, which lets it refuse an
    // out-of-range tag index.
    return guarded([&] { return change(config->config); });
}

// Runs `action` on the simulated reader device.
template <class F>
orvex_error onDevice(orvex_sim_reader* device, F&& action) noexcept {
    if (!device) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        // Works for attached and detached readers alike, since both fill `reader`.
        action(*device->reader);
        return ORVEX_OK;
    });
}

bool validTag(orvex_transponder_type type, uint16_t country, uint64_t nationalNumber) {
    const int value = raw(type);
    // The type must fit the int8_t it is cast to in makeTag. The country is at most 999, and the
    // national number is below 10^12, so at most twelve decimal digits. For example, 999 and
    // 999999999999 pass, while 1000 or 10^12 fail.
    return value >= -128 && value <= 127 && country <= 999 && nationalNumber < 1'000'000'000'000;
}

orvex::sim::SimTag makeTag(orvex_transponder_type type, uint16_t country, uint64_t nationalNumber) {
    orvex::sim::SimTag tag;
    tag.type = static_cast<std::int8_t>(raw(type));
    tag.country = country;
    tag.nationalNumber = nationalNumber;
    // A new tag starts without a contact; any other field keeps the default of SimTag.
    tag.contact.reset();
    return tag;
}

// A field index from the C side: -1 for an empty field.
std::optional<std::optional<std::size_t>> fieldIndex(long index, std::size_t tags) {
    // There are three outcomes: the outer nullopt means invalid, an empty inner value means an
    // empty field, and otherwise the index itself. For example, with 3 tags, -1 gives an empty
    // field, 2 gives 2, and both 3 and -2 are invalid.
    if (index == -1) return std::optional<std::size_t>{};
    if (index < 0 || static_cast<unsigned long>(index) >= tags) return std::nullopt;
    return std::optional<std::size_t>{static_cast<std::size_t>(index)};
}

}  // namespace

extern "C" {

orvex_error orvex_sim_platform_create(orvex_sim_clock clock, orvex_platform** platform) {
    if (!platform) return ORVEX_ERROR_INVALID_ARGUMENT;
    *platform = nullptr;
    const int chosen = raw(clock);
    // The clock is checked before anything is allocated, and the out-pointer is already null for
    // this failure.
    if (chosen != ORVEX_SIM_VIRTUAL_TIME && chosen != ORVEX_SIM_REAL_TIME) {
        return ORVEX_ERROR_INVALID_ARGUMENT;
    }
    return guarded([&] {
        auto made = std::make_unique<orvex_platform>();
        made->platform = std::make_shared<SimPlatform>(static_cast<orvex::sim::Clock>(chosen));
        *platform = made.release();
        return ORVEX_OK;
    });
}

bool orvex_sim_platform_is_simulated(const orvex_platform* platform) {
    // A null handle, a real platform, or an exception all give false.
    return orvex::capi::guardedValue(false, [&] { return simulated(platform) != nullptr; });
}

orvex_error orvex_sim_run_until_idle(orvex_platform* platform) {
    return onSim(platform, [](SimPlatform& sim) { sim.runUntilIdle(); });
}

orvex_error orvex_sim_advance(orvex_platform* platform, double seconds) {
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(seconds >= 0.0)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onSim(platform, [&](SimPlatform& sim) { sim.advance(seconds); });
}

orvex_error orvex_sim_now(const orvex_platform* platform, double* seconds) {
    if (!seconds) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onSim(platform, [&](SimPlatform& sim) { *seconds = sim.now(); });
}

orvex_error orvex_sim_set_adapter_state(orvex_platform* platform, orvex_adapter_state state) {
    const int value = raw(state);
    // Every raw value from ORVEX_ADAPTER_UNKNOWN to ORVEX_ADAPTER_POWERED_ON inclusive is passed
    // straight through as a ManagerState.
    if (value < ORVEX_ADAPTER_UNKNOWN || value > ORVEX_ADAPTER_POWERED_ON) {
        return ORVEX_ERROR_INVALID_ARGUMENT;
    }
    return onSim(platform, [&](SimPlatform& sim) {
        sim.setAdapterState(static_cast<orvex::platform::ManagerState>(value));
    });
}

orvex_error orvex_sim_set_micro_app_image(orvex_platform* platform, const uint8_t* image,
                                          size_t size) {
    // A null image with size 0 clears the image. A non-null image with size 0 sets an empty one,
    // which is a different state.
    if (!image && size != 0) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onSim(platform, [&](SimPlatform& sim) {
        if (!image) return sim.setMicroAppImage(std::nullopt);
        sim.setMicroAppImage(orvex::platform::Bytes(image, image + size));
    });
}

orvex_error orvex_sim_add_nearby_devices(orvex_platform* platform) {
    return onSim(platform, [](SimPlatform& sim) { orvex::sim::addNearbyPeripherals(sim); });
}

orvex_error orvex_sim_reader_config_create(orvex_sim_reader_config** config) {
    if (!config) return ORVEX_ERROR_INVALID_ARGUMENT;
    *config = nullptr;
    return guarded([&] {
        *config = new orvex_sim_reader_config{};
        return ORVEX_OK;
    });
}

void orvex_sim_reader_config_destroy(orvex_sim_reader_config* config) {
    delete config;
}

orvex_error orvex_sim_reader_config_set_name(orvex_sim_reader_config* config, const char* name) {
    if (!name) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        // The text is copied into the configuration, so the caller keeps its own buffer.
        c.name = name;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_address(orvex_sim_reader_config* config,
                                                const char* address) {
    if (!address) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        c.address = address;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_service(orvex_sim_reader_config* config,
                                                orvex_sim_service service) {
    const int value = raw(service);
    if (value != ORVEX_SIM_SERVICE_UART && value != ORVEX_SIM_SERVICE_SERIAL16) {
        return ORVEX_ERROR_INVALID_ARGUMENT;
    }
    return onConfig(config, [&](auto& c) {
        c.service = static_cast<orvex::sim::SimService>(value);
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_version(orvex_sim_reader_config* config,
                                                const char* version) {
    if (!version) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        c.version = version;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_battery_raw(orvex_sim_reader_config* config, uint8_t raw) {
    return onConfig(config, [&](auto& c) {
        // Any byte is accepted; nothing is checked here.
        c.batteryRaw = raw;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_micro_app_current(orvex_sim_reader_config* config,
                                                          bool current) {
    return onConfig(config, [&](auto& c) {
        c.microAppCurrent = current;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_answer_delay(orvex_sim_reader_config* config,
                                                     double seconds) {
    // NaN and negative delays are refused, as in orvex_sim_advance.
    if (!(seconds >= 0.0)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        c.answerDelay = seconds;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_clear_tags(orvex_sim_reader_config* config) {
    return onConfig(config, [](auto& c) {
        c.tags.clear();
        // The in-field index is reset too, since it would otherwise point into the emptied list.
        c.tagInField.reset();
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_add_tag(orvex_sim_reader_config* config,
                                            orvex_transponder_type type, uint16_t country,
                                            uint64_t national_number, size_t* index) {
    // Tags are checked before the configuration is touched, so a bad tag adds nothing.
    if (!validTag(type, country, national_number)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        c.tags.push_back(makeTag(type, country, national_number));
        // The new tag is always last, so its index is the size minus one, ready for the set_tag_*
        // calls. `index` is optional.
        if (index) *index = c.tags.size() - 1;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_tag_contact(orvex_sim_reader_config* config, size_t index,
                                                    const char* phone, const char* email) {
    // Phone and e-mail must both be given or both be null: both null removes the contact, and one
    // without the other is refused.
    if (!phone != !email) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        if (index >= c.tags.size()) return ORVEX_ERROR_INVALID_ARGUMENT;
        if (phone) {
            // The stored contact is the encoded record, cut and padded by Contact::encode.
            c.tags[index].contact = orvex::Contact::encode(phone, email);
        } else {
            c.tags[index].contact.reset();
        }
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_tag_writable(orvex_sim_reader_config* config,
                                                     size_t index, bool writable) {
    return onConfig(config, [&](auto& c) {
        // An index past the end is refused from inside the change, after the config check.
        if (index >= c.tags.size()) return ORVEX_ERROR_INVALID_ARGUMENT;
        c.tags[index].writable = writable;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_set_tag_in_field(orvex_sim_reader_config* config, long index) {
    return onConfig(config, [&](auto& c) {
        // -1 empties the field; see fieldIndex for the other cases.
        const auto field = fieldIndex(index, c.tags.size());
        if (!field) return ORVEX_ERROR_INVALID_ARGUMENT;
        c.tagInField = *field;
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_clear_stored_readings(orvex_sim_reader_config* config) {
    return onConfig(config, [](auto& c) {
        c.storedReadings.clear();
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_config_add_stored_reading(orvex_sim_reader_config* config,
                                                       orvex_transponder_type type,
                                                       uint16_t country, uint64_t national_number) {
    if (!validTag(type, country, national_number)) return ORVEX_ERROR_INVALID_ARGUMENT;
    return onConfig(config, [&](auto& c) {
        // Stored readings pass the same checks as tags and never carry a contact.
        c.storedReadings.push_back(makeTag(type, country, national_number));
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_attach(orvex_platform* platform, const orvex_sim_reader_config* config,
                                    orvex_sim_reader** device) {
    if (!device) return ORVEX_ERROR_INVALID_ARGUMENT;
    *device = nullptr;
    // A null config attaches a reader with the default configuration. On any failure, including a
    // real platform, `*device` stays null.
    return onSim(platform, [&](SimPlatform& sim) {
        auto made = std::make_unique<orvex_sim_reader>();
        made->reader = orvex::sim::SimReader::attach(
            sim, config ? config->config : orvex::sim::SimReaderConfig{});
        *device = made.release();
    });
}

void orvex_sim_reader_destroy(orvex_sim_reader* device) {
    // Deleting null does nothing, so null is accepted.
    delete device;
}

orvex_error orvex_sim_reader_trigger_reading(orvex_sim_reader* device,
                                             orvex_sim_reading_format format) {
    const int value = raw(format);
    // The format is checked before the device, so a bad format with a null device reports
    // INVALID_ARGUMENT either way.
    if (value != ORVEX_SIM_READING_PACKED && value != ORVEX_SIM_READING_TEXT) {
        return ORVEX_ERROR_INVALID_ARGUMENT;
    }
    return onDevice(device, [&](auto& reader) {
        reader.triggerReading(static_cast<orvex::sim::SimReadingFormat>(value));
    });
}

orvex_error orvex_sim_reader_export_readings(orvex_sim_reader* device) {
    return onDevice(device, [](auto& reader) { reader.exportReadings(); });
}

orvex_error orvex_sim_reader_report_battery(orvex_sim_reader* device) {
    return onDevice(device, [](auto& reader) { reader.reportBattery(); });
}

orvex_error orvex_sim_reader_set_tag_in_field(orvex_sim_reader* device, long index) {
    if (!device) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        // The index is checked against the tag count in the reader's current configuration.
        const auto field = fieldIndex(index, device->reader->config().tags.size());
        if (!field) return ORVEX_ERROR_INVALID_ARGUMENT;
        device->reader->setTagInField(*field);
        return ORVEX_OK;
    });
}

orvex_error orvex_sim_reader_disconnect(orvex_sim_reader* device) {
    return onDevice(device, [](auto& reader) { reader.disconnect(); });
}

bool orvex_sim_reader_is_connected(const orvex_sim_reader* device) {
    // A null device, or an exception from the reader, gives false.
    return device && orvex::capi::guardedValue(false, [&] { return device->reader->isConnected(); });
}

orvex_error orvex_sim_reader_tag_contact(const orvex_sim_reader* device, size_t index,
                                         orvex_contact** contact) {
    if (!contact) return ORVEX_ERROR_INVALID_ARGUMENT;
    *contact = nullptr;
    if (!device) return ORVEX_ERROR_INVALID_ARGUMENT;
    return guarded([&] {
        // `auto` copies the whole tag list out of the reader's configuration.
        const auto tags = device->reader->config().tags;
        if (index >= tags.size()) return ORVEX_ERROR_INVALID_ARGUMENT;
        if (!tags[index].contact) return ORVEX_OK;
        // Copied again because decode clears the checksum bits of the vector it is given, and the
        // tag's own record must stay intact.
        auto record = *tags[index].contact;
        // A record that fails its checksum also ends in OK with `*contact` null, just like a tag
        // that has no contact.
        if (auto decoded = orvex::Contact::decode(record)) {
            *contact = new orvex_contact{std::move(decoded)};
        }
        return ORVEX_OK;
    });
}

}  // extern "C"
