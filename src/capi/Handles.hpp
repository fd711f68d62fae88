// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the C handles of <orvex/orvex.h> and <orvex/orvex_sim.h> are, and the rule every C
// entry point follows: no exception leaves it. Shared by liborvex and liborvex-sim (a
// simulated platform is made in the one and freed in the other), so these structs hold
// only what the public C++ headers declare.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "orvex/ReaderInterface.hpp"
#include "orvex/orvex.h"
#include "orvex/platform/Platform.hpp"

struct orvex_platform {
    std::shared_ptr<orvex::platform::Platform> platform;
};

struct orvex_contact {
    std::shared_ptr<const orvex::Contact> contact;
};

// A reading as the C side sees it: the C++ value, and the texts the accessors hand out,
// made once so that a borrowed result is never changed by reading it.
struct orvex_scan_result {
    explicit orvex_scan_result(orvex::ScanResult value);

    orvex::ScanResult result;
    orvex_contact contact;
    std::string typeName;
    std::string text;
};

namespace orvex::capi {

// The value a C caller passed for an enumeration, read as the integer it is: a C caller
// may pass any int, which C++ must not load as the enumeration itself.
template <class E>
int raw(const E& value) noexcept {
    static_assert(sizeof(E) == sizeof(int));
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A copy the caller frees with orvex_string_free(); nullptr when memory ran out.
inline char* allocatedCopy(const std::string& text) noexcept {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Sets one function of a table of functions a C caller fills (a reader's callbacks, a host
// platform's builder). A table whose functions are all required refuses NULL.
enum class NullFunction { allowed, refused };
template <class Table, class Fn>
orvex_error setFunction(Table* table, Fn Table::*slot, Fn fn, NullFunction null) noexcept {
    if (!table || (null == NullFunction::refused && !fn)) return ORVEX_ERROR_INVALID_ARGUMENT;
    table->*slot = fn;
    return ORVEX_OK;
}

// Runs `body`, which returns an orvex_error, and turns whatever it throws into one.
template <class F>
orvex_error guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ORVEX_ERROR_NO_MEMORY;
    } catch (...) {
        return ORVEX_ERROR_OTHER;
    }
}

// Runs `body`, which returns a value, giving `fallback` when it throws.
template <class T, class F>
T guardedValue(T fallback, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// A host's user data and its release hook: released exactly once, by release() or at the
// latest when the holder ends. The hook is armed only once the host's call can no longer
// fail, so that a call that fails keeps nothing (disarm() undoes arm() on the way out).
class UserData {
public:
    explicit UserData(void* data) noexcept : data_(data) {}
    ~UserData() { release(); }
    UserData(const UserData&) = delete;
    UserData& operator=(const UserData&) = delete;

    void* get() const noexcept { return data_; }
    void arm(orvex_release_fn release) noexcept { release_ = release; }
    void disarm() noexcept { release_ = nullptr; }
    void release() noexcept {
        if (auto release = std::exchange(release_, nullptr)) release(data_);
    }

private:
    void* data_;
    orvex_release_fn release_ = nullptr;
};

}  // namespace orvex::capi
