/*
 * Checks how a user's own companies are recognised from invoices: a company needs invoices on both
 * the issuing and the billed side, each with its file on disk, unless an answer decides. The first
 * tests hand texts, companies and answers straight to the detection. The tests of kept readings
 * run the same input through a long-lived InvoiceReadings and a new one, compare the results and
 * use the counters to show which work was spared. The store tests load texts and answers from the
 * database, and one detects over kept texts combined with freshly read ones.
 */
#include "entities/own_businesses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "support/database_home.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// The other fields are the same for every company, so outcomes in these tests differ only by name,
// key and the person flag.
Company company(std::string name, std::string key, bool person = false) {
    return Company{std::move(name), std::move(key), "/h/Clients/x", {}, true, person};
}

// Invoices as the store keeps them, each with a real file behind it.
class OwnBusinessesTest : public ::testing::Test {
protected:
    // The file holds just a PDF header; the text to be detected travels in m_invoices, so changing
    // one leaves the other alone. Invoices keep the order of the calls, which later steps rely on
    // when they index m_invoices.
    std::string invoice(const std::string& file, const std::string& text) {
        const fs::path path = m_dir.path() / file;
        testing::write_file(path, "%PDF-1.4");
        m_invoices.push_back({path.string(), text});
        return path.string();
    }

    OwnBusinesses detect(const std::vector<Company>& companies, const std::map<std::string, bool>& answers = {}) {
        return detect_own_businesses(m_invoices, companies, answers);
    }

    // Two invoices issued by Acme Labs, two billed to it.
    void add_both_sides() {
        // Acme Labs stands before "Bill To" in the first two texts and after it in the last two.
        // On an empty list this order puts m_billed_zen's invoice at index 3.
        m_issued_zen = invoice("s1.pdf", "Acme Labs Pvt Ltd Tax Invoice 1 Bill To: Zen Traders, Pune");
        m_issued_blue = invoice("s2.pdf", "Acme Labs Pvt Ltd Tax Invoice 2 Bill To: BLUE OCEAN LLP, Goa");
        m_billed_amazon = invoice("p1.pdf", "Amazon.in Tax Invoice Bill To: Acme Labs, Pune");
        m_billed_zen = invoice("p2.pdf", "Zen Traders Pvt Ltd Invoice Bill To: Acme Labs");
    }

    testing::TempDir m_dir;
    std::vector<InvoiceText> m_invoices;
    // Paths named after the side Acme Labs is on and the other party; empty until add_both_sides()
    // runs.
    std::string m_issued_zen, m_issued_blue, m_billed_amazon, m_billed_zen;
};

TEST_F(OwnBusinessesTest, BothSidesMakeAnOwnBusiness) {
    add_both_sides();
    const OwnBusinesses found = detect({company("Zen Traders", "zentraders"), company("Acme Labs", "acmelabs")});
    // Zen Traders is on both sides as well, but with one invoice each: it issued p2 and was billed
    // s1. That is not enough to make it an own business.
    EXPECT_EQ(found.keys, (std::set<std::string>{"acmelabs"}));
    using Paths = std::vector<std::string>;
    // A key holds the own company, whether that company was the one billed, and the other party.
    // The other party need not be among the companies passed in: "BLUE OCEAN LLP" becomes
    // blueocean and "Amazon.in" becomes amazon, though neither is listed.
    std::map<CounterpartyKey, Paths> exchanged;
    for (const auto& [key, invoices] : found.counterparties) exchanged[key] = invoices.paths();
    EXPECT_EQ(exchanged, (std::map<CounterpartyKey, Paths>{
                             {{"acmelabs", false, "zentraders"}, Paths{m_issued_zen}},
                             {{"acmelabs", false, "blueocean"}, Paths{m_issued_blue}},
                             {{"acmelabs", true, "amazon"}, Paths{m_billed_amazon}},
                             {{"acmelabs", true, "zentraders"}, Paths{m_billed_zen}},
                         }));
}

TEST_F(OwnBusinessesTest, OneSideIsNotEnough) {
    // Three issued invoices and none received: a surplus on one side does not make up for the
    // other.
    invoice("s1.pdf", "Acme Labs Invoice 1 Bill To: Zen Traders");
    invoice("s2.pdf", "Acme Labs Invoice 2 Bill To: Blue Ocean");
    invoice("s3.pdf", "Acme Labs Invoice 3 Bill To: Red Hill");
    EXPECT_TRUE(detect({company("Acme Labs", "acmelabs")}).keys.empty());
}

