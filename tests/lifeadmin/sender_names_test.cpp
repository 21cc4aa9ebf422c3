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
#include "entities/entity_candidates.h"
#include "entities/entity_extractor.h"
#include "extract/text_decoding.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/deadlines.h"
#include "understand/name_tokens.h"
#include "understand/party_names.h"
#include "understand/plan_names.h"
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
    {"Corran & Daughters", "Corran & Daughters Friendly Society", "Corran & Daughters Friendly Society",
     EntityKind::Organization},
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
    // Words that also label a field ("Mobile:", "House", "Place", "Code") when they end or stand inside a name.
    {"Corvid Mobile", "Corvid Mobile Ltd", "Corvid Mobile", EntityKind::Company},
    {"Cedar House", "Cedar House Publishing Ltd", "Cedar House Publishing", EntityKind::Company},
    {"Wrenmoor Place", "Wrenmoor Place Bakery Ltd", "Wrenmoor Place Bakery", EntityKind::Company},
    {"Brackenfold Code", "Brackenfold Code Ltd", "Brackenfold Code", EntityKind::Company},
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

// Letterheads whose first line is the sender's name and whose next line is
// something else (an address, a label, a tagline) or the rest of the name.
struct Sender {
    std::string_view written;  // as the letterhead writes it
    std::string_view name;     // what every reader gives
    // The letterhead's two lines when the name runs over them; empty when it never does.
    std::string_view first_line, second_line;
    bool read_by_its_form;  // an organisation's suffix or institution word shows it whatever the file is called
    EntityKind kind;
};

const Sender SENDERS[] = {
    {"Amberlee Electronics", "Amberlee Electronics", "", "", false, EntityKind::Company},
    {"Quillon & Tallow", "Quillon & Tallow", "Quillon", "& Tallow", false, EntityKind::Company},
    {"Harlow and Finch", "Harlow and Finch", "Harlow", "and Finch", false, EntityKind::Company},
    {"Brackwater Supplies Ltd", "Brackwater Supplies", "Brackwater Supplies", "Ltd", true, EntityKind::Company},
    {"Ostrava Freight plc", "Ostrava Freight", "Ostrava Freight", "plc", false, EntityKind::Company},
    {"Kellermann Werkzeug GmbH", "Kellermann Werkzeug", "Kellermann Werkzeug", "GmbH", false, EntityKind::Company},
    {"Pinecrest Outfitters LLC", "Pinecrest Outfitters", "Pinecrest Outfitters", "LLC", true, EntityKind::Company},
    {"Marrick Joinery & Sons", "Marrick Joinery & Sons", "Marrick Joinery", "& Sons", false, EntityKind::Company},
    {"CORDELL & FAIRWEATHER", "Cordell & Fairweather", "CORDELL &", "FAIRWEATHER", false, EntityKind::Company},
    {"Trevanna", "Trevanna", "", "", false, EntityKind::Company},
    {"Ashcombe Valley Dairy", "Ashcombe Valley Dairy", "", "", false, EntityKind::Company},
    {"Larkspur Print Studio", "Larkspur Print Studio", "", "", true, EntityKind::Company},
    {"Wrenfield Analytics Ltd", "Wrenfield Analytics", "Wrenfield Analytics", "Limited", true, EntityKind::Company},
    {"Hollinbrook Bank", "Hollinbrook Bank", "", "", true, EntityKind::Bank},
    {"Tarnby Energy", "Tarnby Energy", "", "", false, EntityKind::Company},
    {"BRIXHAM MARINE SUPPLIES LTD", "Brixham Marine Supplies", "", "", false, EntityKind::Company},
};

struct Letterhead {
    std::string_view name;
    // The lines under the name; empty for a name that runs over two lines.
    std::vector<std::string_view> next;
};

