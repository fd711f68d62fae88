// SPDX-License-Identifier: Apache-2.0
#include "Describe.hpp"

namespace orvex::cli {

// None of the describe switches has a default case, so each enumerator is listed explicitly. A
// value outside them leaves the switch and gets the generic text that follows it.
std::string describe(OrvexBluetoothError error) {
    switch (error) {
        case OrvexBluetoothError::notReady:
            return "Bluetooth is not ready";
        case OrvexBluetoothError::poweredOff:
            return "Bluetooth is switched off";
        case OrvexBluetoothError::reseting:
            return "Bluetooth is resetting";
        case OrvexBluetoothError::permissionRequired:
            return "not allowed to use Bluetooth";
        case OrvexBluetoothError::undefinedState:
            return "the Bluetooth state is not known yet";
        case OrvexBluetoothError::unavailable:
            return "no Bluetooth LE on this machine";
    }
    return "unknown Bluetooth error";
}

// Texts for failures while finding the reader, connecting to it or setting up its Bluetooth
// service.
std::string describe(OrvexConnectionError error) {
    switch (error) {
        case OrvexConnectionError::connectionTimeout:
            return "no reader found and connected within 10 s";
        case OrvexConnectionError::badAnswer:
            return "the reader gave a bad answer to the first ping";
        case OrvexConnectionError::connectionOutOfState:
            return "the connection dropped while it was being set up";
        case OrvexConnectionError::connectionRefused:
            return "the reader refused the connection";
        case OrvexConnectionError::bluetoothServicesUnavailable:
            return "the reader offers no serial service";
        case OrvexConnectionError::bluetoothServicesDiscoveryFailed:
            return "service discovery failed";
        case OrvexConnectionError::bluetoothCharacteristicUnavailable:
            return "the reader's serial service has no usable characteristic";
        case OrvexConnectionError::bluetoothCharacteristicDiscoveryFailed:
            return "characteristic discovery failed";
    }
    return "unknown connection error";
}

// Texts for why an established link ended.
std::string describe(OrvexDisconnectionCause cause) {
    switch (cause) {
        case OrvexDisconnectionCause::bluetoothStatusChanged:
            return "the Bluetooth adapter changed state";
        case OrvexDisconnectionCause::connectionInterrupted:
            return "the connection ended";
    }
    return "unknown cause";
}

// Texts for the outcome of writing a contact to a tag; the writing step uses them when the write
// event reports failure.
std::string describe(OrvexContactStatus status) {
    switch (status) {
        case OrvexContactStatus::success:
            return "written";
        case OrvexContactStatus::contactReadTimeout:
            return "no tag was read in time";
        case OrvexContactStatus::writeOperationFailed:
            return "the reader rejected the write or did not confirm it";
        case OrvexContactStatus::wrongChip:
            return "the tag in the reader's field is another tag";
        case OrvexContactStatus::protocolError:
            return "an unexpected message interrupted the write";
        case OrvexContactStatus::contactNotStorable:
            return "the tag's record cannot hold this contact as given";
    }
    return "unknown outcome";
}

// Texts for the micro-app update outcome; onConnectEvent uses them when an update ends
// unsuccessfully.
std::string describe(OrvexDeviceUpdateStatus status) {
    switch (status) {
        case OrvexDeviceUpdateStatus::successful:
            return "updated";
        case OrvexDeviceUpdateStatus::failed:
            return "the update failed";
        case OrvexDeviceUpdateStatus::unableToStart:
            return "the update could not start";
        case OrvexDeviceUpdateStatus::initializationError:
            return "no micro-app image available";
        case OrvexDeviceUpdateStatus::readerLockingFailed:
            return "the reader refused the lock";
        case OrvexDeviceUpdateStatus::sliceUploadFailed:
            return "the reader refused a slice";
        case OrvexDeviceUpdateStatus::readerUnlockingFailed:
            return "the reader refused the unlock";
    }
    return "unknown outcome";
}

// Returns the enumerator's own spelling rather than a sentence, so programs reading JSON can
// compare it exactly. Values outside the enum give "unknown".
std::string caseName(OrvexContactStatus status) {
    switch (status) {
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
    return "unknown";
}

// Only the space character is stripped, not tabs or newlines. For example, "  +44 1 " gives "+44
// 1". An empty or all-space input gives an empty string, and last - first + 1 is the length of the
// kept span.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

// Uses a single space between the type name and the identifier; any missing layer gives "no
// transponder".
std::string describeReading(const std::optional<ScanResult>& result) {
    if (!result || !result->scan || !result->scan->xpdr) return "no transponder";
    const auto& xpdr = *result->scan->xpdr;
    return xpdr.typename_() + " " + xpdr.id;
}

std::string describeContact(const std::optional<ScanResult>& result) {
    // A reading with a transponder but no contact still gives "no contact". The telephone always
    // comes first, matching the "phone / email" text that the demo compares against.
    if (!result || !result->contact) return "no contact";
    return trimmed(result->contact->phone) + " / " + trimmed(result->contact->email);
}

// Every key is always present and set to null when absent, so the object keeps one shape.
// ordered_json keeps the order id, type, typeName, contact. The contact fields are copied
// untrimmed, unlike describeContact.
nlohmann::ordered_json readingJson(const std::optional<ScanResult>& result) {
    nlohmann::ordered_json out;
    if (result && result->scan && result->scan->xpdr) {
        const auto& xpdr = *result->scan->xpdr;
        out["id"] = xpdr.id;
        out["type"] = xpdr.type;
        out["typeName"] = xpdr.typename_();
    } else {
        out["id"] = nullptr;
        out["type"] = nullptr;
        out["typeName"] = nullptr;
    }
    if (result && result->contact) {
        // "name" repeats "email" for scripts written before 0.5.0; it goes in 0.6.0.
        out["contact"] = {{"phone", result->contact->phone},
                          {"email", result->contact->email},
                          {"name", result->contact->email}};
    } else {
        out["contact"] = nullptr;
    }
    return out;
}

}  // namespace orvex::cli