TEST_F(OwnBusinessesTest, InvoicesWhoseFileIsGoneDoNotCount) {
    add_both_sides();
    // Leaves two issued against one received, which is one short. With the key gone, its
    // counterparties are not reported either.
    fs::remove(m_billed_zen);
    const OwnBusinesses found = detect({company("Acme Labs", "acmelabs")});
    EXPECT_TRUE(found.keys.empty());
    EXPECT_TRUE(found.counterparties.empty());

    // A link whose target is gone is gone too.
    fs::create_symlink(m_dir.path() / "missing.pdf", m_billed_zen);
    // The link sits at m_billed_zen's path but points to a file never written, so Acme Labs still
    // has a single received invoice.
    EXPECT_TRUE(detect({company("Acme Labs", "acmelabs")}).keys.empty());
}

TEST_F(OwnBusinessesTest, AnswersDecide) {
    add_both_sides();
    const std::vector<Company> companies{company("Acme Labs", "acmelabs"), company("Solo Studio", "solostudio")};

    // A false answer outweighs the invoices, although both sides are complete.
    EXPECT_TRUE(detect(companies, {{"acmelabs", false}}).keys.empty());

    // A true answer makes Solo Studio own without any invoice. Acme Labs has no answer here, so
    // its invoices still decide for it.
    const OwnBusinesses answered = detect(companies, {{"solostudio", true}});
    EXPECT_EQ(answered.keys, (std::set<std::string>{"acmelabs", "solostudio"}));
    // No invoice names Solo Studio, so it adds a key but no counterparties.
    for (const auto& [key, paths] : answered.counterparties) EXPECT_NE(std::get<0>(key), "solostudio");
}

TEST_F(OwnBusinessesTest, PeopleAndShortKeysAreNeverOwn) {
    // AB gets two invoices on each side, as many as suffice for Acme Labs elsewhere, so only its
    // short key can rule it out.
    invoice("s1.pdf", "AB Invoice 1 Bill To: Zen Traders");
    invoice("s2.pdf", "AB Invoice 2 Bill To: Blue Ocean");
    invoice("p1.pdf", "Zen Traders Invoice Bill To: AB");
    invoice("p2.pdf", "Blue Ocean Invoice Bill To: AB");
    add_both_sides();
    const std::vector<Company> companies{company("AB", "ab"), company("Acme Labs", "acmelabs", true)};
    // Both rules outrank the user's answers: true is given for each company and neither is
    // accepted.
    EXPECT_TRUE(detect(companies, {{"ab", true}, {"acmelabs", true}}).keys.empty());
    // So a pass with only these reads no invoice for them.
    EXPECT_FALSE(any_business_candidate(companies));
    // The same AB with Acme Labs no longer a person: one eligible company is enough for the
    // invoices to be worth reading.
    EXPECT_TRUE(any_business_candidate(std::vector<Company>{company("AB", "ab"), company("Acme Labs", "acmelabs")}));
}

TEST_F(OwnBusinessesTest, OwnBranchIsNoCounterparty) {
    add_both_sides();
    invoice("s3.pdf", "Acme Labs Invoice 3 Bill To: Acme Labs Mumbai Branch");
    // s3 names Acme Labs on both sides. The four pairs from add_both_sides() stay, each with one
    // invoice, so s3 neither forms a pair nor joins one.
    const OwnBusinesses found = detect({company("Acme Labs", "acmelabs")});
    EXPECT_EQ(found.counterparties.size(), 4u);
    for (const auto& [key, paths] : found.counterparties) EXPECT_EQ(paths.size(), 1u);
}

TEST_F(OwnBusinessesTest, CompaniesSharingAKeyAddTheirInvoicesTwice) {
    add_both_sides();
    // The keys are a set and merge, while each of the two companies contributes its own finding of
    // p1. The path is therefore listed twice, and code that counts invoices has to expect
    // duplicates.
    const OwnBusinesses found = detect({company("Acme Labs", "acmelabs"), company("ACME LABS", "acmelabs")});
    EXPECT_EQ(found.keys.size(), 1u);
    EXPECT_EQ(found.counterparties.at({"acmelabs", true, "amazon"}).paths(),
              (std::vector<std::string>{m_billed_amazon, m_billed_amazon}));
}