const Letterhead LETTERHEADS[] = {
    {"the name alone", {}},
    {"a line starting with a number", {"14 Quarry Lane, Thornbury TB4 2QL"}},
    {"an order number", {"Order 55821"}},
    {"an invoice label", {"Invoice INV-2041"}},
    {"a statement's title", {"Current Account Statement"}},
    {"a kind of cover", {"Home Insurance Policy Schedule"}},
    {"a tagline", {"Gifts and homeware for every season"}},
    {"a tagline in one word", {"Footwear"}},
    {"a tagline of plants", {"Plants, seeds and garden tools"}},
    {"an office's work", {"Self Assessment"}},
    {"the name over two lines", {}},
};

// How the files are called.
enum class FileNaming { FullName, FirstWord, Nothing };

std::string letter(const Sender& sender, const Letterhead& head, int number) {
    std::string out;
    if (head.name == std::string_view("the name over two lines")) {
        out = std::string(sender.first_line) + "\n" + std::string(sender.second_line) + "\n";
    } else {
        out = std::string(sender.written) + "\n";
        for (std::string_view line : head.next) out += std::string(line) + "\n";
    }
    return out + "Dear customer,\nThank you for your order.\nReference " + std::to_string(1040 + number) +
           "\nDate 12/03/2026\nTotal 120.00\n";
}

std::string file_name(const Sender& sender, FileNaming naming, int number) {
    const std::string n = std::to_string(1040 + number);
    switch (naming) {
        case FileNaming::FullName:
            return std::string(sender.written) + " - " + n + ".pdf";
        case FileNaming::FirstWord: {
            std::string first = to_lower(whitespace_words(sender.written).front());
            return first + "_" + n + ".pdf";
        }
        case FileNaming::Nothing:
            break;
    }
    return "scan_" + n + ".pdf";
}

// A name ends where its line ends: the next line joins it only when it
// completes it ("& Sons", "Ltd"), never because it comes next. And the whole
// name a letterhead writes wins over a shorter form of it in the files'
// names: the sender, the suggestion and the folder are the name, never cut
// short and never run on.
TEST(SenderNames, ANameEndsWhereItsLineEndsAndTheWholeNameWins) {
    const fs::path documents = "/h/Documents";
    for (const Sender& sender : SENDERS) {
        const std::string key = name_key(sender.name);
        const std::string first_word(whitespace_words(sender.written).front());
        for (const Letterhead& head : LETTERHEADS) {
            const bool split = head.name == std::string_view("the name over two lines");
            if (split && sender.first_line.empty()) continue;
            for (FileNaming naming : {FileNaming::FullName, FileNaming::FirstWord, FileNaming::Nothing}) {
                std::vector<FileText> files;
                for (int i = 0; i < 3; ++i)
                    files.push_back(
                        {"/h/Downloads/" + file_name(sender, naming, i), stored_text(letter(sender, head, i)), false});
                SCOPED_TRACE(std::string(sender.written) + " / " + std::string(head.name) + " / " + files[0].path);

                // The sender Bills, the tax pack and its index show.
                EXPECT_EQ(document_sender(*files[0].text, std::nullopt), std::optional<std::string>(sender.name));

                // The suggestion: the name, when the files show it at all, and
                // never a shorter or longer form of it.
                const bool named_file =
                    naming != FileNaming::Nothing && first_word.size() >= 5 && !is_common_word(first_word) && !split;
                std::optional<EntitySuggestion> found;
                std::string names;
                for (EntitySuggestion& suggestion : extract_entities(files, {}, {}, known_vendor_keys(), {})) {
                    names += "[" + suggestion.name + "]";
                    const std::string other = name_key(suggestion.name);
                    if (other == key)
                        found = std::move(suggestion);
                    else
                        EXPECT_FALSE(other.starts_with(key) || key.starts_with(other)) << names;
                }
                if (sender.read_by_its_form || named_file) {
                    ASSERT_TRUE(found) << names;
                }
                if (!found) continue;
                EXPECT_EQ(found->name, sender.name);
                if (sender.read_by_its_form) EXPECT_EQ(found->kind, sender.kind);
                const auto kind = institution_kind(found->kind);
                ASSERT_TRUE(kind);
                const fs::path folder = institution_folder(*kind, found->name, documents / "Clients", documents);
                EXPECT_EQ(folder.filename(), fs::path(sender.name));
            }
        }
    }
}

