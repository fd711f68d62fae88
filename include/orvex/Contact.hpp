// SPDX-License-Identifier: Apache-2.0
#pragma once

/// @file
/// The owner contact stored on FDX-B tags, and its 24-byte record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/Export.hpp"

namespace orvex {

/// An owner contact (a telephone number and an e-mail address) decoded from the 24-byte
/// record stored on a transponder. The link hands it to the host inside a ScanResult and
/// does not change it afterwards.
class ORVEX_EXPORT Contact {
public:
    /// Telephone text: an optional "+" then at most 12 characters, each a digit or a space,
    /// without the spaces that pad the record's field ("+44 7946 0001"; empty when the tag
    /// stores no telephone).
    std::string phone;
    /// E-mail text: at most 25 characters (upper-case letters, digits, "@._-+" and spaces),
    /// without the spaces that pad the record's field; empty when the tag stores none. The
    /// record has no lower case: an address written in lower case reads back in upper case.
    /// (Named `name` before 0.5.0.)
    std::string email;

    /// Packs a telephone text and an e-mail text into a 24-byte record with its checksum.
    /// Never fails: the telephone text is cut or padded with spaces to 13 characters (a
    /// leading "+" is kept as a flag, any character other than a digit reads back as a
    /// space), the e-mail text to 25 characters (letters in either case read back in upper
    /// case; a character outside the record's alphabet reads back as a space). Check the
    /// texts with refusal() first to learn whether the record keeps what they say.
    /// @param phone_str the telephone text.
    /// @param email_str the e-mail text.
    /// @return the 24-byte record.
    static std::vector<std::uint8_t> encode(std::string_view phone_str, std::string_view email_str);

    /// Verifies and unpacks the first 24 bytes of a record; bytes after them are ignored.
    /// @param from the record. When it holds 24 bytes or more, its checksum bits (byte 17
    ///        and bits 7 to 2 of byte 18) are cleared in place, whether the check passes or
    ///        not.
    /// @return the contact; empty when `from` is shorter than 24 bytes or the checksum does
    ///         not match.
    static std::shared_ptr<Contact> decode(std::vector<std::uint8_t>& from);

    /// Why a record written from these texts would not hold what they say; empty when it
    /// would. A contact write is refused with OrvexContactStatus::contactNotStorable for
    /// the texts this refuses.
    ///
    /// The record holds:
    /// - a telephone of at most 12 characters after an optional "+" in first place, each a
    ///   digit, a space, a hyphen or a parenthesis. The separators are kept in place as
    ///   spaces, so they count towards the 12. A telephone of separators with no digit would
    ///   be stored blank and is refused; an empty one (or one of spaces only) stores no
    ///   telephone.
    /// - an e-mail text of at most 25 characters, each a letter from A to Z in either case
    ///   (read back in upper case), a digit, a space or one of "@._-+". An empty one stores
    ///   no e-mail address.
    ///
    /// Spaces at the end of either text are not counted: the record pads both texts with
    /// spaces, so they read back the same. Two empty texts are accepted: their record
    /// clears the contact stored on a tag (it reads back as blank texts). Texts are taken as
    /// UTF-8; any character beyond ASCII is refused.
    /// @param phone the telephone text.
    /// @param email the e-mail text.
    /// @return empty when the record would hold both texts as given (up to the upper case
    ///         and the separators above); otherwise one line that names the text and the
    ///         reason, e.g. `the e-mail has "," at position 6, and the record holds only
    ///         ...`. It names the character and its position (counted in characters from 1)
    ///         or, for a text too long, the limit and the text's length. When both texts
    ///         are refused, it is about the telephone.
    static std::optional<std::string> refusal(std::string_view phone, std::string_view email);

    /// What a record written from these texts reads back as: encode() then decode(), so
    /// that a host can show beforehand what a contact write would store, also for texts
    /// that refusal() refuses (cut, upper case, unknown characters as spaces).
    /// @param phone the telephone text.
    /// @param email the e-mail text.
    /// @return the contact the record holds, its texts without padding as decode() gives
    ///         them; never empty.
    static std::shared_ptr<Contact> stored(std::string_view phone, std::string_view email);
};

}  // namespace orvex