// How many of a party's invoices lie elsewhere than a file is what counting
// them one by one with the rule of is_inside (each path inside the other)
// gives, however the paths are spelled.
TEST(ExchangedInvoices, ElsewhereCountsWhatThePathRuleCounts) {
    // Variants with dot segments, doubled and trailing slashes, other case, a longer name, no
    // leading slash, the root and an empty path. Which of them mean the same place is not written
    // down here; is_inside decides below.
    const std::vector<std::string> spellings = {
        "/h/Work/a.pdf",        "/h/Work/./a.pdf",   "/h//Work/a.pdf", "/h/Work/a.pdf/", "/h/Work/a", "/h/Work",
        "/h/work/a.pdf",        "/h/Work/a.pdf.bak", "h/Work/a.pdf",   "./h/Work/a.pdf", "/",         "",
        "/h/Work/../Work/a.pdf"};
    // Six bits switch the thirteen spellings in groups, those six apart sharing a bit, and mask 0
    // leaves the container empty. Spellings at odd positions go in twice: mask 2 picks positions 1
    // and 7 and so adds four paths.
    for (size_t mask = 0; mask < 64; ++mask) {
        ExchangedInvoices invoices;
        std::vector<std::string> added;
        for (size_t at = 0; at < spellings.size(); ++at)
            if ((mask >> (at % 6)) & 1) {
                // Some twice, as companies sharing a key add them.
                for (size_t times = 0; times < 1 + at % 2; ++times) {
                    invoices.add(spellings[at]);
                    added.push_back(spellings[at]);
                }
            }
        EXPECT_EQ(invoices.size(), added.size());
        for (const std::string& asked : spellings) {
            // Duplicates in the added list count once per addition, so the container must count
            // them that way too.
            const auto counted = std::ranges::count_if(added, [&](const std::string& stored) {
                return !(is_inside(stored, asked) && is_inside(asked, stored));
            });
            EXPECT_EQ(invoices.elsewhere_than(asked), static_cast<size_t>(counted)) << "mask " << mask << ", " << asked;
        }
    }
}

