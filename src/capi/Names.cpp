// SPDX-License-Identifier: Apache-2.0
// The C interface's version, errors and the names of its enumerations. The C enumerations
// mirror the C++ ones case by case: the checks below keep their values equal.

#include <string_view>
#include <type_traits>

#include "capi/Handles.hpp"
#include "orvex/Log.hpp"
#include "orvex/Status.hpp"
#include "orvex/Transponder.hpp"
#include "orvex/Version.hpp"

namespace {

using namespace orvex;

// same() turns both sides into long, the C++ enumerator by way of its underlying type, so a C
// enumerator and a scoped C++ enumerator compare as plain numbers; being constexpr, it lets each
// static_assert below stop the build if the two headers ever give one case different values.
template <class C, class Cpp>
constexpr bool same(C c, Cpp cpp) {
    return static_cast<long>(c) == static_cast<long>(static_cast<std::underlying_type_t<Cpp>>(cpp));
}

// These equalities are what let casts between the C and C++ enumerations, here and in the
// callbacks that pass C++ values to the host, keep each case's meaning; a renumbered case on
// either side fails compilation here.
static_assert(same(ORVEX_BLUETOOTH_ERROR_NOT_READY, OrvexBluetoothError::notReady));
static_assert(same(ORVEX_BLUETOOTH_ERROR_POWERED_OFF, OrvexBluetoothError::poweredOff));
static_assert(same(ORVEX_BLUETOOTH_ERROR_RESETTING, OrvexBluetoothError::reseting));
static_assert(same(ORVEX_BLUETOOTH_ERROR_PERMISSION_REQUIRED,
                   OrvexBluetoothError::permissionRequired));
static_assert(same(ORVEX_BLUETOOTH_ERROR_UNDEFINED_STATE, OrvexBluetoothError::undefinedState));
static_assert(same(ORVEX_BLUETOOTH_ERROR_UNAVAILABLE, OrvexBluetoothError::unavailable));

// Connection errors: both sides must list the same values, case by case.
static_assert(same(ORVEX_CONNECTION_ERROR_TIMEOUT, OrvexConnectionError::connectionTimeout));
static_assert(same(ORVEX_CONNECTION_ERROR_BAD_ANSWER, OrvexConnectionError::badAnswer));
static_assert(same(ORVEX_CONNECTION_ERROR_OUT_OF_STATE,
                   OrvexConnectionError::connectionOutOfState));
static_assert(same(ORVEX_CONNECTION_ERROR_REFUSED, OrvexConnectionError::connectionRefused));
static_assert(same(ORVEX_CONNECTION_ERROR_SERVICES_UNAVAILABLE,
                   OrvexConnectionError::bluetoothServicesUnavailable));
static_assert(same(ORVEX_CONNECTION_ERROR_SERVICES_DISCOVERY_FAILED,
                   OrvexConnectionError::bluetoothServicesDiscoveryFailed));
static_assert(same(ORVEX_CONNECTION_ERROR_CHARACTERISTIC_UNAVAILABLE,
                   OrvexConnectionError::bluetoothCharacteristicUnavailable));
static_assert(same(ORVEX_CONNECTION_ERROR_CHARACTERISTIC_DISCOVERY_FAILED,
                   OrvexConnectionError::bluetoothCharacteristicDiscoveryFailed));

static_assert(same(ORVEX_DISCONNECTION_BLUETOOTH_STATUS_CHANGED,
                   OrvexDisconnectionCause::bluetoothStatusChanged));
static_assert(same(ORVEX_DISCONNECTION_CONNECTION_INTERRUPTED,
                   OrvexDisconnectionCause::connectionInterrupted));

// Contact outcomes reach the host through the contact write's completion, cast from the C++
// status, so these values must stay equal too.
static_assert(same(ORVEX_CONTACT_SUCCESS, OrvexContactStatus::success));
static_assert(same(ORVEX_CONTACT_READ_TIMEOUT, OrvexContactStatus::contactReadTimeout));
static_assert(same(ORVEX_CONTACT_WRITE_OPERATION_FAILED,
                   OrvexContactStatus::writeOperationFailed));
static_assert(same(ORVEX_CONTACT_WRONG_CHIP, OrvexContactStatus::wrongChip));
static_assert(same(ORVEX_CONTACT_PROTOCOL_ERROR, OrvexContactStatus::protocolError));
static_assert(same(ORVEX_CONTACT_NOT_STORABLE, OrvexContactStatus::contactNotStorable));

static_assert(same(ORVEX_UPDATE_SUCCESSFUL, OrvexDeviceUpdateStatus::successful));
static_assert(same(ORVEX_UPDATE_FAILED, OrvexDeviceUpdateStatus::failed));
static_assert(same(ORVEX_UPDATE_UNABLE_TO_START, OrvexDeviceUpdateStatus::unableToStart));
static_assert(same(ORVEX_UPDATE_INITIALIZATION_ERROR,
                   OrvexDeviceUpdateStatus::initializationError));
static_assert(same(ORVEX_UPDATE_READER_LOCKING_FAILED,
                   OrvexDeviceUpdateStatus::readerLockingFailed));
static_assert(same(ORVEX_UPDATE_SLICE_UPLOAD_FAILED, OrvexDeviceUpdateStatus::sliceUploadFailed));
static_assert(same(ORVEX_UPDATE_READER_UNLOCKING_FAILED,
                   OrvexDeviceUpdateStatus::readerUnlockingFailed));

// Transponder::Types is compared through its underlying type, the same 8-bit range that
// orvex_transponder_type_name checks before it casts.
static_assert(same(ORVEX_TRANSPONDER_NONE, Transponder::Types::none));
static_assert(same(ORVEX_TRANSPONDER_HDX, Transponder::Types::HDX));
static_assert(same(ORVEX_TRANSPONDER_IHDX, Transponder::Types::iHDX));
static_assert(same(ORVEX_TRANSPONDER_FDXA, Transponder::Types::FDXA));
static_assert(same(ORVEX_TRANSPONDER_FDXB, Transponder::Types::FDXB));
static_assert(same(ORVEX_TRANSPONDER_IFDXB, Transponder::Types::iFDXB));
static_assert(same(ORVEX_TRANSPONDER_EM4102, Transponder::Types::EM4102));

// The adapter states are checked against platform::ManagerState, which orvex_adapter_state_name
// below uses for its names.
static_assert(same(ORVEX_ADAPTER_UNKNOWN, platform::ManagerState::unknown));
static_assert(same(ORVEX_ADAPTER_RESETTING, platform::ManagerState::resetting));
static_assert(same(ORVEX_ADAPTER_UNSUPPORTED, platform::ManagerState::unsupported));
static_assert(same(ORVEX_ADAPTER_UNAUTHORIZED, platform::ManagerState::unauthorized));
static_assert(same(ORVEX_ADAPTER_POWERED_OFF, platform::ManagerState::poweredOff));
static_assert(same(ORVEX_ADAPTER_POWERED_ON, platform::ManagerState::poweredOn));

// orvex_set_log_handler accepts levels from ORVEX_LOG_ERROR to ORVEX_LOG_TRACE and casts them
// straight to LogLevel, so it relies on these four matching.
static_assert(same(ORVEX_LOG_ERROR, LogLevel::error));
static_assert(same(ORVEX_LOG_INFO, LogLevel::info));
static_assert(same(ORVEX_LOG_DEBUG, LogLevel::debug));
static_assert(same(ORVEX_LOG_TRACE, LogLevel::trace));

// The C++ names are views of string literals, so their text is followed by a zero.
const char* text(std::string_view name) noexcept {
    // The pointer refers to storage that lasts for the whole program, so the host never frees it.
    return name.data();
}

// `value` is taken by reference and read by capi::raw(): a C caller may pass any int.
template <class Cpp, class C>
const char* nameOf(const C& value) noexcept {
    // The raw int is cast to Cpp and named by to_string: for example,
    // orvex_log_level_name(ORVEX_LOG_DEBUG) passes the int value of ORVEX_LOG_DEBUG, which the
    // asserts tie to LogLevel::debug, and returns that case's name.
    return text(to_string(static_cast<Cpp>(capi::raw(value))));
}

}  // namespace

