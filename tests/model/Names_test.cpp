// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "orvex/Status.hpp"
#include "orvex/Transponder.hpp"

namespace {

// Names are listed by case index: a case renamed, reordered or left unnamed fails here, and
// the value just past the last case (made with a cast) reads "unknown".
template <class Enum>
void expectNamesByIndex(const std::vector<std::string_view>& names) {
    // Each name must be what to_string gives for the value i. The test therefore holds each
    // enumeration to cases numbered from 0 in the order listed, with no gaps.
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Unqualified on purpose: hosts find to_string through the enumeration's namespace.
        EXPECT_EQ(to_string(static_cast<Enum>(i)), names[i]) << "case index " << i;
    }
    // The value one past the last case has no name, so adding a case without naming it in
    // to_string fails here.
    EXPECT_EQ(to_string(static_cast<Enum>(names.size())), "unknown");
}

// Covers five result enumerations; SCOPED_TRACE labels which enumeration a failure belongs to.
TEST(NamesForLogs, EachResultCaseIsNamedAsDeclared) {
    {
        SCOPED_TRACE("OrvexBluetoothError");
        expectNamesByIndex<orvex::OrvexBluetoothError>({"notReady", "poweredOff", "reseting",
                                                        "permissionRequired", "undefinedState",
                                                        "unavailable"});
    }
    {
        SCOPED_TRACE("OrvexConnectionError");
        expectNamesByIndex<orvex::OrvexConnectionError>(
            {"connectionTimeout", "badAnswer", "connectionOutOfState", "connectionRefused",
             "bluetoothServicesUnavailable", "bluetoothServicesDiscoveryFailed",
             "bluetoothCharacteristicUnavailable", "bluetoothCharacteristicDiscoveryFailed"});
    }
    {
        SCOPED_TRACE("OrvexDisconnectionCause");
        expectNamesByIndex<orvex::OrvexDisconnectionCause>(
            {"bluetoothStatusChanged", "connectionInterrupted"});
    }
    {
        SCOPED_TRACE("OrvexContactStatus");
        expectNamesByIndex<orvex::OrvexContactStatus>({"success", "contactReadTimeout",
                                                       "writeOperationFailed", "wrongChip",
                                                       "protocolError", "contactNotStorable"});
    }
    {
        SCOPED_TRACE("OrvexDeviceUpdateStatus");
        expectNamesByIndex<orvex::OrvexDeviceUpdateStatus>(
            {"successful", "failed", "unableToStart", "initializationError", "readerLockingFailed",
             "sliceUploadFailed", "readerUnlockingFailed"});
    }
}

// The transponder types are checked at both ends of their range.
TEST(NamesForLogs, TransponderTypesAreNamedAsDeclared) {
    using Types = orvex::Transponder::Types;
    expectNamesByIndex<Types>({"none", "HDX", "iHDX", "FDXA", "FDXB", "iFDXB", "EM4102"});
    // A value below the first case must also read "unknown", not only one past the last.
    EXPECT_EQ(to_string(static_cast<Types>(-1)), "unknown");
}

}  // namespace
