// SPDX-License-Identifier: Apache-2.0
// Transponder, Scan, ScanResult and Contact, with the contact record codec.

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bindings.hpp"
#include "Enums.hpp"
#include "orvex/Contact.hpp"
#include "orvex/ReaderInterface.hpp"
#include "orvex/Scan.hpp"
#include "orvex/ScanResult.hpp"
#include "orvex/Transponder.hpp"

namespace orvex::python {

namespace {

// Contact.decode refuses input shorter than this, but it does not cut longer input: the whole
// vector goes to Contact::decode.
constexpr std::size_t kContactRecordSize = 24;

// from_packed checks for this minimum length before handing the bytes to
// ReaderInterface::handleReceivedScan.
constexpr std::size_t kPackedScanSize = 9;

// Any bytes-like object (bytes, bytearray, memoryview, a list of byte values); anything
// else raises TypeError.
std::vector<std::uint8_t> bytesOf(const py::object& data) {
    // A str is refused with a message of its own, so text is never taken as bytes.
    if (PyUnicode_Check(data.ptr())) throw py::type_error("expected bytes, got str");
    // PyBytes_FromObject returns a new reference, hence the steal. It accepts buffers and
    // iterables of ints. A list holding a value outside 0 to 255 yields null with a ValueError
    // set, which the next line raises in Python.
    const auto bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(data.ptr()));
    if (!bytes) throw py::error_already_set();
    // The conversion uses the object's size, so zero bytes inside the data are kept.
    const std::string text = py::reinterpret_borrow<py::bytes>(bytes);
    return {text.begin(), text.end()};
}

// The pointer and size are passed together, so zero bytes in a record survive the trip to Python.
py::bytes toBytes(const std::vector<std::uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Python's own repr of the text, so quoting and escapes match Python's: 999 000000012345 prints as
// '999 000000012345'.
std::string reprText(const std::string& text) {
    return py::repr(py::str(text)).cast<std::string>();
}

// Declared ahead because equal() for Scan and ScanResult calls it. Its body in turn calls equal()
// on the pointee, and all four overloads must be declared before that body.
template <class T>
bool samePointee(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b);

// type_name is not compared: two transponders are equal when their identifier text and raw type
// match.
bool equal(const Transponder& a, const Transponder& b) {
    return a.id == b.id && a.type == b.type;
}
bool equal(const Contact& a, const Contact& b) {
    return a.phone == b.phone && a.email == b.email;
}
// The date is compared as an exact double. The transponder is compared by content, not by pointer.
bool equal(const Scan& a, const Scan& b) {
    return a.date == b.date && samePointee(a.xpdr, b.xpdr);
}
bool equal(const ScanResult& a, const ScanResult& b) {
    return samePointee(a.scan, b.scan) && samePointee(a.contact, b.contact);
}

template <class T>
bool samePointee(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    // Two nulls are equal; one null against a record is not; otherwise the pointees are compared
    // by content.
    if (!a || !b) return !a && !b;
    return equal(*a, *b);
}

// std::to_string promotes the int8_t, so the type prints as a number: Transponder(id='999
// 000000012345', type=4, type_name='FDXB').
std::string repr(const Transponder& t) {
    return "Transponder(id=" + reprText(t.id) + ", type=" + std::to_string(t.type) +
           ", type_name=" + reprText(t.typename_()) + ")";
}
// The e-mail was called `name` before 0.5.0; the old spelling goes in 0.6.0.
void warnNameIsEmail() {
    // Stack level 2 goes to PyErr_WarnEx. A negative result means a filter raised the warning as
    // an exception, which is already set in Python.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, "Contact.name is deprecated; use Contact.email", 2) < 0) {
        throw py::error_already_set();  // warnings turned into errors
    }
}
std::string repr(const Contact& c) {
    return "Contact(phone=" + reprText(c.phone) + ", email=" + reprText(c.email) + ")";
}
std::string repr(const Scan& s) {
    // The date goes through Python's float repr, so 0 prints as 0.0 rather than std::to_string's
    // 0.000000.
    return "Scan(xpdr=" + (s.xpdr ? repr(*s.xpdr) : std::string("None")) +
           ", date=" + py::repr(py::float_(s.date)).cast<std::string>() + ")";
}
std::string repr(const ScanResult& r) {
    return "ScanResult(scan=" + (r.scan ? repr(*r.scan) : std::string("None")) +
           ", contact=" + (r.contact ? repr(*r.contact) : std::string("None")) + ")";
}

// Records are values in Python: equal by content, hashed by content, and read-only.
template <class T, class... Options>
void addValueProtocol(py::class_<T, Options...>& cls) {
    // Returning NotImplemented for another type lets Python try the reflected comparison.
    // Comparing a Contact with a str therefore ends as False rather than raising.
    cls.def("__eq__", [](const T& a, py::object b) -> py::object {
        if (!py::isinstance<T>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(equal(a, b.cast<const T&>()));
    });
    // The hash is taken from the repr text, which includes every field that __eq__ compares. No
    // setters are bound, so a record's hash stays fixed while it sits in a set or dict.
    cls.def("__hash__", [](const T& self) { return py::hash(py::str(repr(self))); });
    cls.def("__repr__", [](const T& self) { return repr(self); });
}

}  // namespace

// The shared_ptr holders let Python objects share the C++ records they come from. Scan.xpdr, for
// example, hands back the scan's own Transponder pointer.
void bindRecords(py::module_& m) {
    py::class_<Transponder, std::shared_ptr<Transponder>> transponder(
        m, "Transponder", "One identified tag: its identifier text and the raw value of its type.");
    transponder
        .def(py::init([](std::string id, std::int8_t type) {
                 auto t = std::make_shared<Transponder>();
                 t->id = std::move(id);
                 t->type = type;
                 return t;
             }),
             py::arg("id"), py::arg("type") = 0,
             "A transponder with this identifier (\"999 000000012345\") and raw type (0 to 6).")
        .def_property_readonly("id", [](const Transponder& t) { return t.id; },
                               "The identifier text, such as \"999 000000012345\".")
        .def_property_readonly("type", [](const Transponder& t) { return t.type; },
                               "The raw type value (see TransponderType; 4 is FDX-B).")
        .def_property_readonly("type_name", &Transponder::typename_,
                               "The display name of the type (\"FDXB\"; \"UNKNOWN\" outside 1 to 6).")
        .def("__str__", &Transponder::str, "\"FDXB: 999 000000012345\"");
    addValueProtocol(transponder);

    py::class_<Contact, std::shared_ptr<Contact>> contact(
        m, "Contact",
        "An owner contact as stored on an FDX-B tag: a telephone text and an e-mail text.");
    contact
        .def(py::init([](std::string phone, std::optional<std::string> email,
                         std::optional<std::string> name) {
                 if (name) {
                     if (email) throw py::type_error("give the e-mail as email=, not also as name=");
                     warnNameIsEmail();
                 }
                 auto c = std::make_shared<Contact>();
                 c->phone = std::move(phone);
                 c->email = std::move(email ? *email : name.value_or(""));
                 return c;
             }),
             py::arg("phone"), py::arg("email") = py::none(), py::kw_only(),
             py::arg("name") = py::none(),
             "A contact of these texts; `name=` is the deprecated spelling of `email=`.")
        .def_property_readonly("phone", [](const Contact& c) { return c.phone; },
                               "The telephone text: an optional \"+\" then up to 12 digits or "
                               "spaces, without the record's padding.")
        .def_property_readonly("email", [](const Contact& c) { return c.email; },
                               "The e-mail text, up to 25 characters, without the record's "
                               "padding.")
        .def_property_readonly(
            "name",
            [](const Contact& c) {
                // Each read of the property warns, not only the first.
                warnNameIsEmail();
                return c.email;
            },
            "Deprecated since 0.5.0: the same text as `email`.")
        .def_static(
            "encode",
            [](const std::string& phone, const std::string& email) {
                // No check is made here: cutting and replacing characters happen in the codec.
                // refusal() is the separate test for texts a record would not hold as given.
                return toBytes(Contact::encode(phone, email));
            },
            py::arg("phone"), py::arg("email"),
            "Packs a telephone text and an e-mail text into the 24-byte record stored on a tag.\n\n"
            "Never fails: texts are cut or padded with spaces to their field widths (13 and 25),\n"
            "characters outside the record's alphabets become spaces; see refusal().")
        .def_static(
            "decode",
            [](const py::object& data) -> std::shared_ptr<Contact> {
                auto record = bytesOf(data);
                // The length is checked before the codec sees the bytes. A 23-byte input raises "a
                // contact record has 24 bytes, got 23".
                if (record.size() < kContactRecordSize) {
                    throw py::value_error("a contact record has 24 bytes, got " +
                                          std::to_string(record.size()));
                }
                // When the checksum fails, the null pointer returned here reaches Python as None.
                return Contact::decode(record);
            },
            py::arg("data"),
            "Unpacks a 24-byte record (bytes after the 24th are ignored).\n\n"
            "Returns None when the record fails its checksum; raises ValueError when `data` is\n"
            "shorter than 24 bytes.")
        .def_static(
            "refusal",
            [](const std::string& phone, const std::string& email) {
                // An empty optional becomes None in Python; otherwise the reason text is returned.
                // Link.write_contact raises that same text as ValueError.
                return Contact::refusal(phone, email);
            },
            py::arg("phone"), py::arg("email"),
            "Why a record written from these texts would not hold them as given, or None when\n"
            "it would.\n\n"
            "The record holds a telephone of at most 12 digits, spaces, hyphens or parentheses\n"
            "after an optional \"+\" (empty, or with a digit), and an e-mail text of at most 25\n"
            "letters (either case), digits, spaces or \"@._-+\" (or empty).\n"
            "Link.write_contact raises ValueError with this message.")
        .def_static(
            "stored",
            [](const std::string& phone, const std::string& email) {
                // The texts are encoded, then decoded again, so the result shows the cutting and
                // space replacement a write would apply.
                return Contact::stored(phone, email);
            },
            py::arg("phone"), py::arg("email"),
            "The contact a record written from these texts reads back as (encode, then\n"
            "decode): what a write of them would store.");
    addValueProtocol(contact);

    py::class_<Scan, std::shared_ptr<Scan>> scan(
        m, "Scan", "One reading: the transponder read and when it was decoded.");
    // xpdr may be None, and repr then prints xpdr=None; date defaults to 0.0.
    scan.def(py::init([](std::shared_ptr<Transponder> xpdr, double date) {
                 auto s = std::make_shared<Scan>();
                 s->xpdr = std::move(xpdr);
                 s->date = date;
                 return s;
             }),
             py::arg("xpdr"), py::arg("date") = 0.0)
        .def_property_readonly("xpdr", [](const Scan& s) { return s.xpdr; },
                               "The transponder read (None when the record held none).")
        .def_property_readonly("date", [](const Scan& s) { return s.date; },
                               "Seconds since the Unix epoch (the simulated clock's on the simulator).");
    addValueProtocol(scan);

    // No shared_ptr holder is given here, unlike the other three records. Its scan and contact
    // getters still hand out the shared pointers it holds.
    py::class_<ScanResult> result(m, "ScanResult",
                                  "A reading together with the owner contact read from the tag.");
    result
        .def(py::init([](std::shared_ptr<Scan> s, std::shared_ptr<Contact> c) {
                 // Without contact=, the pointer is null, which reads back as None and compares
                 // equal only to another missing contact.
                 return ScanResult{std::move(s), std::move(c)};
             }),
             py::arg("scan"), py::arg("contact") = nullptr)
        .def_property_readonly("scan", [](const ScanResult& r) { return r.scan; }, "The reading.")
        .def_property_readonly("contact", [](const ScanResult& r) { return r.contact; },
                               "The owner contact stored on the tag, or None.")
        .def_static(
            "from_packed",
            [](const py::object& data) {
                const auto record = bytesOf(data);
                // The length is checked in the binding before decoding, so a short record raises
                // ValueError here. ReaderInterface::handleReceivedScan is never reached with fewer
                // than 9 bytes.
                if (record.size() < kPackedScanSize) {
                    throw py::value_error("a packed scan record has 9 bytes, got " +
                                          std::to_string(record.size()));
                }
                return ReaderInterface::handleReceivedScan(record);
            },
            py::arg("data"),
            "Decodes one 9-byte packed scan record (lead byte, type, country, national number);\n"
            "raises ValueError when `data` is shorter.");
    // ScanResult equality and hashing go through the nested Scan and Contact by content.
    addValueProtocol(result);
}

}  // namespace orvex::python