// A name stacked over two lines on a letterhead, the second line finishing
// it: a legal form after a word of the name, a firm's word, an institution's
// word.
struct Stacked {
    std::string_view first_line, second_line;
    std::string_view name;  // what Bills and the tax pack show
    // The kind its form shows, for a name the company finder reads by its
    // form; nullopt for a form it does not know (GmbH, plc, Practice, Surgery).
    std::optional<EntityKind> kind;
};

const Stacked STACKED[] = {
    {"Brightwater", "Energy Ltd", "Brightwater Energy", EntityKind::Company},
    {"Kestrel Telecom", "Services Ltd", "Kestrel Telecom Services", EntityKind::Company},
    {"Orrinford", "Logistics Limited", "Orrinford Logistics", EntityKind::Company},
    {"Tamsworth & Vale", "Surveyors LLP", "Tamsworth & Vale Surveyors", EntityKind::Company},
    {"Halvard", "Maschinenbau GmbH", "Halvard Maschinenbau", std::nullopt},
    {"Corrie Bay", "Holdings plc", "Corrie Bay Holdings", std::nullopt},
    {"Quenby Software", "Solutions", "Quenby Software Solutions", EntityKind::Company},
    {"Ashford Primary", "School", "Ashford Primary School", EntityKind::School},
    {"Wexley Sixth Form", "College", "Wexley Sixth Form College", EntityKind::School},
    {"Penmor Eye", "Clinic", "Penmor Eye Clinic", EntityKind::Hospital},
    {"Kestrel Bay", "Dental Clinic", "Kestrel Bay Dental Clinic", EntityKind::Hospital},
    {"Elm Park", "Veterinary Hospital", "Elm Park Veterinary Hospital", EntityKind::Hospital},
    {"Saltmarsh Community", "Trust", "Saltmarsh Community Trust", EntityKind::Organization},
    {"Dunmore Medical", "Practice", "Dunmore Medical Practice", std::nullopt},
    {"Fernhill", "Surgery", "Fernhill Surgery", std::nullopt},
};

// The lines of a document under its letterhead.
struct Under {
    std::string_view name;
    std::vector<std::string_view> above, below;
};

const Under UNDER[] = {
    {"a letter",
     {},
     {"21 Chapel Street, Kestrel Bay KB2 8LE", "6 May 2025", "Dear Parent or Carer,",
      "Please return the slip to the office by Friday.", "Yours sincerely,"}},
    {"a bill",
     {},
     {"PO Box 220, Penmor PM9 1ZZ", "Account number: 55102", "Bill date: 02/03/2025",
      "Amount due: EUR 64.20 by 20/03/2025"}},
    {"a tagline under it",
     {},
     {"Serving the south coast since 1982", "4 Mill Lane, Penmor", "Invoice 5521", "Total 120.00"}},
    {"a title above it", {"TAX INVOICE"}, {"4 Mill Lane, Penmor", "Invoice no. 7781", "Total 310.00"}},
};

// The whole name is the sender, the suggestion and the institution the
// background pass adopts; neither line alone is ever a name.
TEST(SenderNames, ANameStackedOverTwoLinesIsReadWhole) {
    for (const Stacked& stacked : STACKED) {
        const std::string key = name_key(stacked.name);
        // A text stored on one line, as before lines were kept, shows where
        // the name ends only by a legal form.
        const bool legal_form = is_legal_form_word(whitespace_words(stacked.second_line).back());
        for (const Under& under : UNDER) {
            for (bool lines_kept : {true, false}) {
                if (!lines_kept && !legal_form) continue;
                std::string raw;
                for (std::string_view line : under.above) raw += std::string(line) + "\n";
                raw += std::string(stacked.first_line) + "\n" + std::string(stacked.second_line) + "\n";
                for (std::string_view line : under.below) raw += std::string(line) + "\n";
                const std::string text = lines_kept ? stored_text(raw) : one_line(stored_text(raw));
                SCOPED_TRACE(std::string(stacked.name) + " / " + std::string(under.name) +
                             (lines_kept ? "" : " / on one line"));

                EXPECT_EQ(document_sender(text, std::nullopt), std::optional<std::string>(stacked.name));

                std::vector<FileText> files;
                for (int i = 0; i < 3; ++i)
                    files.push_back({"/h/Downloads/scan_" + std::to_string(i) + ".pdf", text, false});
                std::optional<EntitySuggestion> found;
                std::string names;
                for (EntitySuggestion& suggestion : extract_entities(files, {}, {}, known_vendor_keys(), {})) {
                    names += "[" + suggestion.name + "]";
                    const std::string other = name_key(suggestion.name);
                    if (other == key)
                        found = std::move(suggestion);
                    else
                        EXPECT_EQ(key.find(other), std::string::npos) << names;
                }
                if (!stacked.kind) continue;
                EXPECT_TRUE(found) << names;
                if (!found) continue;
                EXPECT_EQ(found->name, stacked.name);
                EXPECT_EQ(found->kind, *stacked.kind);
                EXPECT_TRUE(found->auto_add);
            }
        }
    }
}

