// Reading a business party's name out of the text of an invoice, receipt or
// bill: the name written after a label such as "Bill to", the issuing
// company found by its legal form in the top part of the document, and the
// sender's name in a heading that every reader of one asks (sender_name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "understand/vendors.h"

namespace vantoli {

// The name at the start of `text` (what follows a label): its first words, on
// its line (join_name_lines), up to the address, phone or tax-number details
// that follow a name, with a
// leading "Name:", "Address" or "Details" passed over and legal forms (Pvt,
// Ltd, Co ...) taken off its end. A name written in capitals comes back in
// title case ("ACME TRADERS" gives "Acme Traders"). Nothing when no name is
// there, or when it is mostly single letters. An identity document's field
// label ("Surname", "Given names", "Date of birth", a machine-readable zone)
// ends the name: neither it nor the holder's data after it is a party.
std::optional<std::string> party_after_label(std::string_view text);

// The issuing company: the first name written before a legal form ("Acme
// Traders Pvt Ltd") in the part of the text before its bill-to label, at most
// 1,500 characters, that is not the user's own business; each name as
// sender_name reads it, without the label words before it ("TAX INVOICE"). `own_key` is the
// name key of that business; a name whose key contains it or is contained in
// it is passed over. Without an own key no name is passed over.
std::optional<std::string> issuer_name(const BillToSearch& search, std::optional<std::string_view> own_key);

// A kind of document ("PAYSLIP", "Invoices", "Passport"), whatever its
// letter case and with a plural "s": no organisation's name holds one. The
// kinds written in two words ("Salary slip", "Credit note") are known to
// sender_name.
bool is_document_kind_word(std::string_view word);

// A legal form that ends a company's name ("Ltd", "plc", "GmbH"), whatever
// its letter case and with its dots.
bool is_legal_form_word(std::string_view word);

// A name ends where its line ends: `text` with only the line breaks inside a
// name made spaces. A line continues the name above it when it begins with
// "&" or "and" ("& Sons"), or with a legal form ("Ltd"), or holds nothing but
// a company's suffix words and legal forms ("Technologies Ltd", "Limited"),
// or when the line above ends with "&" or "and". A name stacked over two
// lines is one name too: under a line written as the start of a name (no
// label, title, courtesy title or whole name), a line of capitalised words that
// finishes it with a legal form, an institution word or a firm's word, with
// at most one word of its own besides ("Brightwater" over "Energy Ltd",
// "Ashford Primary" over "School", "Kestrel Telecom" over "Services"); the
// second line is never a name alone. A line that merely comes next ("Order
// 55821", "Gifts and homeware", "Kestrel Farms Ltd" under another name)
// stays a line of its own. The lower line decides: one whose own word is a
// name and no word of the language or of a trade ("Orvane Ltd", "Brackenholt
// School") is a name by itself, and what heads it (a marking, a unit of the
// sender, an event, a person) stays apart; one that is no name by itself
// ("Plumbing Ltd", "Primary School") is finished by the line above, a
// person's name or ordinary words ("Martin Quarrendon", "Sunny Day"), unless
// that line marks the letter ("Private & Confidential").
std::string join_name_lines(std::string_view text);

// Whether `line` heads a letter above `below`, a whole name (one that ends
// with a legal form or an institution's word): "Private & Confidential",
// "Accounts Receivable", "Open Evening", "Mr J Hale" over "Orvane Ltd".
bool heads_the_name_below(std::string_view line, std::string_view below);

// Whether the line of `text` holding the byte at `at` is no name by itself
// and stays apart from the line above because that one marks the letter
// ("Private & Confidential" over "Plumbing Ltd" or "Primary School"): no
// sender, company or institution is read from such a line alone.
bool names_nothing_alone(std::string_view text, size_t at);

// How a reader found the words it hands to sender_name.
enum class NameEnd : uint8_t {
    Found,  // they end where the name ends: before its legal form, or with its institution word
    Open,   // they start a heading line and run on past the name
};

// Words in which a reader looks for the sender's name.
struct HeadingRun {
    std::string_view text;  // what the words were read from: what stands before them tells a date or a copy
    std::string_view run;   // a piece of `text`
    NameEnd end = NameEnd::Found;
    // The reader's own words that begin no name (given lower-cased), dropped
    // from the start while more than `keep` words remain.
    bool (*stop_word)(std::string_view lower) = nullptr;
    size_t keep = 1;
};

// The sender's name in a heading, as written: a piece of `run`, empty when
// none is left. Every reader of a sender's or organisation's name from a
// document's head asks here, so that each gives the same name:
// - a kind of document is no part of it: one before the name is dropped, and
//   the name ends before one that follows (Open) or begins after the last one
//   (Found): "PAYSLIP Ardent Loom", "Statement Eastmere Bank";
// - a date before it is dropped with its month and day words ("15 Oct",
//   "Monday 3 March 2026"); a month or day word that belongs to no date is
//   part of the name ("March Networks");
// - written twice, it is read once: the short name on one line and the full
//   name on the next, or the same name again, leave only the second copy
//   ("Eastmere Bank Eastmere Bank plc" gives "Eastmere Bank plc");
// - "&" joins it; read Open, it ends with its legal form;
// - an identity document's field label ends it, and one at its start leaves
//   none: "Surname OSTERBY" names the holder, not a sender.
std::string_view sender_name(const HeadingRun& heading);

// Whether two name keys are one business written longer or shorter: either
// contains the other ("acme" and "acmelabs"). The user's own business is
// never reported as the other party of an invoice.
bool keys_overlap(std::string_view key, std::string_view own_key);

// One word of a name written in capitals, in title case: a word of 2 or 3
// characters is kept as an acronym ("IBM") unless it is THE, AND, OF or FOR.
std::string title_case_word(std::string_view word);

}  // namespace vantoli
