// SPDX-License-Identifier: Apache-2.0
// Contacts and readings in the C interface: accessors over the C++ records, and the
// contact record codec.

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "capi/Handles.hpp"
#include "orvex/Contact.hpp"

// Builds `contact` from `result.contact`, the member just filled by the move, and not from
// `value`, which has already been moved from.
orvex_scan_result::orvex_scan_result(orvex::ScanResult value)
    : result(std::move(value)), contact{result.contact} {
    // The type name and text are computed once here so that the accessors below can hand out
    // `c_str()` pointers that last as long as this handle. Without a scan or a transponder, both
    // strings stay empty.
    if (result.scan && result.scan->xpdr) {
        typeName = result.scan->xpdr->typename_();
        text = result.scan->xpdr->str();
    }
}

namespace {

// Shared by the scan-result accessors. It yields null for a null handle, for a result with no
// scan, and for a scan with no transponder.
const orvex::Transponder* transponder(const orvex_scan_result* result) {
    if (!result || !result->result.scan) return nullptr;
    return result->result.scan->xpdr.get();
}

}  // namespace

extern "C" {

void orvex_string_free(char* text) {
    // Releases text through std::free, which accepts null.
    std::free(text);
}

const char* orvex_contact_phone(const orvex_contact* contact) {
    // The pointer aims into the contact's own string, so it is valid only while that contact
    // lives. A null handle or an empty handle gives null.
    return contact && contact->contact ? contact->contact->phone.c_str() : nullptr;
}

const char* orvex_contact_email(const orvex_contact* contact) {
    return contact && contact->contact ? contact->contact->email.c_str() : nullptr;
}

orvex_error orvex_contact_copy(const orvex_contact* contact, orvex_contact** copy) {
    // Both pointers are checked before anything is allocated. The new handle is built from the
    // same `contact` member as the source.
    if (!contact || !copy) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        *copy = new orvex_contact{contact->contact};
        return ORVEX_OK;
    });
}

void orvex_contact_destroy(orvex_contact* contact) {
    // Deleting null does nothing, so null is accepted.
    delete contact;
}

orvex_error orvex_contact_encode(const char* phone, const char* email,
                                 uint8_t record[ORVEX_CONTACT_RECORD_SIZE]) {
    // A null input is refused without touching `record`.
    if (!phone || !email || !record) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        const auto bytes = orvex::Contact::encode(phone, email);
        // Contact::encode cuts each text to its field width, pads it with spaces and returns a
        // fixed-size record. If that size differs from the C constant, nothing is copied and
        // ORVEX_ERROR_OTHER comes back.
        if (bytes.size() != ORVEX_CONTACT_RECORD_SIZE) return ORVEX_ERROR_OTHER;
        std::copy(bytes.begin(), bytes.end(), record);
        return ORVEX_OK;
    });
}

orvex_error orvex_contact_refusal(const char* phone, const char* email, char** reason) {
    if (!reason) return ORVEX_ERROR_INVALID_ARGUMENT;
    *reason = nullptr;
    // `*reason` is already null here, so every later failure still leaves the caller a null
    // reason.
    if (!phone || !email) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        const auto refusal = orvex::Contact::refusal(phone, email);
        // No refusal means success with `*reason` left null.
        if (!refusal) return ORVEX_OK;
        *reason = orvex::capi::allocatedCopy(*refusal);
        // A null copy from allocatedCopy is reported as a lack of memory.
        return *reason ? ORVEX_OK : ORVEX_ERROR_NO_MEMORY;
    });
}

orvex_error orvex_contact_stored(const char* phone, const char* email, orvex_contact** contact) {
    if (!contact) return ORVEX_ERROR_INVALID_ARGUMENT;
    *contact = nullptr;
    if (!phone || !email) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        *contact = new orvex_contact{orvex::Contact::stored(phone, email)};
        return ORVEX_OK;
    });
}

orvex_error orvex_contact_decode(const uint8_t* record, size_t size, orvex_contact** contact) {
    if (!contact) return ORVEX_ERROR_INVALID_ARGUMENT;
    *contact = nullptr;
    // A null record with size 0 passes this check, but the size check below then refuses it as
    // invalid data.
    if (!record && size != 0) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        // Only the first ORVEX_CONTACT_RECORD_SIZE bytes are read; any bytes after them are
        // ignored.
        if (size < ORVEX_CONTACT_RECORD_SIZE) return ORVEX_ERROR_INVALID_DATA;
        // Decoding clears the checksum bits of what it is given: it gets a copy.
        std::vector<std::uint8_t> bytes(record, record + ORVEX_CONTACT_RECORD_SIZE);
        auto decoded = orvex::Contact::decode(bytes);
        // Decode gives null when the checksum stored in bytes 17 and 18 does not match. The two
        // lowest bits of the computed checksum are not compared.
        if (!decoded) return ORVEX_ERROR_INVALID_DATA;
        *contact = new orvex_contact{std::move(decoded)};
        return ORVEX_OK;
    });
}

const char* orvex_scan_result_id(const orvex_scan_result* result) {
    const auto* xpdr = transponder(result);
    return xpdr ? xpdr->id.c_str() : nullptr;
}

int orvex_scan_result_type(const orvex_scan_result* result) {
    const auto* xpdr = transponder(result);
    return xpdr ? xpdr->type : 0;
}

const char* orvex_scan_result_type_name(const orvex_scan_result* result) {
    // The transponder check makes an empty cached name read as null, not as "".
    return transponder(result) ? result->typeName.c_str() : nullptr;
}

const char* orvex_scan_result_text(const orvex_scan_result* result) {
    return transponder(result) ? result->text.c_str() : nullptr;
}

double orvex_scan_result_date(const orvex_scan_result* result) {
    // 0.0 means there is no scan, and cannot be told apart from a scan dated 0.0.
    return result && result->result.scan ? result->result.scan->date : 0.0;
}

const orvex_contact* orvex_scan_result_contact(const orvex_scan_result* result) {
    // The returned handle lives inside `result` and is owned by it. It must not be passed to
    // orvex_contact_destroy, and it dies with `result`.
    return result && result->contact.contact ? &result->contact : nullptr;
}

orvex_error orvex_scan_result_copy(const orvex_scan_result* result, orvex_scan_result** copy) {
    if (!result || !copy) return ORVEX_ERROR_INVALID_ARGUMENT;
    return orvex::capi::guarded([&] {
        *copy = new orvex_scan_result(*result);
        return ORVEX_OK;
    });
}

void orvex_scan_result_destroy(orvex_scan_result* result) {
    delete result;
}

}  // extern "C"
