// One sender, one name, in every reader: the company the extractor finds, its
// folder, the sender a Bills row and the tax pack show, and the Bills title,
// over invented organisations written in the letterhead layouts documents
// use. Texts are read as the document reader stores them, a line break where
// a line ends, and as texts stored before lines were kept, on one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "entities/entity_extractor.h"
#include "extract/text_decoding.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/deadlines.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

struct Organisation {
    std::string_view short_name;  // as a letterhead's first line gives it
    std::string_view full_name;   // with its legal form, as the next line or a footer gives it
    std::string_view name;        // what every reader gives: the company, its folder and the sender (legal forms go)
    EntityKind kind;
};

// With "&", with a month or day word, with a legal suffix, with an
// institution word; none of them written in any document the program knows.
const Organisation ORGANISATIONS[] = {
    {"Harrow & Finch", "Harrow & Finch Architects LLP", "Harrow & Finch Architects", EntityKind::Company},
    {"Quill & Tallow", "Quill & Tallow Ltd", "Quill & Tallow", EntityKind::Company},
    {"Ledgerwick & Vane", "Ledgerwick & Vane Software Ltd", "Ledgerwick & Vane Software", EntityKind::Company},
    {"Corran & Daughters", "Corran & Daughters Friendly Society", "Corran & Daughters Friendly Society", EntityKind::Organization},
    {"April Orchard", "April Orchard Farms Ltd", "April Orchard Farms", EntityKind::Company},
    {"Friday Harbour", "Friday Harbour Foods Ltd", "Friday Harbour Foods", EntityKind::Company},
    {"October Fern", "October Fern Labs Ltd", "October Fern Labs", EntityKind::Company},
    {"Wednesday Wireworks", "Wednesday Wireworks Ltd", "Wednesday Wireworks", EntityKind::Company},
    {"Sat Kiln Pottery", "Sat Kiln Pottery Ltd", "Sat Kiln Pottery", EntityKind::Company},
    {"August Quayle", "August Quayle Bank", "August Quayle Bank", EntityKind::Bank},
    {"Velbrook Analytics", "Velbrook Analytics Ltd", "Velbrook Analytics", EntityKind::Company},
    {"Orrin Kestle", "Orrin Kestle Studios GmbH", "Orrin Kestle Studios", EntityKind::Company},
    {"Tarnwick Holdings", "Tarnwick Holdings Inc", "Tarnwick Holdings", EntityKind::Company},
    {"Quenby Freight", "Quenby Freight LLC", "Quenby Freight", EntityKind::Company},
    {"Wexcombe Bank", "Wexcombe Bank", "Wexcombe Bank", EntityKind::Bank},
    {"Sorrelvale", "Sorrelvale Mutual Bank", "Sorrelvale Mutual Bank", EntityKind::Bank},
    {"Larchmont Dental", "Larchmont Dental Clinic", "Larchmont Dental Clinic", EntityKind::Hospital},
    {"Ferncastle", "Ferncastle Veterinary Hospital", "Ferncastle Veterinary Hospital", EntityKind::Hospital},
    {"Ashgrove", "Ashgrove Music Academy", "Ashgrove Music Academy", EntityKind::School},
    {"Pellworth Logistics", "Pellworth Logistics Ltd", "Pellworth Logistics", EntityKind::Company},
    {"Brisk Otter", "Brisk Otter Technologies Ltd", "Brisk Otter Technologies", EntityKind::Company},
    {"Juniper & Sage", "Juniper & Sage Florists Ltd", "Juniper & Sage Florists", EntityKind::Company},
    {"Fenwick & Moss", "Fenwick & Moss Hospital", "Fenwick & Moss Hospital", EntityKind::Hospital},
    {"Tern & Tide", "Tern & Tide Sailing Academy", "Tern & Tide Sailing Academy", EntityKind::School},
    {"May Blossom", "May Blossom Nurseries Ltd", "May Blossom Nurseries", EntityKind::Company},
    {"Mar Vista", "Mar Vista Bakery Ltd", "Mar Vista Bakery", EntityKind::Company},
    {"Monday Moss", "Monday Moss Gardens Ltd", "Monday Moss Gardens", EntityKind::Company},
    {"Halberd Quay", "Halberd Quay Bank", "Halberd Quay Bank", EntityKind::Bank},
    {"Stonebridge", "Stonebridge Community Trust", "Stonebridge Community Trust", EntityKind::Organization},
    {"Nettlefold Trust", "Nettlefold Heritage Trust", "Nettlefold Heritage Trust", EntityKind::Organization},
};

struct Layout {
    std::string_view name;
    bool payment_list;      // a statement or payslip: read from its heading only
    bool sender_is_headed;  // the sender stands at the head, where Bills and the tax pack read it
    std::string (*render)(const Organisation&);
};

