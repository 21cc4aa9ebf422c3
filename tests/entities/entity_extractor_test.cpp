/*
 * Checks how the names found across many files are folded together, counted and cut down to
 * suggestions, and how the user is told apart from the people the files are about. Most tests
 * build a list of FileText values and pass it to extract_entities in one call; others feed an
 * EntityExtraction file by file and then ask it for the addressed user or the suggestions. Results
 * are mostly compared as ordered one-line summaries, so a change in order, count or evidence
 * wording fails too. The last large test holds an extraction that is edited in place against one
 * rebuilt from nothing.
 */
#include "entities/entity_extractor.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "entities/companies.h"

namespace vantoli {
namespace {

// A file with no text.
FileText named(std::string path) { return {std::move(path), std::nullopt}; }
// The text may be empty, which is not the same as the absent text that named() gives.
FileText with_text(std::string path, std::string text) { return {std::move(path), std::move(text)}; }

// "name files auto evidence" for each suggestion, or its absence.
std::vector<std::string> summary(const std::vector<EntitySuggestion>& suggestions) {
    std::vector<std::string> out;
    for (const EntitySuggestion& s : suggestions) {
        // Aliases and examples are not part of the line, so tests about those read the suggestion
        // itself.
        out.push_back(s.name + " " + std::to_string(s.files) + " " + std::string(entity_kind_key(s.kind)) +
                      (s.auto_add ? " auto " : " ask ") + s.evidence);
    }
    return out;
}

// The defaults describe a user with no known companies, nothing dismissed and no names of their
// own. The vendor keys are the real ones in each call, so an invented company that begins with a
// vendor's name is dropped, as the vendor prefix case below shows.
std::vector<std::string> extract(const std::vector<FileText>& files, const std::vector<Company>& companies = {},
                                 const std::set<std::string>& dismissed = {}, std::vector<std::string> own = {}) {
    return summary(extract_entities(files, companies, dismissed, known_vendor_keys(), std::move(own)));
}

struct ExtractCase {
    const char* name;
    std::vector<FileText> files;
    // Lines as summary() writes them, in the order the suggestions come. The number counts files
    // after folding, so it can be higher than the number of files that hold the name as written.
    std::vector<std::string> expected;
};

// How many files a name needs depends on the evidence. A company prominent in one text passes with
// two files, while a bare word from file names is refused with two and accepted with three. A
// person of two words passes with two personal documents, where a person of one word is refused.
TEST(EntityExtractor, RanksWhatTheFilesAreAbout) {
    std::vector<FileText> eight_documents, eight_mixed;
    for (int i = 0; i < 8; ++i) {
        eight_documents.push_back(named("/h/orvenza_" + std::to_string(i) + ".pdf"));
        // Only the first extension differs from eight_documents. That one PNG adds a second kind
        // of file, which alone turns "ask" into "auto" for the same count of eight.
        eight_mixed.push_back(named("/h/orvenza_" + std::to_string(i) + (i == 0 ? ".png" : ".pdf")));
    }
    // Folding adds up files. "ZenTrix Media" gets 3 from one text and two file names that say only
    // "zentrix". "Velatech" gets 5: three of its own, one from "velatechnologies" and one from
    // "velatechnologiesindia". A short form that fits two whole names joins neither: "Zentrix"
    // keeps its 3 files beside Media and Labs, and "Nikhil" stays apart from Verma and Menon.
    const std::vector<ExtractCase> cases{
        {"nothing stored", {}, {}},
        {"named prominently once, in two files",
         {with_text("/h/a.pdf", "Zentrix Labs\nOrder"), named("/h/zentrix_notes.txt")},
         {"Zentrix Labs 2 company auto its registered name appears in your documents"}},
        {"two file names are not enough", {named("/h/zentrix_a.pdf"), named("/h/zentrix_b.pdf")}, {}},
        {"one-word person needs three files",
         {named("/h/resume_nikhilverma.pdf"), named("/h/payslip_nikhilverma.pdf")},
         {}},
        {"two-word person needs two",
         {named("/h/resume_nikhil_verma.pdf"), named("/h/payslip_nikhil_verma.pdf")},
         {"Nikhil Verma 2 person auto their name is on 2 personal documents"}},
        {"eight documents of one kind",
         eight_documents,
         {"Orvenza 8 company ask it appears in 8 files of different kinds"}},
        {"eight files of two kinds", eight_mixed, {"Orvenza 8 company auto it appears in 8 files of different kinds"}},
        {"vendor prefixes are dropped, a vendor inside a word is not",
         {named("/h/zoominfo_1.pdf"), named("/h/zoominfo_2.pdf"), named("/h/zoominfo_3.pdf"), named("/h/olamide_1.pdf"),
          named("/h/olamide_2.pdf"), named("/h/olamide_3.pdf"), named("/h/vindola_1.pdf"), named("/h/vindola_2.pdf"),
          named("/h/vindola_3.pdf")},
         {"Vindola 3 company ask it appears in 3 files of different kinds"}},
        {"a shorter name folds into the whole name a document writes",
         {named("/h/zentrix_contract.pdf"), named("/h/zentrix_brief.docx"),
          with_text("/h/deal.pdf", "ZenTrix Media Inc\nInvoice 4")},
         {"ZenTrix Media 3 company auto its registered name appears in your documents"}},
        {"a shorter name that begins the whole names of two firms stays apart",
         {named("/h/zentrix_1.pdf"), named("/h/zentrix_2.pdf"), named("/h/zentrix_3.pdf"),
          with_text("/h/a.pdf", "ZenTrix Media Inc\nInvoice 4"), with_text("/h/b.pdf", "ZenTrix Media Inc\nInvoice 5"),
          with_text("/h/c.pdf", "Zentrix Labs\nInvoice 6"), with_text("/h/d.pdf", "Zentrix Labs\nInvoice 7")},
         {"ZenTrix Media 2 company auto its registered name appears in your documents",
          "Zentrix Labs 2 company auto its registered name appears in your documents",
          "Zentrix 3 company ask it appears in 3 files of different kinds"}},
        {"a word of the file names that the letterhead writes as the start of its name",
         {with_text("/h/quillon_invoice_1.pdf", "Quillon & Tallow\nInvoice 1041\nTotal 20.00"),
          with_text("/h/quillon_invoice_2.pdf", "QUILLON & TALLOW\nInvoice 1042\nTotal 30.00"),
          named("/h/quillon_invoice_3.pdf")},
         {"Quillon & Tallow 3 company ask it appears in 3 files of different kinds"}},
        {"folds chain from the longest name down",
         {named("/h/velatech_1.pdf"), named("/h/velatech_2.pdf"), named("/h/velatech_3.pdf"),
          named("/h/velatechnologies_1.pdf"), named("/h/velatechnologiesindia_1.pdf")},
         {"Velatech 5 company ask it appears in 5 files of different kinds"}},
        {"a name folds only into a shorter name it begins with",
         {named("/h/abcdefgh_1.pdf"), named("/h/abcdefgh_2.pdf"), named("/h/abcdefgh_3.pdf"), named("/h/bcdef_1.pdf"),
          named("/h/bcdef_2.pdf"), named("/h/bcdef_3.pdf"), named("/h/cdefg_1.pdf"), named("/h/cdefg_2.pdf"),
          named("/h/cdefg_3.pdf")},
         {"Abcdefgh 3 company ask it appears in 3 files of different kinds",
          "Bcdef 3 company ask it appears in 3 files of different kinds",
          "Cdefg 3 company ask it appears in 3 files of different kinds"}},
        {"a registered name is not the generic word it ends with",
         {with_text("/h/invoice-dalmoro-telecom-01.pdf", "Dalmoro Telecom Ltd\nInvoice 1"),
          with_text("/h/invoice-dalmoro-telecom-02.pdf", "Dalmoro Telecom Ltd\nInvoice 2"),
          with_text("/h/invoice-dalmoro-telecom-03.pdf", "Dalmoro Telecom Ltd\nInvoice 3")},
         {"Dalmoro Telecom 3 company auto its registered name appears in your documents",
          "Telecom 3 company ask it appears in 3 files of different kinds"}},
        {"a heading above a registered name",
         {with_text("/h/a.pdf", "TAX INVOICE\nAcme Traders Pvt Ltd\nTotal 10"),
          with_text("/h/b.pdf", "TAX INVOICE\nAcme Traders Pvt Ltd\nTotal 20")},
         {"Acme Traders 2 company auto its registered name appears in your documents"}},
        {"longer people fold into shorter ones, one-word names into their only full name",
         {with_text("/h/a.pdf", "Name: Nikhil Verma Menon"), with_text("/h/b.pdf", "Name: Nikhil Verma"),
          named("/h/resume_nikhil.pdf")},
         {"Nikhil Verma 3 person auto they're named as the person in 3 documents"}},
        {"a one-word name shared by two full names stays apart",
         {with_text("/h/a.pdf", "Name: Nikhil Verma"), with_text("/h/b.pdf", "Name: Nikhil Verma"),
          with_text("/h/c.pdf", "Name: Nikhil Menon"), with_text("/h/d.pdf", "Name: Nikhil Menon"),
          named("/h/resume_nikhil.pdf"), named("/h/cv_nikhil.pdf"), named("/h/visa_nikhil.pdf")},
         {"Nikhil Menon 2 person auto they're named as the person in 2 documents",
          "Nikhil Verma 2 person auto they're named as the person in 2 documents",
          "Nikhil 3 person ask their name is on 3 personal documents"}},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Order is checked as well, and more files do not mean a higher place: "Zentrix" with 3
        // files to ask about follows two names with 2 files each that are added by themselves.
        EXPECT_EQ(extract(c.files), c.expected);
    }
}

// In the first set 12 of 20 texts name Meera Iyer and nobody else is named, so she is taken for
// the user and left out. In the second, 26 texts name someone and she has 12 of them, less than
// half, so she is suggested like anyone else.
TEST(EntityExtractor, PeopleNamedEverywhereAreTheUser) {
    // `with_name` texts name Meera Iyer, `others` name one person each, the rest nobody.
    auto texts = [](int with_name, int others, int total) {
        std::vector<FileText> files;
        for (int i = 0; i < total; ++i) {
            std::string text;
            // The index falls into ranges: for texts(12, 14, 40), 0 to 11 name Meera Iyer, 12 to
            // 25 name others and 26 to 39 stay empty. The two letters made from i % 26 and i / 26
            // keep the others distinct without digits in a name: 12 gives "Orla Zvezdanma" and 25
            // gives "Orla Zvezdanza".
            if (i < with_name)
                text = "Name: Meera Iyer";
            else if (i < with_name + others)
                text = fmt::format("Name: Orla Zvezdan{}", std::string(1, static_cast<char>('a' + i % 26)) +
                                                               std::string(1, static_cast<char>('a' + i / 26)));
            files.push_back(with_text("/h/" + std::to_string(i) + ".pdf", text));
        }
        return files;
    };
    EXPECT_EQ(extract(texts(12, 0, 20)), std::vector<std::string>{});
    // In 12 of 40 texts, while 14 others are addressed to other people: not the user.
    EXPECT_EQ(extract(texts(12, 14, 40)),
              std::vector<std::string>{"Meera Iyer 12 person auto they're named as the person in 12 documents"});
}

// Homes of letters, payslips and forms, their texts stored with their lines
// or with them run together: the person most of them are addressed to is
// the user, however the account is named, and is never suggested; the
// people and companies they are about still are.
TEST(EntityExtractor, ThePersonMostDocumentsAreAddressedToIsTheUser) {
    // The user's name goes in at {}. Several patterns put words close behind it that could be read
    // into the name, such as "Employee ID", a mail address or "Brightwater". The one starting with
    // "Leeds" has no label at all, only the lines of a postal address.
    const std::vector<std::string> addressings = {"Name: {}",
                                                  "Customer: {}   Customer number: 88231",
                                                  "Employee: {}\nEmployee ID: 4471",
                                                  "Account holder: {}",
                                                  "Dear {},",
                                                  "Mitarbeiter: {}\nPersonalnummer: 12",
                                                  "Kunde: {}",
                                                  "To: {} <home@mail.example>",
                                                  "Leeds LS1 4AB\n{}\n4 Elm Road\nYork",
                                                  "Name: {}\nBrightwater"};
    // Each sender writes one letter per home, so none of them reaches the number of files a
    // suggestion takes.
    const std::vector<std::string> senders = {"Brightwater Energy", "Harbour Mutual",       "Kestrel Telecom",
                                              "Pinewood Dental",    "Silverline Broadband", "Northgate Council"};
    // Given and family names are kept apart because the payslip paths join them with an underscore
    // and the texts with a space. One family name has a hyphen.
    const std::vector<std::pair<std::string, std::string>> users = {
        {"Tomas", "Ellery"}, {"Ingrid", "Vasquez-Holm"}, {"Kwabena", "Osei"}, {"Marisol", "Etxeberria"}};
    // Runs on through all three loops: 10 addressings, 4 users and 2 line ends make 80 homes. Its
    // parity decides whether the account carries the user's full name.
    size_t home = 0;
    for (const std::string& addressing : addressings) {
        for (const auto& [given, family] : users) {
            for (const char* line_end : {"\n", " "}) {
                const std::string user = given + " " + family;
                SCOPED_TRACE(fmt::format("{} / {} / lines end with {:?}", addressing, user, line_end));
                std::vector<FileText> files;
                for (size_t i = 0; i < senders.size(); ++i) {
                    // The pattern is only known at run time, and fmt otherwise checks format
                    // strings while compiling, hence fmt::runtime.
                    std::string text = senders[i] + "\n12 Harbour Street\n" +
                                       fmt::format(fmt::runtime(addressing), user) + "\nYour account is up to date.";
                    // Swaps one character for one, so only the first character of line_end counts.
                    // With a space the words stay the same but nothing marks the end of a name any
                    // more.
                    std::replace(text.begin(), text.end(), '\n', *line_end);
                    files.push_back(with_text(fmt::format("/h/letter-{}.pdf", i), text));
                }
                // Payslips named for the user, and another person's papers.
                files.push_back(named(fmt::format("/h/payslip_{}_{}_march.pdf", given, family)));
                // Two personal documents are enough to suggest a person of two words, so these
                // payslips would bring the user up below if the user were not recognised.
                files.push_back(named(fmt::format("/h/payslip_{}_{}_april.pdf", given, family)));
                // The other person's name runs straight into "Skills" or "A reliable" on the same
                // line, so it has to end without a line break.
                files.push_back(with_text("/h/cv.pdf", "Curriculum vitae Name: Anselm Drewitt Skills: joinery"));
                files.push_back(with_text("/h/reference.pdf", "Reference Name: Anselm Drewitt A reliable colleague."));
                files.push_back(with_text("/h/brief.md", "Zentrix Labs Project brief"));
                files.push_back(with_text("/h/quote.md", "Zentrix Labs Quote"));

                // Separate from the extraction behind extract() below, because extract_entities
                // returns suggestions and not whom the texts address.
                EntityExtraction extraction({});
                for (const FileText& file : files) extraction.add_file(file.path, file.text);
                // Read past its end ("Tomas Ellery Brightwater") where no line ends it.
                EXPECT_TRUE(extraction.addressed_user().value_or("").starts_with(user))
                    << extraction.addressed_user().value_or("none");
                // Where the line breaks are kept the name has to match exactly; in the
                // run-together texts only its beginning is required.
                if (*line_end == '\n') EXPECT_EQ(extraction.addressed_user(), user);
                // The account, named or not, changes nothing.
                const std::vector<std::string> account = home++ % 2 ? own_names_from({"host", user}, "/home/host")
                                                                    : own_names_from({"host", ""}, "/home/host");
                // The same two lines are expected for each home. The user appears in six letters
                // and on two payslips and must still be missing, and so must the senders.
                EXPECT_EQ(extract(files, {}, {}, account),
                          (std::vector<std::string>{"Anselm Drewitt 2 person auto they're named as the person in 2 "
                                                    "documents",
                                                    "Zentrix Labs 2 company auto its registered name appears in your "
                                                    "documents"}));
            }
        }
    }
}

// The user needs at least three addressed texts and more than half of them all. Two of two is too
// few, three of six is exactly half and gives nobody, and four of seven gives Tomas Ellery.
TEST(EntityExtractor, NoOneIsTheUserWithoutAClearMajority) {
    const auto letters = [](const std::vector<std::pair<std::string, int>>& people) {
        std::vector<FileText> files;
        for (const auto& [person, count] : people)
            for (int i = 0; i < count; ++i)
                files.push_back(with_text(fmt::format("/h/{}-{}.pdf", person, i), "Letter Name: " + person));
        return files;
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::string, int>> people;
        std::optional<std::string> user;
    } cases[] = {
        {"one letter", {{"Tomas Ellery", 1}}, std::nullopt},
        {"two letters", {{"Tomas Ellery", 2}}, std::nullopt},
        {"three letters", {{"Tomas Ellery", 3}}, "Tomas Ellery"},
        {"a tie", {{"Tomas Ellery", 3}, {"Anna Ellery", 3}}, std::nullopt},
        {"half of them", {{"Tomas Ellery", 3}, {"Anna Ellery", 2}, {"Orla Brennan", 1}}, std::nullopt},
        {"most of them", {{"Tomas Ellery", 4}, {"Anna Ellery", 2}, {"Orla Brennan", 1}}, "Tomas Ellery"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files add up inside an extraction, so each case needs its own or the earlier letters
        // would shift the majority.
        EntityExtraction extraction({});
        for (const FileText& file : letters(c.people)) extraction.add_file(file.path, file.text);
        EXPECT_EQ(extraction.addressed_user(), c.user);
    }
    // Invoices address the user's clients, not the user.
    EntityExtraction invoices({});
    // One client in all five texts would pass both the count and the majority asked of letters, so
    // it is the kind of document that keeps her from being taken for the user.
    for (int i = 0; i < 5; ++i)
        invoices.add_file(fmt::format("/h/invoice-{}.pdf", i), "Tax Invoice Customer: Lena Ostrova Total 40.00");
    EXPECT_EQ(invoices.addressed_user(), std::nullopt);
}

TEST(EntityExtractor, WhatIsKnownDismissedOrTheUsersOwnIsNeverSuggested) {
    std::vector<FileText> files;
    for (const char* word : {"zentrix", "orvenza", "acmehospital", "quillon", "corvanta", "meera_iyer"}) {
        // Three files for each word is what a person of one word needs, so a word missing from the
        // result was removed by a rule and not for want of files. The "resume" in each path makes
        // these names people, which is why even Acmehospital is expected as a person.
        for (int i = 0; i < 3; ++i) files.push_back(named(fmt::format("/h/resume_{}_{}.pdf", word, i)));
    }
    Company orvenza = make_company("Orvenza", "/h/Clients/Orvenza", true);
    // Four letters are too few for a known key to remove a longer name that contains it, so
    // Acmehospital survives this company and falls only to the five letters of "Acmeh" below.
    Company acme = make_company("Acme", "/h/Clients/Acme", true);
    Company quill = make_company("Quill", "/h/Clients/Quill", true);
    quill.aliases = {"quillon"};
    // The last list holds the user's own names as own_names_from builds them, each word and the
    // joined whole, and so keeps "meera_iyer" out. The set before it holds the dismissed key.
    EXPECT_EQ(extract(files, {orvenza, acme, quill}, {"corvanta"}, {"iyer", "meera", "meeraiyer"}),
              (std::vector<std::string>{"Acmehospital 3 person ask their name is on 3 personal documents",
                                        "Zentrix 3 person ask their name is on 3 personal documents"}));
    // A known key of five letters or more inside the name removes it.
    Company acme_corp = make_company("Acmeh", "/h/Clients/Acmeh", true);
    EXPECT_EQ(extract(files, {orvenza, acme_corp, quill}, {"corvanta"}, {"iyer", "meera", "meeraiyer"}),
              (std::vector<std::string>{"Zentrix 3 person ask their name is on 3 personal documents"}));
}

// The short forms folded into a whole name go with it as its aliases; one
// the user dismissed, or keeps as a company, keeps the whole name away too.
TEST(EntityExtractor, ShortFormsAreTheWholeNamesAliases) {
    // Two file names say only "mossgiel" and two texts give the registered name. The fold joins
    // them, which is where the 4 files checked below come from.
    const std::vector<FileText> files{named("/h/mossgiel_meter.png"), named("/h/mossgiel-2026.pdf"),
                                      with_text("/h/bill-1.pdf", "Mossgiel Energy Ltd\nAccount 5521"),
                                      with_text("/h/bill-2.pdf", "Mossgiel Energy Ltd\nAccount 5521")};
    // Called directly and not through extract(), whose summaries leave out the aliases.
    const auto found = extract_entities(files, {}, {}, known_vendor_keys(), {});
    // ASSERT ends the test here on a wrong size; with an empty result, found[0] below would read
    // past the end.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Mossgiel Energy");
    EXPECT_EQ(found[0].files, 4u);
    EXPECT_EQ(found[0].aliases, std::vector<std::string>{"Mossgiel"});
    EXPECT_EQ(entity_suggestion_json(found[0])["aliases"], OrderedJson::array({"Mossgiel"}));

    // The dismissed key is that of the short form. The whole name's own key, "mossgielenergy", is
    // not in the set, so the result is empty only if the folded forms are checked too.
    EXPECT_TRUE(extract_entities(files, {}, {"mossgiel"}, known_vendor_keys(), {}).empty());
    const std::vector<Company> kept{make_company("Mossgiel", "/h/Clients/Mossgiel", true)};
    EXPECT_TRUE(extract_entities(files, kept, {}, known_vendor_keys(), {}).empty());
}

// Eleven words with three files each would all qualify, one more than fits. By name Zephyra comes
// last and is the one cut, which leaves Quorrb at the end. It is written "quorrb" in its paths and
// comes out capitalised.
TEST(EntityExtractor, TenAtMostOrderedByName) {
    std::vector<FileText> files;
    for (const char* word : {"Quorra", "quorrb", "Zephyra", "Alphonsa", "Brivant", "Corvanta", "Delmora", "Evrinth",
                             "Fulvana", "Gorvant", "Halvora"}) {
        for (int i = 0; i < 3; ++i) files.push_back(named(fmt::format("/h/{}_{}.pdf", word, i)));
    }
    const auto suggestions = extract_entities(files, {}, {}, known_vendor_keys(), {});
    // ASSERT, because front() and back() on an empty vector are undefined.
    ASSERT_EQ(suggestions.size(), 10u);
    EXPECT_EQ(suggestions.front().name, "Alphonsa");
    EXPECT_EQ(suggestions.back().name, "Quorrb");
    // Examples are bare file names, without the folder they lie in.
    EXPECT_EQ(suggestions.front().examples,
              (std::vector<std::string>{"Alphonsa_0.pdf", "Alphonsa_1.pdf", "Alphonsa_2.pdf"}));
}

// An extraction kept while files are added, scanned again and taken out, in
// any order, suggests what one made afresh over the files as they are then.
TEST(EntityExtractor, AnExtractionKeptUpToDateSuggestsWhatAFreshOneDoes) {
    struct Variant {
        const char* name;
        std::optional<std::string> text;
        bool payment_list = false;
    };
    // The variants are chosen to affect one another. The Mossgiel, Velatech and Ravi Kumar names
    // come in short and long forms, so taking one file out can undo a fold. Tomas Ellery is
    // addressed in the letter, the statement and the payslip, so the addressed user can change
    // from step to step as well.
    const std::vector<Variant> variants = {
        {"mossgiel_meter.png", std::nullopt},
        {"bill.pdf", "Mossgiel Energy Ltd\nAccount 5521"},
        {"zentrix_notes.txt", std::nullopt},
        {"order.pdf", "Zentrix Labs\nOrder 7"},
        {"letter.pdf", "Harbour Mutual\n12 Harbour Street\nDear Tomas Ellery,\nYour policy renews."},
        {"cv.pdf", "Curriculum vitae Name: Anselm Drewitt Skills: joinery"},
        {"resume_nikhil_verma.pdf", std::nullopt},
        {"IMG_2041.jpg", std::nullopt},
        {"statement.pdf", "Kestrel Bank\nStatement\nName: Tomas Ellery\n01/02 Payment to Zentrix Labs 40.00", true},
        {"velatechnologies_q1.pdf", std::nullopt},
        {"velatech.pdf", "Velatech Ltd\nQuote"},
        {"form.pdf", "Name: Ravi Kumar Sharma"},
        {"form.pdf", "Name: Ravi Kumar"},
        {"orvenza_plan.png", std::nullopt},
        {"orvenza_plan.pdf", std::nullopt},
        {"payslip.pdf", "Employee: Tomas Ellery\nEmployee ID: 4471"},
        {"notes.txt", "Northgate Dental Clinic\nAppointment"},
        {"northgate.txt", std::nullopt},
    };
    // id -> variant, as stored now; each id's file lies in a folder of its own.
    std::map<int64_t, size_t> stored;
    // A fixed seed gives the same sequence in each run, so a failure comes back at the step its
    // trace names.
    uint32_t seed = 7;
    const auto next = [&](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator like this repeat after a short period, the lowest one simply
        // alternating, so eight are shifted out before the remainder is taken. The result lies
        // between 0 and bound - 1.
        return (seed >> 8) % bound;
    };
    // Looks the variant up in stored, where at() throws for an id that is not there, so the id
    // must be entered before this is called.
    const auto path = [&](int64_t id) { return fmt::format("/h/{}/{}", id, variants[stored.at(id)].name); };
    EntityExtraction kept({});
    const auto put = [&](int64_t id, size_t variant) {
        // Has to come before path(id), which reads this entry. For an id already stored, put_file
        // must replace what the earlier file contributed and not add to it.
        stored[id] = variant;
        kept.put_file(id, path(id), variants[variant].text, variants[variant].payment_list);
    };
    for (int64_t id = 1; id <= 40; ++id) put(id, next(static_cast<uint32_t>(variants.size())));
    for (int step = 0; step < 120; ++step) {
        // Ids run from 1 to 48 while only 1 to 40 are filled at the start, so a step can also add
        // a new file or take out one that is not there, which must change nothing.
        const int64_t id = 1 + next(48);
        // Zero takes the file out; one and two both put, so puts are about twice as frequent.
        const uint32_t what = next(3);
        if (what == 0) {
            stored.erase(id);
            kept.remove_file(id);
        } else {
            put(id, next(static_cast<uint32_t>(variants.size())));
        }
        // Rebuilt at each step from stored alone. It gets its files in id order through add_file,
        // while the kept one has seen them in the order of the steps, so neither the order nor a
        // removed file may leave a trace in the results.
        EntityExtraction fresh({});
        for (const auto& [at, variant] : stored)
            fresh.add_file(path(at), variants[variant].text, variants[variant].payment_list);
        SCOPED_TRACE(fmt::format("step {}: {} {}", step, what == 0 ? "took out" : "put", id));
        EXPECT_EQ(kept.addressed_user(), fresh.addressed_user());
        const auto now = kept.suggestions({}, {}, known_vendor_keys(), ALL_SUGGESTIONS);
        EXPECT_EQ(now, fresh.suggestions({}, {}, known_vendor_keys(), ALL_SUGGESTIONS));
        // Two empty lists would be equal as well, so the first step makes sure there is something
        // to compare.
        if (step == 0) EXPECT_FALSE(now.empty());
    }
}

// Each source adds its part: "rshah" is the login, "kumar", "ravi", "shah" and the joined
// "ravikumarshah" come from the full name, and "ravis" is the home folder "ravi.s" without its
// dot. The result is expected in sorted order.
TEST(EntityExtractor, OwnNamesComeFromTheAccountAndTheHomeFolder) {
    EXPECT_EQ(own_names_from({"rshah", "Ravi Kumar Shah"}, "/home/ravi.s"),
              (std::vector<std::string>{"kumar", "ravi", "ravikumarshah", "ravis", "rshah", "shah"}));
    // An empty account must add nothing, not even an empty string, and the slash at the end must
    // not hide the folder's name.
    EXPECT_EQ(own_names_from({}, "/home/al/"), (std::vector<std::string>{"al"}));
}

}  // namespace
}  // namespace vantoli
