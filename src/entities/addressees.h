// Whom a document is addressed to, read from the top of its stored text:
// the person named after an addressee's label ("Name:", "Customer:",
// "Employee:", "Account holder:", "Mitarbeiter:", "Kunde:", "To:"), in a
// salutation ("Dear Tomas Ellery,") or after a courtesy title ("Mr Tomas
// Ellery", "Herrn Jonas Becker"); and only when it names none so, the name
// written just above an address (a house number, "Flat", a street) below
// the sender's lines. A label that names another party ("Bank name:",
// "Father's name:", "Pay to:") gives none, and neither does a name that is
// an organisation's ("Harbour Mutual Society").
//
// A stored text keeps its line breaks: a name ends with its line, a label
// alone on its line names the person on the next, and the name above an
// address is a line of its own. A text whose lines were run together (one
// line) is read by its words alone.
//
// The person most of the home's documents are addressed to is the user
// (entity_extractor.h), and no document's addressee is its sender.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantoli {

// The distinct names (two to four capitalised words) the top of the text
// addresses, in the order met. "TOMAS ELLERY" reads "Tomas Ellery"; a name
// written surname first ("Ellery, Tomas") keeps its order.
std::vector<std::string> document_addressees(std::string_view text);

// The name keys of a person's words, sorted and joined by spaces: "Tomas
// Ellery" and "Ellery, Tomas" are one person.
std::string person_key(std::string_view name);

}  // namespace vantoli