// What a letter writes above its sender's name (a marking, a unit of the
// sender, an event, a person) is no part of it: the sender, the suggestion
// and the institution adopted are the name under it alone, whose own word is
// a name by itself.
TEST(SenderNames, WhatHeadsALetterIsNoPartOfTheNameUnderIt) {
    const std::string_view heads[] = {
        "Private & Confidential", "STRICTLY PRIVATE",  "Urgent",        "Accounts Receivable",
        "Credit Control",         "Admissions Office", "Open Evening",  "Harvest Fair",
        "Imogen Sefton",          "Mr J Hale",         "Dr. Priya Nand"};
    const Stacked senders[] = {
        {"", "Orvane Ltd", "Orvane", EntityKind::Company},
        {"", "Askerby Limited", "Askerby", EntityKind::Company},
        {"", "Brackenholt School", "Brackenholt School", EntityKind::School},
        {"", "Tolvenna Dental Clinic", "Tolvenna Dental Clinic", EntityKind::Hospital},
        {"", "Merrowdene Trust", "Merrowdene Trust", EntityKind::Organization},
    };
    for (const Stacked& sender : senders) {
        const std::string key = name_key(sender.name);
        for (std::string_view head : heads) {
            for (const Under& under : UNDER) {
                std::string raw;
                for (std::string_view line : under.above) raw += std::string(line) + "\n";
                raw += std::string(head) + "\n" + std::string(sender.second_line) + "\n";
                for (std::string_view line : under.below) raw += std::string(line) + "\n";
                const std::string text = stored_text(raw);
                SCOPED_TRACE(std::string(head) + " / " + std::string(sender.second_line) + " / " +
                             std::string(under.name));

                EXPECT_EQ(document_sender(text, std::nullopt), std::optional<std::string>(sender.name));

                std::vector<FileText> files;
                for (int i = 0; i < 4; ++i)
                    files.push_back({"/h/Downloads/letter_" + std::to_string(i) + ".pdf", text, false});
                std::optional<EntitySuggestion> found;
                std::string names;
                for (EntitySuggestion& suggestion : extract_entities(files, {}, {}, known_vendor_keys(), {})) {
                    names += "[" + suggestion.name + "]";
                    const std::string other = name_key(suggestion.name);
                    // Nothing is read across the two lines.
                    if (other == key)
                        found = std::move(suggestion);
                    else
                        EXPECT_EQ(other.find(key), std::string::npos) << names;
                }
                ASSERT_TRUE(found) << names;
                EXPECT_EQ(found->name, sender.name);
                EXPECT_EQ(found->kind, *sender.kind);
                EXPECT_TRUE(found->auto_add);
            }
        }
    }
}

// Whether a field's line is written in sentence case ("Pay period", "Gross
// pay 2,100.00"): its second word in small letters.
bool starts_lower_case_label(std::string_view line) {
    const std::vector<std::string_view> words = whitespace_words(line);
    return words.size() >= 2 && std::islower(static_cast<unsigned char>(words[1].front()));
}

