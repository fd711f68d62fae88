// SPDX-License-Identifier: Apache-2.0
// The JavaScript face of the WebAssembly module; web/lib wraps it in the package's API.
#include <cctype>
#include <string>

#include <emscripten/bind.h>

#include "ReaderDevice.hpp"
#include "SimSession.hpp"
#include "WebSession.hpp"
#include "reader/Commands.hpp"
#include "Values.hpp"
#include "orvex/Contact.hpp"
#include "orvex/ReaderInterface.hpp"
#include "orvex/Version.hpp"

namespace {

using emscripten::val;

// JavaScript gets a fresh Uint8Array copy of whatever byte vector Contact::encode returns for the
// two texts. This wrapper does no checking of its own; contactRefusal is the separate way to ask
// whether the texts fit.
val encodeContact(const std::string& phone, const std::string& email) {
    return orvex::web::toUint8Array(orvex::Contact::encode(phone, email));
}

// { phone, email }, or null when the record is short or fails its checksum.
val decodeContact(const val& bytes) {
    // toBytes accepts a DataView, a Uint8Array or anything the Uint8Array constructor takes, such
    // as a plain number array, so callers need not convert first.
    auto record = orvex::web::toBytes(bytes);
    const auto contact = orvex::Contact::decode(record);
    if (!contact) return val::null();
    // The object is built by hand with the same two keys toJs uses for a reading's contact, so
    // both look alike on the JavaScript side.
    val out = val::object();
    out.set("phone", contact->phone);
    out.set("email", contact->email);
    return out;
}

// Why the record would not hold these texts as given; null when it would.
val contactRefusal(const std::string& phone, const std::string& email) {
    const auto refusal = orvex::Contact::refusal(phone, email);
    return refusal ? val(*refusal) : val::null();
}

// { phone, email } as a record written from these texts reads back.
val storedContact(const std::string& phone, const std::string& email) {
    // The result has the same { phone, email } shape as decodeContact's, so JavaScript can compare
    // the texts it asked for with what a tag would give back.
    const auto contact = orvex::Contact::stored(phone, email);
    val out = val::object();
    out.set("phone", contact->phone);
    out.set("email", contact->email);
    return out;
}

val decodeScan(const val& bytes) {
    // A result with no scan becomes null even when other fields are set, because toJs would
    // otherwise report an empty id and a date of zero as if it were a reading.
    const auto result = orvex::ReaderInterface::handleReceivedScan(orvex::web::toBytes(bytes));
    if (!result.scan) return val::null();
    return orvex::web::toJs(result);
}

// What the browser's device chooser filters on: the reader's name fragments (as name
// prefixes) and its services, as lower-case UUID texts.
val readerFilters() {
    val out = val::object();
    val prefixes = val::array();
    for (auto fragment : orvex::detail::READER_NAME_FRAGMENTS) {
        prefixes.call<void>("push", std::string(fragment));
    }
    val services = val::array();
    for (const auto& uuid : orvex::detail::KnownServices) {
        std::string text = uuid.str();
        // Four-character texts are short 16-bit UUIDs, which are widened onto the Bluetooth base
        // UUID: "ABCD" becomes "0000ABCD-0000-1000-8000-00805F9B34FB". Texts of any other length
        // pass through unchanged except for their case.
        if (text.size() == 4) text = "0000" + text + "-0000-1000-8000-00805F9B34FB";
        // The cast to unsigned char keeps std::tolower defined for bytes above 127; the loop
        // lower-cases the whole text, including the widened suffix.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        services.call<void>("push", text);
    }
    out.set("namePrefixes", prefixes);
    out.set("services", services);
    return out;
}

// The text comes from the ORVEX_VERSION_STRING macro, so JavaScript sees the same version the C++
// library was built with.
std::string libraryVersion() { return ORVEX_VERSION_STRING; }

}  // namespace

// Each name given here is the property the module exposes to JavaScript, so renaming one changes
// the package's lower layer that web/lib calls.
EMSCRIPTEN_BINDINGS(orvex) {
    using namespace emscripten;
    using orvex::web::Session;
    using orvex::web::SimSession;
    using orvex::web::WebSession;

    function("encodeContact", &encodeContact);
    function("decodeContact", &decodeContact);
    function("contactRefusal", &contactRefusal);
    function("storedContact", &storedContact);
    function("decodeScan", &decodeScan);
    // The unary plus turns the captureless lambda into a plain function pointer, which is the form
    // function() registers.
    function("isReaderName", +[](const std::string& name) {
        return orvex::ReaderInterface::isReaderName(name);
    });
    function("libraryVersion", &libraryVersion);
    function("readerFilters", &readerFilters);
    function("webBluetoothEvent", &orvex::web::webBluetoothEvent);

    // Session gets no constructor here, so JavaScript can only obtain one through a subclass; its
    // methods are inherited by the classes that name base<Session>.
    class_<Session>("Session")
        .function("open", &Session::open)
        .function("disconnect", &Session::disconnect)
        .function("scan", &Session::scan)
        .function("writeContact", &Session::writeContact)
        .function("isConnected", &Session::isConnected)
        .function("setStayConnected", &Session::setStayConnected);
    // SimSession adds simulator controls on top of Session's operations and is built from a const
    // val& and a val.
    class_<SimSession, base<Session>>("SimSession")
        .constructor<const val&, val>()
        .function("advance", &SimSession::advance)
        .function("setMicroAppImage", &SimSession::setMicroAppImage)
        .function("triggerReading", &SimSession::triggerReading)
        .function("exportReadings", &SimSession::exportReadings)
        .function("setTagInField", &SimSession::setTagInField)
        .function("dropConnection", &SimSession::dropConnection);
    // ReaderDevice is registered on its own, without base<Session>, so none of Session's methods
    // are available on it.
    class_<orvex::web::ReaderDevice>("ReaderDevice")
        .constructor<const val&, val>()
        .function("connect", &orvex::web::ReaderDevice::connect)
        .function("write", &orvex::web::ReaderDevice::write)
        .function("disconnect", &orvex::web::ReaderDevice::disconnect)
        .function("storedContact", &orvex::web::ReaderDevice::storedContact);
    // setMicroAppImage is bound on both WebSession and SimSession separately because Session
    // itself does not declare it.
    class_<WebSession, base<Session>>("WebSession")
        .constructor<val, val, val>()
        .function("setMicroAppImage", &WebSession::setMicroAppImage);
}
