// Whom a document is addressed to, over a generated table: names of several
// shapes, each in every way a document addresses its reader, read from the
// text as a reader stores it (its lines), as recognition keeps it, and with
// its lines run together (as a store written before lines were kept holds
// it); and the labels, greetings and letterheads that address no one.
#include "entities/addressees.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "entities/entity_candidates.h"
#include "extract/text_decoding.h"

namespace vantoli {
namespace {

struct Name {
    std::string given, family;
    std::string full() const { return given + " " + family; }
};

const Name NAMES[] = {{"Tomas", "Ellery"},       {"Ingrid", "Vasquez-Holm"}, {"Kwabena", "Osei"},
                      {"Jürgen", "Bäumler"},     {"Saoirse", "O'Malley"},    {"Lindiwe", "Quillfeather"},
                      {"Marisol", "Etxeberria"}, {"Yusuf", "Karadeniz"}};

std::string upper(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

struct AddressLayout {
    const char* name;
    std::string (*render)(const Name&);
    // The name read: the full name, unless said.
    std::string (*read)(const Name&) = [](const Name& n) { return n.full(); };
};

const AddressLayout ADDRESSED[] = {
    {"Name:", [](const Name& n) { return "Brightwater Energy\n12 Harbour Street\nName: " + n.full() + "\nAccount 5"; }},
    {"Customer: with a field beside it",
     [](const Name& n) { return "Kestrel Telecom\nCustomer: " + n.full() + "   Customer number: 88231\nYour plan"; }},
    {"Employee:",
     [](const Name& n) { return "PAYSLIP\nEmployee: " + n.full() + "\nEmployee ID: 4471\nNet pay 2,250"; }},
    {"Employee Name:",
     [](const Name& n) { return "Salary slip\nEmployee Name: " + n.full() + "\nDesignation: Analyst"; }},
    {"Name of the Employee:", [](const Name& n) { return "Name of the Employee: " + n.full() + " Month: March"; }},
    {"Account holder:", [](const Name& n) { return "Harbour Mutual\nAccount holder: " + n.full() + "\nSort code 12"; }},
    {"Dear",
     [](const Name& n) { return "Pinewood Dental\n3 May 2024\nDear " + n.full() + ",\nYour check-up is due."; }},
    {"Dear Mr", [](const Name& n) { return "Northgate\nDear Mr " + n.full() + "\nWe write about your account."; }},
    {"Mitarbeiter:",
     [](const Name& n) { return "Entgeltabrechnung\nMitarbeiter: " + n.full() + "\nPersonalnummer: 4"; }},
    {"Kunde:", [](const Name& n) { return "Stadtwerke Oberau\nKunde: " + n.full() + "\nKundennummer 88231"; }},
    {"Herrn, the name below it",
     [](const Name& n) { return "Stadtwerke Oberau · Weg 1 · 10115 Berlin\nHerrn\n" + n.full() + "\nHauptstraße 12"; }},
    {"To:",
     [](const Name& n) { return "From: Silverline <info@silverline.example>\nTo: " + n.full() + " <me@x.example>"; }},
    {"a label alone on its line", [](const Name& n) { return "Passenger\nName:\n" + n.full() + "\nSeat 14C"; }},
    {"in capitals",
     [](const Name& n) { return "CERTIFICATE\nNAME: " + upper(n.full()) + "\nDATE OF ISSUE 3 MAY 2024"; },
     // Read back as a capital and small letters: "O'MALLEY" as "O'malley".
     [](const Name& n) { return capitalize_word(to_lower(n.given)) + " " + capitalize_word(to_lower(n.family)); }},
    {"in capitals, with a title",
     [](const Name& n) { return "POLICY SCHEDULE\nPOLICYHOLDER: MR " + upper(n.full()) + "\nPOLICY NO 1121"; },
     [](const Name& n) { return capitalize_word(to_lower(n.given)) + " " + capitalize_word(to_lower(n.family)); }},
    {"surname first", [](const Name& n) { return "Policy schedule\nPolicyholder: " + n.family + ", " + n.given; },
     [](const Name& n) { return n.family + " " + n.given; }},
    {"above the address, under the sender's",
     [](const Name& n) {
         return "Brightwater Energy\n12 Harbour Street\nLeeds LS1 4AB\n" + n.full() + "\n4 Elm Road\nYork YO1 7HH";
     }},
    {"above the address, with a flat",
     [](const Name& n) { return "Harbour Mutual\nPO Box 12\nLeeds LS1 4AB\n3 May 2024\n" + n.full() + "\nFlat 2"; }},
    {"above a German address, a town before it",
     [](const Name& n) { return "Stadtwerke Oberau · Weg 1 · 10115 Berlin\n" + n.full() + "\nHauptstraße 12"; }},
};

// The text as stored, as recognised, and with its lines run together.
std::vector<std::string> stored_forms(const std::string& raw) {
    std::string one_line = raw;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    return {finish_text(raw)->str(), raw, one_line};
}

TEST(Addressees, EveryNameInEveryWayOfAddressingIsRead) {
    for (const Name& name : NAMES) {
        for (const AddressLayout& layout : ADDRESSED) {
            const std::string raw = layout.render(name) + "\nThe next payment is due on 3 June 2024.\nKind regards";
            for (const std::string& text : stored_forms(raw)) {
                SCOPED_TRACE(fmt::format("{} / {}\n{}", name.full(), layout.name, text));
                EXPECT_EQ(document_addressees(text), std::vector<std::string>{layout.read(name)});
            }
        }
    }
}

TEST(Addressees, OtherPartiesGreetingsAndLetterheadsAddressNoOne) {
    const Name& name = NAMES[0];
    const std::vector<std::string> texts = {
        "Dear Valued Customer,\nYour bill is ready.",
        "Dear Sir or Madam,\nPlease find enclosed.",
        "Sehr geehrte Damen und Herren,\nanbei Ihre Rechnung.",
        "Bank name: Harbour Bank\nBranch: Leeds",
        "Father's name: " + name.full() + "\nDate of birth: 1 May 1980",
        "Company name: " + name.full() + "\nRegistered in England",
        "Pay to: " + name.full() + "\nAmount 40.00",
        "Name: Harbour Mutual Society\nMembership 1121",
        "Name: Quillon Software Ltd\nVAT 1234",
        "Brightwater Energy\n12 Harbour Street\nLeeds LS1 4AB\nYour renewal is due on 3 May 2024.",
        "Tern & Tide Sailing Academy\nTern & Tide Sailing Academy, 14 Quarry Lane, Thornbury TB4 2QL\nBill",
        "Thank you for your order.\nKind regards,\n" + name.full(),
        "Dear " + name.given + ",\nSee you soon.",
    };
    for (const std::string& raw : texts) {
        for (const std::string& text : stored_forms(raw)) {
            SCOPED_TRACE(text);
            EXPECT_EQ(document_addressees(text), std::vector<std::string>{});
        }
    }
}

// Where a line ends tells where the name ends, and what stands on the line
// above is no part of the label.
TEST(Addressees, ALineEndsTheNameAndTheLabel) {
    const std::vector<std::string> layouts = {
        // The letterhead's institution on the next line.
        "Account statement\nName: {}\nHarbour Mutual Bank\nSort code 12-34-56",
        "Kunde: {}\nStadtwerke Oberau GmbH\nKundennummer 88231",
        // A sender whose name ends with "Bank" just above the label.
        "Harbour Savings Bank\nName: {}\nAccount 5510",
        // A line of other words after the name.
        "Dear {}\nPriority Renewal Notice\nYour policy",
        "Harbour Mutual\nPO Box 12\nLeeds LS1 4AB\nMr {}\nFlat 2, Quay House",
        // The name above an address, a line of its own under one with a date or a postcode.
        "Pinewood Dental\nSmile Centre\n3 May 2024\n{}\n4 Elm Road\nYork",
        "Ardent Loom Payroll\nUnit 4, Mill Lane\nLeeds LS1 4AB\n{}\nApartment 7\nYork",
    };
    for (const Name& name : NAMES) {
        for (const std::string& layout : layouts) {
            const std::string raw = fmt::format(fmt::runtime(layout), name.full());
            for (const std::string& text : {finish_text(raw)->str(), raw}) {
                SCOPED_TRACE(text);
                EXPECT_EQ(document_addressees(text), std::vector<std::string>{name.full()});
            }
        }
    }
    // A sender's own lines above its address name no one; nor a line that
    // holds more than a name.
    for (const std::string& text : {"Ardent Loom\n12 Harbour Street\nLeeds LS1 4AB",
                                    "Invoice to follow\n3 May 2024\nTomas Ellery Priority Plan Holder\n4 Elm Road",
                                    "Harbour Mutual\n3 May 2024\nTomas Ellery, Anna Ellery\n4 Elm Road"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(document_addressees(finish_text(text)->str()), std::vector<std::string>{});
    }
}

TEST(Addressees, ANameLabelledAndGreetedIsOnePersonTwoPeopleAreTwo) {
    EXPECT_EQ(document_addressees("Name: Tomas Ellery\nDear Mr Tomas Ellery,\nPolicyholder: ELLERY, Tomas"),
              std::vector<std::string>{"Tomas Ellery"});
    EXPECT_EQ(document_addressees("Tenant: Tomas Ellery Tenant: Anna Ellery Landlord: Harbour Homes"),
              (std::vector<std::string>{"Tomas Ellery", "Anna Ellery"}));
    EXPECT_EQ(person_key("Ellery, Tomas"), person_key("TOMAS ELLERY"));
}

}  // namespace
}  // namespace vantoli
