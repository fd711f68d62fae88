// SPDX-License-Identifier: Apache-2.0
// What a contact record can hold: Contact::refusal() and Contact::stored().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "model/ContactCodec.hpp"
#include "model/Text.hpp"
#include "orvex/Contact.hpp"

namespace orvex {

namespace {

using detail::CONTACT_EMAIL_WIDTH;
using detail::CONTACT_PHONE_DIGITS;

// The text without the spaces at its end: the record pads its fields with spaces, so they
// read back the same whether they were given or not.
std::string_view withoutTrailingSpaces(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// One character that the record cannot hold, as a message names it, and where it is.
struct Outsider {
    std::string shown;
    std::size_t position = 0;  // in characters, from 1
    char ascii = 0;            // the character when it is ASCII, else 0
};

// "x" for a printable ASCII character ('"' for the quote itself), U+0009 for a control
// character, "é" (U+00E9) beyond ASCII, and the byte 0xC3 where the text is not UTF-8.
std::string show(std::string_view text, std::size_t at, const detail::Utf8Step& step) {
    if (!step.valid) {
        return fmt::format("the byte 0x{:02X} (not UTF-8)", static_cast<unsigned char>(text[at]));
    }
    const auto cp = static_cast<std::uint32_t>(step.codePoint);
    if (cp == '"') return "'\"'";
    if (cp > 0x20 && cp < 0x7F) return fmt::format("\"{}\"", static_cast<char>(cp));
    if (cp < 0xA0) return fmt::format("U+{:04X}", cp);  // the control characters
    return fmt::format("\"{}\" (U+{:04X})", text.substr(at, step.length), cp);
}

// The first character of `text` that is not ASCII or that `holds` refuses (it is given the
// character and its byte index); nothing when there is none.
template <class Holds>
std::optional<Outsider> firstOutsider(std::string_view text, Holds holds) {
    std::size_t position = 1;
    for (std::size_t at = 0; at < text.size(); ++position) {
        const detail::Utf8Step step = detail::readUtf8(text, at);
        const bool ascii = step.valid && step.codePoint < 0x80;
        if (!ascii || !holds(text[at], at)) {
            return Outsider{show(text, at, step), position, ascii ? text[at] : '\0'};
        }
        at += step.length;
    }
    return std::nullopt;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::string> phoneRefusal(std::string_view phone) {
    const auto outsider = firstOutsider(phone, [](char c, std::size_t at) {
        return isDigit(c) || c == ' ' || c == '-' || c == '(' || c == ')' ||
               (c == '+' && at == 0);
    });
    if (outsider && outsider->ascii == '+') {
        return fmt::format(
            "the telephone has \"+\" at position {}, and the record holds a \"+\" only in first "
            "place",
            outsider->position);
    }
    if (outsider) {
        return fmt::format(
            "the telephone has {} at position {}, and the record holds only digits, spaces, "
            "hyphens and parentheses, after an optional \"+\"",
            outsider->shown, outsider->position);
    }
    const std::string_view text = withoutTrailingSpaces(phone);
    const std::string_view number = text.substr(!text.empty() && text[0] == '+' ? 1 : 0);
    if (number.size() > CONTACT_PHONE_DIGITS) {
        return fmt::format(
            "the telephone is too long: the record holds {} characters after an optional "
            "\"+\", spaces, hyphens and parentheses included, and this one has {}",
            CONTACT_PHONE_DIGITS, number.size());
    }
    if (!text.empty() && number.find_first_of("0123456789") == std::string_view::npos) {
        return std::string(
            "the telephone has no digit, and the record would store it blank (leave it empty "
            "for no telephone)");
    }
    return std::nullopt;
}

std::optional<std::string> emailRefusal(std::string_view email) {
    // Every byte outside the alphabet has the code of the space.
    constexpr std::uint8_t kSpaceCode = detail::EMAIL_CODES[static_cast<unsigned char>(' ')];
    const auto outsider = firstOutsider(email, [](char c, std::size_t) {
        return c == ' ' || detail::EMAIL_CODES[static_cast<unsigned char>(c)] != kSpaceCode;
    });
    if (outsider) {
        return fmt::format(
            "the e-mail has {} at position {}, and the record holds only the letters A to Z "
            "(in either case), digits, spaces and \"@._-+\"",
            outsider->shown, outsider->position);
    }
    const std::size_t length = withoutTrailingSpaces(email).size();
    if (length > CONTACT_EMAIL_WIDTH) {
        return fmt::format(
            "the e-mail is too long: the record holds {} characters, and this one has {}",
            CONTACT_EMAIL_WIDTH, length);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Contact::refusal(std::string_view phone, std::string_view email) {
    if (auto reason = phoneRefusal(phone)) return reason;
    return emailRefusal(email);
}

std::shared_ptr<Contact> Contact::stored(std::string_view phone, std::string_view email) {
    std::vector<std::uint8_t> record = encode(phone, email);
    return decode(record);
}

}  // namespace orvex