// Readings kept from detection to detection give the answer a detection
// reading every text afresh gives, through each change a detection can meet,
// and read again only the texts they have not met.
TEST_F(OwnBusinessesTest, KeptReadingsAnswerAsReadingEveryTextAgain) {
    add_both_sides();
    std::vector<Company> companies{company("Zen Traders", "zentraders"), company("Acme Labs", "acmelabs")};
    std::map<std::string, bool> answers;
    // Lives through all steps, unlike the readings built anew in each one, so its counter shows
    // what was really read again.
    InvoiceReadings kept;
    // The change is applied before the detection and stays in force, so each step starts from the
    // state its predecessor left. Reordering steps changes the expected numbers.
    struct Step {
        const char* name;
        std::function<void()> change;
        uint64_t texts_read;  // by the kept readings, in this step
    };
    // The first 4 is four texts for two companies, so a text counts once however many companies it
    // is searched for. Readings go by text, not path: the later fours come from five invoices, two
    // of which share the Amazon text. A text put back costs nothing, but a company key put back
    // costs all four again.
    const Step steps[] = {
        {"first", [] {}, 4},
        {"nothing changed", [] {}, 0},
        {"a text changed so that one side is short",
         [&] { m_invoices[3].text = "Zen Traders Pvt Ltd Invoice Bill To: Red Hill"; }, 1},
        {"the text as it was", [&] { m_invoices[3].text = "Zen Traders Pvt Ltd Invoice Bill To: Acme Labs"; }, 0},
        {"an invoice added with a known text under another path",
         [&] { invoice("p3.pdf", "Amazon.in Tax Invoice Bill To: Acme Labs, Pune"); }, 0},
        {"a file gone", [&] { fs::remove(m_billed_zen); }, 0},
        {"a file gone and its copy", [&] { fs::remove(m_billed_amazon); }, 0},
        {"the files back",
         [&] {
             // Only the files had gone; the texts stayed in m_invoices all along, so nothing has
             // to be read.
             testing::write_file(m_billed_zen, "%PDF-1.4");
             testing::write_file(m_billed_amazon, "%PDF-1.4");
         },
         0},
        {"an invoice no longer stored", [&] { m_invoices.erase(m_invoices.begin()); }, 0},
        {"a new invoice", [&] { invoice("s4.pdf", "Acme Labs Invoice 4 Bill To: Zen Traders, Pune"); }, 1},
        {"the user answers", [&] { answers["acmelabs"] = false; }, 0},
        {"the user answers otherwise",
         [&] {
             // Replaces the whole map, so the false for acmelabs disappears together with adding
             // zentraders.
             answers = {{"zentraders", true}};
         },
         0},
        // Each text is read again for the companies added alone: what it
        // gives the others stays.
        {"another company looked for", [&] { companies.insert(companies.begin(), company("Blue Ocean", "blueocean")); },
         4},
        {"a company is a person", [&] { companies[0].person = true; }, 0},
        {"the answers left to the detection", [&] { answers.clear(); }, 0},
        {"a key changes", [&] { companies[2].key = "acme"; }, 4},
        {"the key as it was", [&] { companies[2].key = "acmelabs"; }, 4},
        {"the companies in another order", [&] { std::ranges::reverse(companies); }, 0},
        {"a company looked for twice", [&] { companies.push_back(companies.front()); }, 4},
        {"the person a company again",
         [&] { std::ranges::find(companies, "blueocean", &Company::key)->person = false; }, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The counter is a running total, so only the difference belongs to this step.
        const uint64_t read_before = kept.texts_read();
        InvoiceReadings fresh;
        const OwnBusinesses expected = detect_own_businesses(m_invoices, companies, answers, fresh, unix_now());
        EXPECT_EQ(detect_own_businesses(m_invoices, companies, answers, kept, unix_now()), expected);
        EXPECT_EQ(kept.texts_read() - read_before, step.texts_read);
    }
}

// Whether an invoice's file is there is asked again only where its folder
// changed, and never trusted for a link, whose target can go without its
// folder changing.
TEST_F(OwnBusinessesTest, FilesOfAnUnchangedFolderAreNotLookedForAgain) {
    add_both_sides();
    const std::vector<Company> companies{company("Acme Labs", "acmelabs")};
    InvoiceReadings kept;
    // Each detection looks once what was just written has settled, or at once.
    const testing::TempDir clock;
    // The clock's file lies in a temporary folder of its own, so whatever happens to it cannot
    // count as a change to the invoices' folder.
    const auto settled = [&] { return testing::settled_moment(clock.path() / "status clock"); };
    // Compares the kept readings with new ones at the same moment. Without a number of looks only
    // the result is checked and the count is left open.
    const auto expect_as_fresh = [&](int64_t now, std::optional<uint64_t> file_looks) {
        const uint64_t before = kept.file_looks();
        InvoiceReadings fresh;
        EXPECT_EQ(detect_own_businesses(m_invoices, companies, {}, kept, now),
                  detect_own_businesses(m_invoices, companies, {}, fresh, now));
        if (file_looks) {
            EXPECT_EQ(kept.file_looks() - before, *file_looks);
        }
    };
    // The four invoice files are looked for once; the next call finds their folder unchanged and
    // looks for none.
    expect_as_fresh(settled(), 4);
    expect_as_fresh(settled(), 0);

    fs::remove(m_billed_zen);
    expect_as_fresh(unix_now(), std::nullopt);  // the folder changed this moment: its files looked for
    expect_as_fresh(settled(), std::nullopt);
    expect_as_fresh(settled(), 0);
    // The comparison above shows only that both ways agree. This asks the plain detection what the
    // answer is: one received invoice is missing.
    EXPECT_TRUE(detect(companies).keys.empty());

    // The file back as a link to one elsewhere, which then goes.
    const fs::path elsewhere = m_dir.path() / "elsewhere" / "p2.pdf";
    testing::write_file(elsewhere, "%PDF-1.4");
    // The first argument is the target and the second the link, which takes the deleted invoice's
    // path. Acme Labs is complete again as long as the target exists.
    fs::create_symlink(elsewhere, m_billed_zen);
    expect_as_fresh(settled(), std::nullopt);
    EXPECT_EQ(detect(companies).keys, (std::set<std::string>{"acmelabs"}));
    // Changes the folder elsewhere, not the one holding the invoices, so a check of the invoices'
    // folder alone would miss it.
    fs::remove(elsewhere);
    expect_as_fresh(settled(), 1);  // the link alone
    EXPECT_TRUE(detect(companies).keys.empty());
}

class OwnBusinessesStoreTest : public testing::DatabaseHome {
protected:
    // Text is optional so that a row can hold NULL, which the loader has to tell from a stored
    // text.
    void add_file(const std::string& path, const std::string& category, std::optional<std::string> text) {
        auto done = db().execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
            "VALUES (?1, 'x', 'pdf', 'pdf', ?2, 1, 0, ?3, 0)",
            path, category, text);
        ASSERT_TRUE(done) << done.error().full();
    }
};

