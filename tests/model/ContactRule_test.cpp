// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvex/Contact.hpp"

using orvex::Contact;

namespace {

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

// One pair of texts with the words its refusal must contain. An empty `mentions` list means the
// pair must be accepted.
struct RuleCase {
    const char* name;
    std::string phone;
    std::string email;
    // Parts the refusal must hold; none when the texts are accepted.
    std::vector<std::string> mentions;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ContactRefusal : public testing::TestWithParam<RuleCase> {};

// An accepted pair must give `nullopt`. A refused pair must give one line that contains every
// expected part.
TEST_P(ContactRefusal, RefusesExactlyWhatTheRecordCannotHold) {
    const RuleCase& c = GetParam();
    const auto refusal = Contact::refusal(c.phone, c.email);
    if (c.mentions.empty()) {
        EXPECT_EQ(refusal, std::nullopt);
        return;
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
    for (const auto& part : c.mentions) {
        EXPECT_NE(refusal->find(part), std::string::npos) << "\"" << part << "\" in " << *refusal;
    }
}

// The `mentions` value for cases whose texts are accepted.
const std::vector<std::string> none;

INSTANTIATE_TEST_SUITE_P(
    Texts, ContactRefusal,
    testing::Values(
        // What the record holds as given.
        RuleCase{"two_empty_texts_clear_the_contact", "", "", none},
        RuleCase{"an_international_number_and_a_lower_case_address", "+44 7946 0001",
                 "owner@example.com", none},
        RuleCase{"hyphens_and_parentheses_in_the_telephone", "(01) 23-4567", "A@B.C", none},
        RuleCase{"twelve_digits_after_a_plus", "+123456789012", "", none},
        RuleCase{"twelve_digits_without_a_plus", "123456789012", "", none},
        RuleCase{"a_telephone_of_spaces_only_is_no_telephone", "   ", "A@B", none},
        RuleCase{"an_e-mail_alone", "", "vet@farm.org", none},
        RuleCase{"every_sign_and_a_space_in_the_e-mail", "1", "a_b-c+d@e.f g", none},
        RuleCase{"an_e-mail_as_wide_as_the_record", "1", "abcdefghijklmnopqrstuvwxy", none},
        RuleCase{"spaces_past_the_width_are_padding", "0123" + spaces(20),
                 "abcdefghijklmnopqrstuvwxy" + spaces(5), none},
        RuleCase{"a_contact_as_a_tag_reads_back", "+44 7946 0001",
                 "OWNER@EXAMPLE.COM" + spaces(8), none},
        RuleCase{"a_blank_contact_as_a_tag_reads_back", spaces(12), spaces(25), none},

        // Too long: the record would cut it.
        RuleCase{"thirteen_digits_without_a_plus", "1234567890123", "",
                 {"telephone", "too long", "12", "13"}},
        RuleCase{"separators_that_push_digits_past_the_width", "+44 (0) 7946 0001", "",
                 {"telephone", "too long", "12", "16"}},
        RuleCase{"an_e-mail_one_character_too_long", "", "abcdefghijklmnopqrstuvwxyz",
                 {"e-mail", "too long", "25", "26"}},

        // A character outside the record's alphabet: named, with its position.
        RuleCase{"a_letter_in_the_telephone", "01a3", "", {"telephone", "\"a\"", "position 3"}},
        RuleCase{"a_dot_in_the_telephone", "01.23", "", {"telephone", "\".\"", "position 3"}},
        RuleCase{"a_plus_after_the_first_place", "0+1", "",
                 {"telephone", "\"+\"", "position 2", "first"}},
        RuleCase{"a_space_before_the_plus", " +12", "", {"telephone", "\"+\"", "position 2"}},
        RuleCase{"a_tab_in_the_telephone", "12\t34", "", {"telephone", "U+0009", "position 3"}},
        RuleCase{"a_comma_in_the_e-mail", "", "a,b@c", {"e-mail", "\",\"", "position 2"}},
        RuleCase{"a_quote_in_the_e-mail", "", "a\"b", {"e-mail", "'\"'", "position 2"}},
        RuleCase{"an_accented_letter_in_the_e-mail", "", "jos\xC3\xA9@x.org",
                 {"e-mail", "\"\xC3\xA9\" (U+00E9)", "position 4"}},
        RuleCase{"an_arabic_digit_in_the_telephone", "1\xD9\xA3", "",
                 {"telephone", "U+0663", "position 2"}},
        RuleCase{"bytes_that_are_not_utf8", "", "ab\xFF", {"e-mail", "0xFF", "position 3"}},
        RuleCase{"a_character_past_the_width_is_still_named", "",
                 "abcdefghijklmnopqrstuvwxyz!", {"e-mail", "\"!\"", "position 27"}},

        // A telephone that would be stored blank.
        RuleCase{"separators_without_a_digit", "( ) -", "", {"telephone", "no digit"}},
        RuleCase{"a_plus_alone", "+", "A@B", {"telephone", "no digit"}},

        // Both texts refused: the telephone comes first.
        RuleCase{"both_texts_refused", "01a", "a,b", {"telephone", "\"a\""}}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores. So "an_e-mail_alone" becomes
        // "an_e_mail_alone".
        std::string name = info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// What a person who typed these texts expects to read back: the e-mail in upper case, the
// separators of the telephone as spaces, neither with spaces at its end.
std::string phoneAsGiven(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // A leading plus is set aside, and only the rest is compared with the 12-character width.
    const bool plus = !text.empty() && text[0] == '+';
    std::string number = text.substr(plus ? 1 : 0);
    for (char& ch : number) {
        // Example: "(01) 23-4567" becomes " 01  23 4567". The leading space is kept, matching the
        // stored value checked in `ContactStored`.
        if (ch == '-' || ch == '(' || ch == ')') ch = ' ';
    }
    // Past the record's 12 characters nothing is kept, not even a separator.
    if (number.size() > 12) return text;
    while (!number.empty() && number.back() == ' ') number.pop_back();
    return (plus ? "+" : "") + number;
}

// Only ASCII lower-case letters are raised. A text longer than 25 characters after trimming cannot
// equal its stored, cut form, so no width check is needed here.
std::string emailAsGiven(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return text;
}

// Picks from 0 to `longest` pieces. Pieces can span several bytes, so the text can have more bytes
// than `longest`.
std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces,
                       std::size_t longest) {
    std::string text;
    const std::size_t count = random() % (longest + 1);
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    return text;
}

// The rule and the encoder agree: a text is refused exactly when the record would read it
// back otherwise than as given, or, for a telephone of separators, blank.
TEST(ContactRefusalAndEncoder, AgreeOnWhatTheRecordReadsBack) {
    std::mt19937 random(2024);
    const std::vector<std::string> phonePieces = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "5", "9",
        " ", " ", "-", "(", ")", "+", "a", ".", "/", "\t", "\xC3\xA9", "\xFF"};
    const std::vector<std::string> emailPieces = {
        "a", "m", "z", "A", "Q", "Z", "0", "7", "9", "@", ".", "_", "-", "+", " ",
        ",", "!", "\"", "(", "\t", "\xC3\xA9", "\xE2\x82\xAC"};
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string phone = randomText(random, phonePieces, 16);
        // A telephone with no digit but some character other than a space, such as "( )" or "+",
        // counts as stored blank. Empty or all-space text counts as no telephone, which is
        // accepted.
        const bool hasDigit = phone.find_first_of("0123456789") != std::string::npos;
        const bool blankInstead = !hasDigit && phone.find_first_not_of(' ') != std::string::npos;
        // Each text is stored alongside an empty partner, so the result depends on that text
        // alone.
        const bool phoneKept = Contact::stored(phone, "")->phone == phoneAsGiven(phone);
        const bool phoneAccepted = !Contact::refusal(phone, "").has_value();
        // Acceptance must match exactly: accepted when the text reads back as given and is not
        // blank instead, refused otherwise.
        EXPECT_EQ(phoneAccepted, phoneKept && !blankInstead) << "telephone \"" << phone << "\"";

        const std::string email = randomText(random, emailPieces, 30);
        const bool emailKept = Contact::stored("", email)->email == emailAsGiven(email);
        const bool emailAccepted = !Contact::refusal("", email).has_value();
        EXPECT_EQ(emailAccepted, emailKept) << "e-mail \"" << email << "\"";

        (phoneAccepted ? accepted : refused) += 1;
        (emailAccepted ? accepted : refused) += 1;
    }
    // The texts reached both sides of the rule, many times.
    EXPECT_GT(accepted, 500);
    // Out of 10000 judgements, each outcome has to occur more than 500 times.
    EXPECT_GT(refused, 500);
}

TEST(ContactStored, ShowsWhatAWriteWouldStore) {
    struct Case {
        const char* what;
        std::string phone;
        std::string email;
        std::string storedPhone;
        std::string storedEmail;
    };
    // Refused texts are still stored. Unknown characters become spaces and trailing spaces are
    // dropped, so "a,b\xC3\xA9" reads back as "A B", and a plus alone stays "+".
    const Case cases[] = {
        {"upper case and separators as spaces", "(01) 23-4567", "new.owner@example.org",
         " 01  23 4567", "NEW.OWNER@EXAMPLE.ORG"},
        {"a leading plus", "+44 7946 0001", "a@b", "+44 7946 0001", "A@B"},
        {"nothing", "", "", "", ""},
        // Texts that refusal() refuses, as the record would hold them.
        {"cut to the widths", "1234567890123", "abcdefghijklmnopqrstuvwxyz", "123456789012",
         "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {"unknown characters as spaces", "01a3", "a,b\xC3\xA9", "01 3", "A B"},
        {"a plus alone", "+", "", "+", ""},
    };
    for (const auto& c : cases) {
        const auto stored = Contact::stored(c.phone, c.email);
        // A stored result is expected for every case, including texts that `refusal` refuses.
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->phone, c.storedPhone) << c.what;
        EXPECT_EQ(stored->email, c.storedEmail) << c.what;
    }
}

}  // namespace