std::string text(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

const Layout LAYOUTS[] = {
    {"one line", false, true,
     [](const Organisation& o) {
         return text({o.full_name, "Invoice INV-20417", "Invoice date 09/02/2026", "Bill to: Marta Quinlan",
                      "Consulting 120.00", "Total 120.00"});
     }},
    {"short name then full name", true, true,
     [](const Organisation& o) {
         return text({o.short_name, std::string(o.full_name) + " - Current account statement",
                      "Statement period 01/01/2026 to 31/01/2026", "02/01/2026 Card payment Grocer 12.50",
                      "05/01/2026 Transfer 200.00"});
     }},
    {"kind word then name", true, true,
     [](const Organisation& o) {
         return text({"PAYSLIP", "PAYSLIP " + std::string(o.full_name), "Employee: Marta Quinlan",
                      "Pay date 28/02/2026", "Basic pay 2,400.00", "Net pay 1,950.00"});
     }},
    {"a letterhead in capitals", false, true,
     [](const Organisation& o) {
         std::string upper(o.short_name);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return text({upper, o.full_name, "TAX INVOICE", "Invoice no. 7781", "Total 310.00"});
     }},
    {"a title above the name", false, true,
     [](const Organisation& o) {
         return text({"TAX INVOICE", "ORIGINAL FOR RECIPIENT", o.full_name, "Invoice no. 7781", "Total 310.00"});
     }},
    {"name then address", false, true,
     [](const Organisation& o) {
         return text({o.short_name, std::string(o.full_name) + ", 14 Quarry Lane, Thornbury TB4 2QL", "Bill",
                      "Account number 55102", "Amount due 64.20 by 20/03/2026"});
     }},
    {"name in a footer", false, false,
     [](const Organisation& o) {
         return text({"Receipt", "Receipt no. R-5521", "Date 11/02/2026", "Consultation 80.00", "Total 80.00",
                      "Thank you.", std::string(o.full_name) + " · 14 Quarry Lane, Thornbury"});
     }},
    {"the name also in a footer", false, true,
     [](const Organisation& o) {
         return text({o.full_name, "Credit note CN-118", "Date 11/02/2026", "Refund 15.00",
                      std::string(o.full_name) + " · registered office 14 Quarry Lane"});
     }},
    {"a date line before the name", false, true,
     [](const Organisation& o) {
         return text({"14 Oct 2025", o.full_name, "Remittance advice", "Paid 45.00 to Marta Quinlan"});
     }},
    {"a weekday's date before the name", false, true,
     [](const Organisation& o) {
         return text({"Tuesday 4 Nov 2025", o.full_name, "Quote Q-77", "Total 45.00"});
     }},
};

std::string stored_text(const std::string& raw) { return finish_text(raw)->str(); }

std::optional<InstitutionKind> institution_kind(EntityKind kind) {
    switch (kind) {
        case EntityKind::Company:
            return InstitutionKind::Company;
        case EntityKind::School:
            return InstitutionKind::School;
        case EntityKind::Bank:
            return InstitutionKind::Bank;
        case EntityKind::Hospital:
            return InstitutionKind::Hospital;
        case EntityKind::Organization:
            return InstitutionKind::Organization;
        default:
            return std::nullopt;
    }
}

// The text on one line, as texts were stored before their lines were kept.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

void check_readers(const Organisation& organisation, const Layout& layout, bool lines_kept) {
    const fs::path documents = "/h/Documents";
    const std::string stored = stored_text(layout.render(organisation));
    const std::string text = lines_kept ? stored : one_line(stored);

    // The company: two such documents make it, under its name alone.
    const std::vector<FileText> files = {{"/h/Documents/d1.pdf", text, layout.payment_list},
                                         {"/h/Documents/d2.pdf", text, layout.payment_list}};
    std::vector<EntitySuggestion> found;
    for (EntitySuggestion& suggestion : extract_entities(files, {}, {}, known_vendor_keys(), {}))
        if (suggestion.kind != EntityKind::Person) found.push_back(std::move(suggestion));
    std::string names;
    for (const EntitySuggestion& suggestion : found) names += "[" + suggestion.name + "]";
    ASSERT_EQ(found.size(), 1u) << names;
    EXPECT_EQ(found[0].name, organisation.name);
    EXPECT_EQ(found[0].kind, organisation.kind);
    // Its folder is named by it and nothing else.
    const auto kind = institution_kind(found[0].kind);
    ASSERT_TRUE(kind);
    const fs::path folder = institution_folder(*kind, found[0].name, documents / "Clients", documents);
    EXPECT_EQ(folder.filename(), fs::path(organisation.name));

    // The sender of a Bills row and of the tax pack's index, and the Bills
    // title; a statement's or payslip's from its heading. A name only in a
    // footer may give none, never another.
    const std::optional<std::string> sender =
        document_sender(text, layout.payment_list ? std::optional(Category::Statement) : std::nullopt);
    if (!layout.sender_is_headed && !sender) return;
    EXPECT_EQ(sender, std::optional<std::string>(organisation.name));
    Deadline bill;
    bill.kind = DeadlineKind::Due;
    bill.what = "Bill";
    bill.party = sender;
    EXPECT_EQ(deadline_label(bill), "Bill from " + std::string(organisation.name));
}

// Identity documents in the layouts they come in: a field's label and the
// holder's data after it name no sender and no company, whichever field
// comes first, with labels in one or two languages, numbered, or with a
// colon, the machine-readable zone before or after.
TEST(SenderNames, AnIdentityDocumentsFieldsNameNoParty) {
    struct Holder {
        std::string_view surname, given, nationality;
    };
    const Holder holders[] = {{"OSTERBY", "ANNA MARIA", "UTOPIAN"},
                              {"Vanterpool", "Kestrel", "Nordish"},
                              {"DE WINTER", "JOOST", "ZENITHIAN"}};
    const std::string_view titles[] = {"PASSPORT",         "PASSPORT / PASSEPORT", "IDENTITY CARD",
                                       "Residence permit", "DRIVING LICENCE",      ""};
    struct Labels {
        std::string_view name, surname, given, nationality, birth;
    };
    const Labels styles[] = {{"plain", "Surname", "Given names", "Nationality", "Date of birth"},
                             {"colon", "Surname:", "Given names:", "Nationality:", "Date of birth:"},
                             {"two languages", "Surname / Nom", "Given names / Prénoms", "Nationality / Nationalité",
                              "Date of birth / Date de naissance"},
                             {"one word", "Surname/Nom", "Forenames", "Citizenship", "DOB"},
                             {"numbered", "1. Surname", "2. First names", "Nationality", "3. Date of birth"}};
    for (const Holder& holder : holders) {
        const std::string mrz = "P<UTO" + std::string(holder.surname) + "<<" + std::string(holder.given) + "<<<<<<";
        for (std::string_view title : titles) {
            for (const Labels& labels : styles) {
                const auto field = [&](std::string_view label, std::string_view value) {
                    return std::string(label) + " " + std::string(value);
                };
                const std::vector<std::vector<std::string>> orders = {
                    {field(labels.surname, holder.surname), field(labels.given, holder.given),
                     field(labels.nationality, holder.nationality), field(labels.birth, "12 AUG 1974"),
                     "Passport No. L898902C3", mrz},
                    {field(labels.given, holder.given), field(labels.surname, holder.surname),
                     field(labels.birth, "12 AUG 1974"), "Date of expiry 15 APR 2031"},
                    {field(labels.nationality, holder.nationality), field(labels.surname, holder.surname),
                     field(labels.given, holder.given)},
                    {mrz, field(labels.surname, holder.surname), field(labels.given, holder.given)},
                    // A label on its line, the value on the next.
                    {std::string(labels.surname), std::string(holder.surname), std::string(labels.given),
                     std::string(holder.given)},
                };
                for (size_t order = 0; order < orders.size(); ++order) {
                    std::string raw = title.empty() ? "" : std::string(title) + "\n";
                    for (const std::string& line : orders[order]) raw += line + "\n";
                    const std::string text = stored_text(raw);
                    SCOPED_TRACE(raw);
                    const auto sender = document_sender(text, std::nullopt);
                    if (sender) {
                        const std::string lower = to_lower(*sender);
                        for (std::string_view word : {"surname", "given", "first", "forename", "nationality",
                                                      "citizenship", "birth", "dob", "nom", "<"})
                            EXPECT_EQ(lower.find(word), std::string::npos) << *sender;
                        for (std::string_view part : {holder.surname, holder.nationality})
                            EXPECT_EQ(lower.find(to_lower(part)), std::string::npos) << *sender;
                    }
                    const std::vector<FileText> files = {{"/h/Documents/id1.pdf", text, false},
                                                         {"/h/Documents/id2.pdf", text, false}};
                    for (const EntitySuggestion& suggestion : extract_entities(files, {}, {}, known_vendor_keys(), {}))
                        for (std::string_view word : {"surname", "given", "nationality", "forename", "citizenship"})
                            EXPECT_EQ(to_lower(suggestion.name).find(word), std::string::npos) << suggestion.name;
                }
            }
        }
    }
}

TEST(SenderNames, EveryReaderCarriesTheNameOnce) {
    for (const Organisation& organisation : ORGANISATIONS) {
        for (const Layout& layout : LAYOUTS) {
            SCOPED_TRACE(std::string(organisation.full_name) + " / " + std::string(layout.name));
            check_readers(organisation, layout, true);
            check_readers(organisation, layout, false);
        }
    }
}

}  // namespace
}  // namespace vantoli