TEST_F(OwnBusinessesStoreTest, InvoiceTexts) {
    add_file("/h/a.pdf", "Invoice", "Acme invoice");
    add_file("/h/b.pdf", "Receipt", "Zen receipt");
    add_file("/h/c.pdf", "Invoice", std::nullopt);
    add_file("/h/d.pdf", "Statement", "Bank statement");
    add_file("/h/e.pdf", "invoice", "lower-case category");
    // c is left out for its NULL text, d for its category and e because the category is matched
    // with its case. Receipts count like invoices.
    const auto texts = load_invoice_texts(db());
    ASSERT_TRUE(texts) << texts.error().full();
    EXPECT_EQ(*texts, (std::vector<InvoiceText>{{"/h/a.pdf", "Acme invoice"}, {"/h/b.pdf", "Zen receipt"}}));

    // X'00' is a blob, not text. One such row makes the whole load fail instead of being skipped.
    ASSERT_TRUE(
        db().exec("INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) "
                  "VALUES ('/h/f.pdf', 'f', 'pdf', 'pdf', 'Invoice', 1, 0, X'00', 0)"));
    EXPECT_FALSE(load_invoice_texts(db()));
}

// The texts are read through an index of their own; it must keep table order
// (receipts and invoices interleaved) and follow later changes of a row.
TEST_F(OwnBusinessesStoreTest, InvoiceTextsKeepTableOrderThroughTheirIndex) {
    add_file("/h/1.pdf", "Receipt", "one");
    add_file("/h/2.pdf", "Invoice", std::nullopt);
    add_file("/h/3.pdf", "Invoice", "three");
    add_file("/h/4.pdf", "Receipt", "four");
    add_file("/h/5.pdf", "Other", "five");
    // The second row gains a text, the fourth loses its own, the fifth becomes an invoice and the
    // third stops being one, leaving 1, 2 and 5. Row 1 is a receipt, so an index ordered by
    // category would return 2 and 5 before it.
    ASSERT_TRUE(
        db().exec("UPDATE files SET text = 'two' WHERE path = '/h/2.pdf';"
                  "UPDATE files SET text = NULL WHERE path = '/h/4.pdf';"
                  "UPDATE files SET category = 'Invoice' WHERE path = '/h/5.pdf';"
                  "UPDATE files SET category = 'Statement' WHERE path = '/h/3.pdf'"));
    const auto texts = load_invoice_texts(db());
    ASSERT_TRUE(texts) << texts.error().full();
    EXPECT_EQ(*texts, (std::vector<InvoiceText>{{"/h/1.pdf", "one"}, {"/h/2.pdf", "two"}, {"/h/5.pdf", "five"}}));

    auto plan = db().query(
        "EXPLAIN QUERY PLAN SELECT path, text FROM files WHERE category IN ('Invoice', 'Receipt') AND text IS NOT "
        "NULL");
    ASSERT_TRUE(plan);
    // The step moves to the plan's first row; column 3 of SQLite's query plan output is the
    // description that names the index.
    ASSERT_TRUE(plan->step().value());
    EXPECT_NE(plan->text(3).find("files_invoice_text"), std::string::npos) << plan->text(3);
}

