// SPDX-License-Identifier: Apache-2.0
#include "orvex/Status.hpp"

// Every switch lists all cases and has no default, so a case added to an enumeration
// without a name here is a compiler warning (an error in CI).

namespace orvex {

namespace {
// The text every function below returns for a value that matches no case, such as an integer cast
// into the enumeration outside its listed enumerators; returning a view of one literal keeps the
// result valid for the program's whole life.
constexpr std::string_view kUnknown = "unknown";
}  // namespace

// Each case returns the enumerator's own name as a view of a string literal, so nothing is
// allocated and nothing can throw, which is what noexcept promises.
std::string_view to_string(OrvexBluetoothError value) noexcept {
    switch (value) {
        case OrvexBluetoothError::notReady:
            return "notReady";
        case OrvexBluetoothError::poweredOff:
            return "poweredOff";
        case OrvexBluetoothError::reseting:
            return "reseting";
        case OrvexBluetoothError::permissionRequired:
            return "permissionRequired";
        case OrvexBluetoothError::undefinedState:
            return "undefinedState";
        case OrvexBluetoothError::unavailable:
            return "unavailable";
    }
    // Reached only when `value` holds none of the listed enumerators, because every case above
    // returns.
    return kUnknown;
}

// Same scheme for connection errors: the returned text is exactly the enumerator's identifier,
// e.g. connectionRefused gives "connectionRefused".
std::string_view to_string(OrvexConnectionError value) noexcept {
    switch (value) {
        case OrvexConnectionError::connectionTimeout:
            return "connectionTimeout";
        case OrvexConnectionError::badAnswer:
            return "badAnswer";
        case OrvexConnectionError::connectionOutOfState:
            return "connectionOutOfState";
        case OrvexConnectionError::connectionRefused:
            return "connectionRefused";
        case OrvexConnectionError::bluetoothServicesUnavailable:
            return "bluetoothServicesUnavailable";
        case OrvexConnectionError::bluetoothServicesDiscoveryFailed:
            return "bluetoothServicesDiscoveryFailed";
        case OrvexConnectionError::bluetoothCharacteristicUnavailable:
            return "bluetoothCharacteristicUnavailable";
        case OrvexConnectionError::bluetoothCharacteristicDiscoveryFailed:
            return "bluetoothCharacteristicDiscoveryFailed";
    }
    // Only values outside the eight listed cases get here.
    return kUnknown;
}

// Only two causes are listed, so any other stored value reads back as "unknown".
std::string_view to_string(OrvexDisconnectionCause value) noexcept {
    switch (value) {
        case OrvexDisconnectionCause::bluetoothStatusChanged:
            return "bluetoothStatusChanged";
        case OrvexDisconnectionCause::connectionInterrupted:
            return "connectionInterrupted";
    }
    return kUnknown;
}

// Names for the results of contact operations; contactNotStorable gives "contactNotStorable".
std::string_view to_string(OrvexContactStatus value) noexcept {
    switch (value) {
        case OrvexContactStatus::success:
            return "success";
        case OrvexContactStatus::contactReadTimeout:
            return "contactReadTimeout";
        case OrvexContactStatus::writeOperationFailed:
            return "writeOperationFailed";
        case OrvexContactStatus::wrongChip:
            return "wrongChip";
        case OrvexContactStatus::protocolError:
            return "protocolError";
        case OrvexContactStatus::contactNotStorable:
            return "contactNotStorable";
    }
    // Unlisted values fall back to the shared text rather than an empty view.
    return kUnknown;
}

// Names for the outcomes of a device update, from success through each failing step.
std::string_view to_string(OrvexDeviceUpdateStatus value) noexcept {
    switch (value) {
        case OrvexDeviceUpdateStatus::successful:
            return "successful";
        case OrvexDeviceUpdateStatus::failed:
            return "failed";
        case OrvexDeviceUpdateStatus::unableToStart:
            return "unableToStart";
        case OrvexDeviceUpdateStatus::initializationError:
            return "initializationError";
        case OrvexDeviceUpdateStatus::readerLockingFailed:
            return "readerLockingFailed";
        case OrvexDeviceUpdateStatus::sliceUploadFailed:
            return "sliceUploadFailed";
        case OrvexDeviceUpdateStatus::readerUnlockingFailed:
            return "readerUnlockingFailed";
    }
    // Any value outside the seven listed cases gets "unknown".
    return kUnknown;
}

}  // namespace orvex