extern "C" {

// The switch is on the raw int, so a value that is no enumerator, say 999, reaches no case and
// falls through to "unknown".
const char* orvex_error_name(orvex_error error) {
    switch (capi::raw(error)) {
        case ORVEX_OK:
            return "ORVEX_OK";
        case ORVEX_ERROR_INVALID_ARGUMENT:
            return "ORVEX_ERROR_INVALID_ARGUMENT";
        case ORVEX_ERROR_NO_MEMORY:
            return "ORVEX_ERROR_NO_MEMORY";
        case ORVEX_ERROR_UNAVAILABLE:
            return "ORVEX_ERROR_UNAVAILABLE";
        case ORVEX_ERROR_NOT_SUPPORTED:
            return "ORVEX_ERROR_NOT_SUPPORTED";
        case ORVEX_ERROR_INVALID_DATA:
            return "ORVEX_ERROR_INVALID_DATA";
        case ORVEX_ERROR_OTHER:
            return "ORVEX_ERROR_OTHER";
    }
    return "unknown";
}

// The library's version text, returned as orvex::version() gives it.
const char* orvex_version(void) {
    return orvex::version();
}

// The API number this library was built with, which a host can compare with the ORVEX_API_VERSION
// it was compiled against.
int orvex_api_version(void) {
    return ORVEX_API_VERSION;
}

// Each name function below hands its value to nameOf together with the C++ enumeration that the
// static_asserts tie to it.
const char* orvex_bluetooth_error_name(orvex_bluetooth_error value) {
    return nameOf<OrvexBluetoothError>(value);
}

const char* orvex_connection_error_name(orvex_connection_error value) {
    return nameOf<OrvexConnectionError>(value);
}

const char* orvex_disconnection_cause_name(orvex_disconnection_cause value) {
    return nameOf<OrvexDisconnectionCause>(value);
}

const char* orvex_contact_status_name(orvex_contact_status value) {
    return nameOf<OrvexContactStatus>(value);
}

const char* orvex_update_status_name(orvex_update_status value) {
    return nameOf<OrvexDeviceUpdateStatus>(value);
}

const char* orvex_transponder_type_name(orvex_transponder_type value) {
    // The C++ enumeration is 8 bits wide: a value that does not fit is no case of it.
    const int type = capi::raw(value);
    // For example, 300 returns "unknown" here without being cast, while ORVEX_TRANSPONDER_FDXB
    // passes the check and is named by to_string.
    if (type < -128 || type > 127) return "unknown";
    return text(to_string(static_cast<Transponder::Types>(type)));
}

// Adapter states take their names from platform::ManagerState.
const char* orvex_adapter_state_name(orvex_adapter_state value) {
    return nameOf<platform::ManagerState>(value);
}

// The same name lookup serves the levels that the log handler receives.
const char* orvex_log_level_name(orvex_log_level level) {
    return nameOf<LogLevel>(level);
}

}  // extern "C"
