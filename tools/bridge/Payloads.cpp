// SPDX-License-Identifier: Apache-2.0
#include "Payloads.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace orvex::bridge {

namespace {

using nlohmann::json;

// Builds the fields every reader message starts with (sequence number, ISO time, gateway and
// reader), which the reading, export, status and reply payloads then extend with their own keys.
json originJson(const Origin& origin, double time) {
    return json{{"seq", origin.seq},
                {"time", isoTime(time)},
                {"gateway", origin.gateway},
                {"reader", origin.reader}};
}

// Reader texts may hold bytes that are not UTF-8; they are kept, one character per byte.
std::string utf8(std::string_view text) {
    // Valid UTF-8 sequences are copied as they are. Any other byte is turned into the two-byte
    // UTF-8 form of the code point with that byte's value, so the result always has valid UTF-8
    // for the JSON dump.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte (10xxxxxx) or 0xF8 and above gives 0, which marks it
        // invalid.
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3
                                           : (byte >> 3) == 30  ? 4
                                                                : 0;
        // A sequence cut short by the end of the text is invalid, so the loop never reads past the
        // end.
        bool valid = length > 0 && i + length <= text.size();
        // Every byte after the lead byte must have the form 10xxxxxx.
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only bytes 0x80 and above get here, since bytes under 0x80 are always valid. For
            // example, a lone 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
            // Only one byte is consumed, so the byte after a bad lead byte gets its own check.
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string isoTime(double epochSeconds) {
    const double whole = std::floor(epochSeconds);
    // floor keeps the fraction in [0, 1), also for negative times, so millis is between 0 and
    // 1000.
    auto millis = static_cast<int>(std::lround((epochSeconds - whole) * 1000.0));
    auto seconds = static_cast<std::time_t>(whole);
    // Rounding can reach a full second. For example, 12.9996 gives 999.6, which rounds to 1000.
    // That is carried into seconds as 13.000 instead of printing ".1000".
    if (millis == 1000) {
        millis = 0;
        ++seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // tm_year counts from 1900 and tm_mon from 0, which is why they are adjusted here.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

// Wall-clock time since the epoch in seconds, with the fraction kept. It stamps events that have
// no date from the reader.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The keys id, type, type_raw and contact are always present and set to null when unknown, so
// every reading has the same shape.
json tagJson(const ScanResult& result) {
    json tag = json::object();
    if (result.scan && result.scan->xpdr) {
        // The id goes through utf8() because nlohmann's dump() throws on invalid UTF-8 by default.
        tag["id"] = utf8(result.scan->xpdr->id);
        tag["type"] = result.scan->xpdr->typename_();
        tag["type_raw"] = result.scan->xpdr->type;
    } else {
        tag["id"] = nullptr;
        tag["type"] = nullptr;
        tag["type_raw"] = nullptr;
    }
    if (result.contact) {
        tag["contact"] = json{{"phone", utf8(result.contact->phone)},
                              {"email", utf8(result.contact->email)}};
    } else {
        tag["contact"] = nullptr;
    }
    return tag;
}

std::string readingPayload(const Origin& origin, const ScanResult& result, ReadingSource source) {
    // A scan carries its own date. Without one, for example for a failed read, the current time is
    // used.
    const double time = result.scan ? result.scan->date : nowSeconds();
    json body = originJson(origin, time);
    body["source"] = source == ReadingSource::host ? "host" : "trigger";
    body["tag"] = tagJson(result);
    return body.dump();
}

std::string exportPayload(const Origin& origin, const std::optional<ScanResult>& result,
                          long number, double time) {
    json body = originJson(origin, time);
    // A negative number is stored as null. ReaderEvent's number defaults to -1.
    body["number"] = number < 0 ? json(nullptr) : json(number);
    body["tag"] = result ? tagJson(*result) : json(nullptr);
    return body.dump();
}

std::string statusPayload(const Origin& origin, const ReaderStatus& status, double time) {
    json body = originJson(origin, time);
    body["state"] = status.state;
    // An empty version string is stored as null rather than "".
    body["version"] = status.version.empty() ? json(nullptr) : json(utf8(status.version));
    body["battery"] = status.battery ? json(*status.battery) : json(nullptr);
    body["micro_app"] = status.microApp;
    body["error"] = status.lastError.empty() ? json(nullptr) : json(status.lastError);
    body["spool"] = json{{"messages", status.spoolMessages},
                         {"limit", status.spoolLimit},
                         {"full", status.spoolFull},
                         {"refused", status.refused}};
    body["bridge_version"] = ORVEX_BRIDGE_VERSION;
    return body.dump();
}

// This payload does not use originJson: it carries no seq or reader and describes the gateway as a
// whole.
std::string gatewayStatusPayload(std::string_view gateway, bool online, double time) {
    return json{{"gateway", gateway},
                {"state", online ? "online" : "offline"},
                {"time", isoTime(time)},
                {"bridge_version", ORVEX_BRIDGE_VERSION}}
        .dump();
}

CommandRequest parseCommand(std::string_view payload) {
    CommandRequest request;
    // An empty payload is a valid command with no fields and no id.
    if (payload.empty()) return request;  // a command with no fields
    // With exceptions off, malformed input gives a discarded value instead of throwing.
    auto body = json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) {
        request.error = "the payload is not JSON";
        return request;
    }
    if (!body.is_object()) {
        request.error = "the payload is not a JSON object";
        return request;
    }
    // The id is optional. An integer id is kept as its JSON text, so 42 becomes "42". Any other
    // type, such as 4.5, sets error, but the body is still stored below.
    if (const auto id = body.find("id"); id != body.end()) {
        if (id->is_string()) {
            request.id = id->get<std::string>();
        } else if (id->is_number_integer()) {
            request.id = id->dump();
        } else {
            request.error = "\"id\" must be a string or a whole number";
        }
    }
    request.body = std::move(body);
    return request;
}

std::string replyPayload(const Origin& origin, std::string_view id, std::string_view command,
                         bool ok, std::string_view error, const json& extra) {
    json body = originJson(origin, nowSeconds());
    // An empty id is written as null.
    body["id"] = id.empty() ? json(nullptr) : json(id);
    body["command"] = command;
    body["ok"] = ok;
    if (!error.empty()) body["error"] = error;
    // The extra keys are written after the standard ones, so an extra key with the same name (for
    // example "ok") replaces the standard value.
    if (extra.is_object()) {
        for (const auto& [key, value] : extra.items()) body[key] = value;
    }
    return body.dump();
}

std::string contactStatusName(OrvexContactStatus status) {
    switch (status) {
        case OrvexContactStatus::success:
            return "success";
        case OrvexContactStatus::contactReadTimeout:
            return "contact-read-timeout";
        case OrvexContactStatus::writeOperationFailed:
            return "write-operation-failed";
        case OrvexContactStatus::wrongChip:
            return "wrong-chip";
        case OrvexContactStatus::protocolError:
            return "protocol-error";
        case OrvexContactStatus::contactNotStorable:
            return "contact-not-storable";
    }
    // Values outside the listed cases fall through to "unknown". The same happens in
    // updateStatusName.
    return "unknown";
}

std::string updateStatusName(OrvexDeviceUpdateStatus status) {
    switch (status) {
        case OrvexDeviceUpdateStatus::successful:
            // A successful update reports "current", meaning the reader's firmware is up to date.
            return "current";
        case OrvexDeviceUpdateStatus::failed:
            return "update-failed";
        case OrvexDeviceUpdateStatus::unableToStart:
            return "update-unable-to-start";
        case OrvexDeviceUpdateStatus::initializationError:
            return "update-initialization-error";
        case OrvexDeviceUpdateStatus::readerLockingFailed:
            return "update-reader-locking-failed";
        case OrvexDeviceUpdateStatus::sliceUploadFailed:
            return "update-slice-upload-failed";
        case OrvexDeviceUpdateStatus::readerUnlockingFailed:
            return "update-reader-unlocking-failed";
    }
    return "unknown";
}

}  // namespace orvex::bridge