// A payslip's or statement's fields under its title, in the ways documents
// write them: a field's label is never its sender, whether the sender stands
// only in a footer sentence or nowhere; a sender at the head stays the sender.
TEST(SenderNames, AFieldsLabelIsNeverTheSender) {
    const std::string_view titles[] = {"Payslip", "PAY ADVICE", "Salary statement", "Account statement", ""};
    const std::vector<std::vector<std::string_view>> fields = {
        {"Pay period 01/06/2025 - 30/06/2025", "Pay date 30/06/2025"},
        {"Pay date: 30/06/2025", "Pay period: June 2025"},
        {"Pay Period: June 2025", "Pay Date: 30/06/2025"},
        {"PAY PERIOD 06/2025", "PAY DATE 30/06/2025"},
        {"Pay Date 30.06.2025", "Tax code 1257L"},
        {"Pay period | Pay date", "01/06/2025 - 30/06/2025 | 30/06/2025"},
        {"Payment date 30 June 2025", "Reference PAY-0625"},
        {"Period ending 30/06/2025", "Employee no. 4471"},
        {"Gross pay 2,100.00", "Net pay 1,790.00"},
        {"Payment due date: 20/07/2025", "Amount due 64.20"},
        {"Billing period 1 June 2025 to 30 June 2025", "Account number 4402 1187"},
        {"Statement date 30/06/2025", "Sort code 20-45-77"},
    };
    const std::string_view rest[] = {"Employee: Mara Lindgren", "Basic pay 2,400.00", "Income tax 312.40",
                                     "Net pay 1,790.00"};
    struct Employer {
        std::string_view head;    // the lines above the title; empty when none heads it
        std::string_view footer;  // a sentence at its foot
        std::optional<std::string> sender;
        // Read as a document of no known kind, whose issuer is the first name
        // with a legal form anywhere in it, not only at its head.
        std::optional<std::string> issuer;
    };
    const Employer employers[] = {
        {"", "Corbel Engineering GmbH is registered in Zellburg.", std::nullopt, "Corbel Engineering"},
        {"", "Thank you for your service.", std::nullopt, std::nullopt},
        {"", "", std::nullopt, std::nullopt},
        {"Corbel Engineering GmbH\nIndustriestrasse 12, 8000 Zellburg", "", "Corbel Engineering", "Corbel Engineering"},
        {"Tarnby Energy", "", "Tarnby Energy", "Tarnby Energy"},
        {"Trevanna", "", "Trevanna", "Trevanna"},
    };
    for (const Employer& employer : employers) {
        for (std::string_view title : titles) {
            for (const std::vector<std::string_view>& lines : fields) {
                std::string raw = employer.head.empty() ? "" : std::string(employer.head) + "\n";
                if (!title.empty()) raw += std::string(title) + "\n";
                for (std::string_view line : lines) raw += std::string(line) + "\n";
                for (std::string_view line : rest) raw += std::string(line) + "\n";
                if (!employer.footer.empty()) raw += std::string(employer.footer) + "\n";
                for (bool lines_kept : {true, false}) {
                    const std::string text = lines_kept ? stored_text(raw) : one_line(stored_text(raw));
                    SCOPED_TRACE(text);
                    // On one line, as texts were stored before lines were kept, a
                    // name without a legal form runs on into a label in capitals
                    // written right after it ("Tarnby Energy Pay Date"): a word
                    // in capitals may end a name.
                    const bool runs_on =
                        !lines_kept && title.empty() && employer.sender && !starts_lower_case_label(lines.front());
                    for (Category category : {Category::Payslip, Category::Statement}) {
                        const std::optional<std::string> sender = document_sender(text, category);
                        if (runs_on && sender)
                            EXPECT_TRUE(sender->starts_with(*employer.sender)) << *sender;
                        else
                            EXPECT_EQ(sender, employer.sender);
                    }
                    const std::optional<std::string> issuer = document_sender(text, std::nullopt);
                    if (runs_on && issuer)
                        EXPECT_TRUE(issuer->starts_with(*employer.issuer)) << *issuer;
                    else
                        EXPECT_EQ(issuer, employer.issuer);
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