// The texts a pass read afresh count as read, whether they are the kept ones
// (the detection over the kept texts may then be the one kept), a kept path
// rewritten or emptied, a new path, or one path twice.
TEST_F(OwnBusinessesStoreTest, TextsReadAfreshCountAsRead) {
    const std::vector<std::pair<std::string, std::string>> stored{
        {"s1.pdf", "Acme Labs Pvt Ltd Tax Invoice 1 Bill To: Zen Traders, Pune"},
        {"s2.pdf", "Acme Labs Pvt Ltd Tax Invoice 2 Bill To: BLUE OCEAN LLP, Goa"},
        {"p1.pdf", "Amazon.in Tax Invoice Bill To: Acme Labs, Pune"},
        {"p2.pdf", "Zen Traders Pvt Ltd Invoice Bill To: Acme Labs"}};
    std::vector<InvoiceText> kept_texts;
    for (const auto& [name, text] : stored) {
        const fs::path file = home() / name;
        testing::write_file(file, "%PDF-1.4");
        add_file(file.native(), "Invoice", text);
        kept_texts.push_back({file.native(), text});
    }
    // s3 has a file but no row. The case with a new path needs the file, since an invoice without
    // one does not count.
    testing::write_file(home() / "s3.pdf", "%PDF-1.4");
    // Taken once, after the rows are in. The cases leave the table alone and pass their changes as
    // fresh texts.
    const auto kept = kept_invoice_texts(db());
    ASSERT_TRUE(kept) << kept.error().full();
    const std::vector<Company> companies{company("Zen Traders", "zentraders"), company("Acme Labs", "acmelabs")};
    const auto at = [&](const char* name) { return (home() / name).native(); };
    struct Case {
        const char* name;
        std::vector<InvoiceText> fresh;
        bool own;
    };
    // Rewriting s2 leaves Acme Labs one issued invoice, and emptying p1 leaves it one received, so
    // both give false. In the last case s2 appears twice and its unchanged copy still counts,
    // which gives true.
    const std::vector<Case> cases{
        {"one as kept", {kept_texts[0]}, true},
        {"every one as kept", kept_texts, true},
        {"a kept path rewritten", {{at("s2.pdf"), "Blue Ocean LLP Tax Invoice Bill To: Zen Traders"}}, false},
        {"a kept path no longer an invoice", {{at("p1.pdf"), ""}}, false},
        {"a new path", {{at("s3.pdf"), "Acme Labs Invoice 3 Bill To: Zen Traders, Pune"}}, true},
        {"one path twice, as kept then rewritten",
         {kept_texts[1], {at("s2.pdf"), "Blue Ocean LLP Tax Invoice Bill To: Zen Traders"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InvoiceText> read;
        // Builds the list a full reading would give: kept texts whose path has no fresh one, then
        // all fresh texts. A fresh text thus displaces the kept one for its path, while two fresh
        // texts for one path both stay.
        for (const InvoiceText& text : kept_texts)
            if (std::ranges::none_of(c.fresh, [&](const InvoiceText& fresh) { return fresh.path == text.path; }))
                read.push_back(text);
        read.insert(read.end(), c.fresh.begin(), c.fresh.end());
        InvoiceReadings afresh;
        const OwnBusinesses expected = detect_own_businesses(read, companies, {}, afresh, unix_now());
        // Pins the reference result itself, so the comparison below cannot pass on two equally
        // wrong answers.
        EXPECT_EQ(expected.keys.contains("acmelabs"), c.own);
        EXPECT_EQ(detect_own_businesses(*kept, c.fresh, companies, {}), expected);
    }
}

TEST_F(OwnBusinessesStoreTest, Answers) {
    // Any number other than zero means own, so 2 and -1 load as true.
    ASSERT_TRUE(
        db().exec("INSERT INTO businesses (key, own, created_at) VALUES "
                  "('acme', 1, 0), ('zen', 0, 0), ('blue', 2, 0), ('red', -1, 0)"));
    const auto answers = load_businesses(db());
    ASSERT_TRUE(answers) << answers.error().full();
    EXPECT_EQ(*answers, (std::map<std::string, bool>{{"acme", true}, {"zen", false}, {"blue", true}, {"red", true}}));

    // A value that is not a number fails the whole load, including the four good rows.
    ASSERT_TRUE(db().exec("INSERT INTO businesses (key, own, created_at) VALUES ('odd', 'yes', 0)"));
    EXPECT_FALSE(load_businesses(db()));
}

}  // namespace
}  // namespace vantoli
