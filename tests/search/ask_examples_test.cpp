// The ask box over one small home of loose files: the example requests it
// offers (its help text, the chips under it, the sentences its description
// gives) beside files named after their words, where a kind word stays a
// kind; requests whose words name nothing, which move nothing and say so;
// and the Review count of every answer, which is what Review then shows for
// what the answer is about.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ask/ask.h"
#include "base/text.h"
#include "engine/command_fixture.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

std::string invoice_text(std::string_view sender, int number) {
    return fmt::format("%PDF-1.4\nInvoice\n{} Ltd\nInvoice number {}\nInvoice date 3 March 2026\nTotal due {}.00 EUR\n",
                       sender, number, 100 + number % 90);
}

// Invoices, a receipt, notes, a photo, a copy (offered for clean-up, which
// Review does not list) and a key the SSH config points to (offered, but
// asked first), in the watched Downloads and Desktop.
class AskHome : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_ask_commands(table, AskServices{}); }

    void SetUp() override {
        CommandTest::SetUp();
        state().lock_settings()->watched = {downloads(), desktop()};
        fs::create_directories(home() / "Documents" / "House");
        downloaded("Invoice_Brenholt_2026-03.pdf", invoice_text("Brenholt Roofing", 311));
        downloaded("INV-Marlow-0042.pdf", invoice_text("Marlow Timber", 42));
        downloaded("scan0007.pdf", invoice_text("Quarry Lane Glass", 707));
        downloaded("scan0007 (1).pdf", invoice_text("Quarry Lane Glass", 707));
        downloaded("meeting notes.txt", "Agenda\nRoof, gutters, chimney.\n");
        downloaded("roof quote.docx", "PK\x03\x04 quote");
        downloaded("IMG_2211.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "x");
        downloaded("deploy_key",
                   "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE KEY-----\n");
        testing::write_file(home() / ".ssh" / "config", "Host box\n    IdentityFile ~/Downloads/deploy_key\n");
        on_desktop("plan.txt", "a plan\n");
        on_desktop("Receipt_Lantern_2026-02-11.pdf",
                   "%PDF-1.4\nReceipt\nLantern Coffee\nReceipt No: R-5512\nTotal paid 4.20 EUR\n");
    }

    fs::path downloads() { return home() / "Downloads"; }
    fs::path desktop() { return home() / "Desktop"; }
    fs::path downloaded(const std::string& name, const std::string& text) {
        return testing::write_settled_file(downloads() / name, text);
    }
    fs::path on_desktop(const std::string& name, const std::string& text) {
        return testing::write_settled_file(desktop() / name, text);
    }

    OrderedJson ask(std::string_view text) {
        return answer("ask", dump_json(OrderedJson{{"text", std::string(text)}}));
    }
    std::string message_of(std::string_view text) {
        const OrderedJson answered = ask(text);
        return answered.is_object() ? answered["message"].get<std::string>() : std::string("(no answer)");
    }

    // Every file below the watched folders, sorted.
    std::vector<std::string> loose_files() {
        std::vector<std::string> paths;
        for (const fs::path& folder : {downloads(), desktop()})
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file()) paths.push_back(entry.path().native());
        std::ranges::sort(paths);
        return paths;
    }
    int64_t moves() { return count("SELECT count(*) FROM actions"); }

    // The number an answer gives for Review, 0 when it gives none.
    static int64_t review_count_in(const std::string& message) {
        static const std::regex COUNT(R"((\d+)(?: matching)? files? needs? a quick look|; (\d+) needs? a quick look)");
        std::smatch match;
        if (!std::regex_search(message, match, COUNT)) return 0;
        return std::stoll(match[1].matched ? match[1].str() : match[2].str());
    }
    // What Review shows: the pending organize offers, those whose source
    // matches `where` (SQL over the proposals' columns).
    int64_t in_review(const std::string& where) {
        return count(fmt::format(
            "SELECT count(*) FROM proposals WHERE status = 'pending' AND kind = 'organize' AND ({})", where));
    }
};

// A request's Review count is what Review lists for it: the clean-up offers
// (a copy) are not counted.
TEST_F(AskHome, TheCountOfAnAnswerIsWhatReviewShowsForIt) {
    struct Case {
        std::string request;
        std::string about;  // the offers Review shows for it
        std::string message;
    };
    const std::string looked = " Looked in ~/Downloads and ~/Desktop, the folders Vantoli watches.";
    const Case cases[] = {
        {"Tidy up my files", "1 = 1", "Organized 8 files; 1 needs a quick look in Review." + looked},
        {"put everything in Documents/House/Roof4", "1 = 1", "Organized 8 files; 1 needs a quick look in Review."},
        {"Move my invoices into Documents/House/Roof4", "category = 'Invoice'", "Organized 2 matching files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        TearDown();
        SetUp();
        ASSERT_EQ(count("SELECT count(*) FROM proposals"), 0);
        const std::string message = message_of(c.request);
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_EQ(review_count_in(message), in_review(c.about)) << message;
        // The copy is offered for clean-up all the same.
        EXPECT_EQ(count("SELECT count(*) FROM proposals WHERE kind = 'duplicate' AND status = 'pending'"), 1);
    }
}

// "put <words> in <folder>" whose words name no file, kind of file, company
// or folder moves nothing, whatever the folder, and says where it looked.
TEST_F(AskHome, WordsThatNameNothingMoveNothingAndSayWhereItLooked) {
    struct Words {
        std::string typed;
        std::string named;  // as the answer quotes it
        bool file_only;     // quoted: a file's name, no kind or company
    };
    const Words words[] = {{"quote", "quote", false},
                           {"..", "..", false},
                           {"the gutters", "gutters", false},
                           {"Roof", "Roof", false},
                           {"“gutter quote”", "gutter quote", true},
                           {"notes.TXT", "notes.TXT", true}};
    const std::string folders[] = {"Documents/House/Roof4", "Documents", "my Documents/House folder",
                                   "~/Documents/Quotes"};
    const std::vector<std::string> before = loose_files();
    for (const Words& w : words) {
        for (const std::string& folder : folders) {
            const std::string request = fmt::format("put {} in {}", w.typed, folder);
            SCOPED_TRACE(request);
            const std::string message = message_of(request);
            EXPECT_TRUE(message.starts_with(fmt::format(
                "Nothing to move in ~/Downloads or ~/Desktop, the folders Vantoli watches. “{}” names no file there "
                "or among the files Vantoli filed{}.",
                w.named, w.file_only ? "" : ", nor a kind of file or a company")))
                << message;
            EXPECT_EQ(message.find("Anything mentioning .."), std::string::npos) << message;
            EXPECT_EQ(moves(), 0);
            EXPECT_EQ(loose_files(), before);
        }
    }
}

// A kind word with words before it ("utility bills", "card statements") is
// that kind, beside files named after those words: a spreadsheet, a note in
// other letter cases and a folder. The kind's files move and no file is
// taken as named by the words; named outright (with its extension, in
// quotes, as a file writes its name, or in words that read no kind) a file
// moves alone.
TEST_F(AskHome, AKindWithWordsBeforeItIsThatKindAndAFileNamedOutrightMovesAlone) {
    struct Kind {
        std::string word;      // as the request gives it
        std::string category;  // of the files it takes
        std::string known;     // a file of the kind, which moves
    };
    const Kind kinds[] = {{"bills", "Invoice", "Invoice_Brenholt_2026-03.pdf"},
                          {"Invoices", "Invoice", "INV-Marlow-0042.pdf"},
                          {"statements", "Statement", "Harbour_statement_2026-02.pdf"},
                          {"receipt", "Receipt", "Receipt_Lantern_2026-02-11.pdf"}};
    const std::string qualifiers[] = {"utility", "Electricity", "card", "March 2026"};
    const std::string forms[] = {"Tidy my {}", "sort {}", "put all my {} into the right folders",
                                 "Move my {} into Documents/House/Roof4"};
    const auto fresh_home = [&](std::string_view words) {
        TearDown();
        SetUp();
        downloaded("Harbour_statement_2026-02.pdf",
                   "%PDF-1.4\nHarbour Bank\nAccount statement\nStatement period 1 February 2026 to 28 February "
                   "2026\nOpening balance 100.00\nClosing balance 80.00\n");
        downloaded(fmt::format("{}.ods", words), "PK\x03\x04 sheet");
        downloaded(to_lower(words) + ".TXT", "what to pay\n");
        testing::write_settled_file(downloads() / fmt::format("{} 2", words) / "list.txt", "item,qty\nnails,4\n");
    };
    // Each kind twice, each time after another qualifier and in another form.
    for (size_t i = 0; i < 2 * std::size(kinds); ++i) {
        const size_t round = i / std::size(kinds);
        const Kind& kind = kinds[i % std::size(kinds)];
        const std::string words = fmt::format("{} {}", qualifiers[(i + round) % std::size(qualifiers)], kind.word);
        const std::string request = fmt::format(fmt::runtime(forms[(i + 2 * round) % std::size(forms)]), words);
        SCOPED_TRACE(request);
        fresh_home(words);
        const std::string message = message_of(request);
        const std::vector<std::string> moved = column("SELECT src FROM actions ORDER BY src");
        EXPECT_TRUE(std::ranges::find(moved, (downloads() / kind.known).native()) != moved.end() ||
                    std::ranges::find(moved, (desktop() / kind.known).native()) != moved.end())
            << message;
        for (const std::string& src : moved)
            EXPECT_EQ(column("SELECT category FROM proposals WHERE src = ?1 AND status = 'done'", src),
                      std::vector<std::string>{kind.category})
                << src;
        EXPECT_TRUE(message.starts_with(
            fmt::format("Organized {} matching file{}", moved.size(), moved.size() == 1 ? "" : "s")))
            << message;
        EXPECT_EQ(review_count_in(message), in_review(fmt::format("category = '{}'", kind.category))) << message;
    }

    // Named outright, a file moves alone, whatever kind it is of.
    struct Outright {
        std::string request;
        std::string file;
    };
    const Outright outright[] = {
        {"put Utility Bills.ods in Documents/House/Roof4", "Utility Bills.ods"},
        {"put “utility bills.txt” in Documents/House/Roof4", "utility bills.TXT"},
        {"Put invoice_0423 in Documents/House/Roof4", "invoice_0423.pdf"},
        {"put scan0007 in Documents/House/Roof4", "scan0007.pdf"},
        {"move corlander quote into Documents/House/Roof4", "Corlander Quote.docx"},
        {"Tidy Corlander Quote", "Corlander Quote.docx"},
    };
    for (const Outright& c : outright) {
        SCOPED_TRACE(c.request);
        fresh_home("Utility Bills");
        downloaded("invoice_0423.pdf", invoice_text("Sallow Water", 423));
        downloaded("Corlander Quote.docx", "PK\x03\x04 quote");
        EXPECT_EQ(message_of(c.request), "Organized 1 matching file.");
        EXPECT_EQ(column("SELECT src FROM actions"), std::vector<std::string>{(downloads() / c.file).native()});
    }
    // In quotes without an extension: every file of that name, and no other.
    fresh_home("Utility Bills");
    EXPECT_EQ(message_of("put “utility bills” in Documents/House/Roof4"), "Organized 2 matching files.");
    EXPECT_EQ(column("SELECT src FROM actions ORDER BY src"),
              (std::vector<std::string>{(downloads() / "Utility Bills.ods").native(),
                                        (downloads() / "utility bills.TXT").native()}));
    // A file named as a file writes its name, and not there: nothing else
    // moves in its place.
    fresh_home("Utility Bills");
    EXPECT_TRUE(message_of("put invoice_0424 in Documents/House/Roof4")
                    .starts_with("Nothing to move in ~/Downloads or ~/Desktop, the folders Vantoli watches. "
                                 "“invoice_0424” names no file there"));
    EXPECT_EQ(moves(), 0);
}

// "Everything" and "all files" name every file of the watched folders,
// beside files named after those words: every file that would move goes into
// the folder named, and what waits for a look in Review is counted.
TEST_F(AskHome, EverythingPutIntoAFolderIsEveryFileThatWouldMove) {
    for (const std::string& request :
         {"put everything in Documents/All", "Put all files in Documents/All", "sort everything into Documents/All",
          "Put all my files into my Documents/All folder", "move all the stuff to ~/Documents/All"}) {
        SCOPED_TRACE(request);
        TearDown();
        SetUp();
        downloaded("Everything", "a list of everything\n");
        downloaded("all files.txt", "all the files\n");
        testing::write_settled_file(downloads() / "stuff" / "list.txt", "item,qty\nnails,4\n");
        const std::string message = message_of(request);
        const int64_t moved = moves();
        EXPECT_GT(moved, 2) << message;
        EXPECT_EQ(message, fmt::format("Organized {} files; {} needs a quick look in Review. Looked in ~/Downloads "
                                       "and ~/Desktop, the folders Vantoli watches.",
                                       moved, in_review("1 = 1")));
        EXPECT_EQ(review_count_in(message), in_review("1 = 1"));
        for (const std::string& dst : column("SELECT dst FROM actions"))
            EXPECT_TRUE(dst.starts_with((home() / "Documents" / "All").native() + "/")) << dst;
        // What stayed is what would not move: nothing sure is left offered.
        EXPECT_EQ(count("SELECT count(*) FROM proposals WHERE status = 'pending' AND kind = 'organize' AND "
                        "confidence >= 75"),
                  0);
    }
}

// Files named after the words of the example requests, one set at a time
// beside the same loose files: singular and plural, with and without an
// extension, in other letter cases, a folder among them.
struct WordFiles {
    std::string label;
    std::vector<std::string> names;  // under Downloads; a name ending in "/" is a folder with one file
};
void PrintTo(const WordFiles& files, std::ostream* out) { *out << files.label; }

class AskExamples : public AskHome, public ::testing::WithParamInterface<WordFiles> {
protected:
    // The program's own company commands: "Make a folder for ..." runs.
    void register_commands(CommandTable& table) override { register_ask_commands(table); }

    void SetUp() override {
        AskHome::SetUp();
        testing::write_settled_file(home() / "Documents" / "taxes" / "p60 notes.txt", "P60 for the tax return\n");
        downloaded("corvanta-invoice-0042.pdf", invoice_text("Corvanta", 42));
        for (const std::string& name : GetParam().names) {
            if (name.ends_with("/"))
                downloaded(name + "list.txt", "item,qty\nnails,4\n");
            else
                downloaded(name, "item,qty\nnails,4\n");
        }
    }

    // The sources of the moves of the newest session.
    std::vector<std::string> moved_last() {
        return column(
            "SELECT src FROM actions WHERE session_id = (SELECT session_id FROM actions ORDER BY id DESC "
            "LIMIT 1) ORDER BY src");
    }
};

TEST_P(AskExamples, EachExampleDoesWhatItSaysBesideFilesNamedAfterItsWords) {
    // The help text's and the chips' searches.
    struct Search {
        std::string request, query;
    };
    for (const Search& s :
         {Search{"Find my laptop invoice", "my laptop invoice"},
          Search{"Find my MacBook invoice", "my macbook invoice"},
          Search{"Where did scan00034.pdf go?", "scan00034.pdf"}, Search{"Where did my tax return go", "tax return"},
          Search{"Where is my passport?", "my passport"}}) {
        const OrderedJson answered = ask(s.request);
        EXPECT_EQ(answered,
                  (OrderedJson{
                      {"message", fmt::format("Searching for “{}”", s.query)}, {"view", "search"}, {"query", s.query}}))
            << s.request;
    }
    EXPECT_EQ(moves(), 0);

    // The invoices move, as a kind: every file that went is an invoice, the
    // two named as such among them, whatever the files named after the word.
    const std::string invoices = message_of("Put my invoices into the right folders");
    const std::vector<std::string> moved = moved_last();
    EXPECT_EQ(invoices, fmt::format("Organized {} matching file{}.", moved.size(), moved.size() == 1 ? "" : "s"))
        << ::testing::PrintToString(moved);
    for (const char* name : {"Invoice_Brenholt_2026-03.pdf", "INV-Marlow-0042.pdf"})
        EXPECT_NE(std::ranges::find(moved, (downloads() / name).native()), moved.end()) << name;
    for (const std::string& src : moved)
        EXPECT_EQ(column("SELECT category FROM proposals WHERE src = ?1 AND status = 'done'", src),
                  std::vector<std::string>{"Invoice"})
            << src;
    EXPECT_EQ(review_count_in(invoices), in_review("category = 'Invoice'"));

    // The Desktop, and nothing else.
    const int64_t before_desktop = moves();
    const std::string desktop_answer = message_of("Organize my Desktop");
    const std::vector<std::string> from_desktop = moved_last();
    EXPECT_EQ(desktop_answer, "Organized 2 files.");
    EXPECT_EQ(moves() - before_desktop, 2);
    for (const std::string& src : from_desktop) EXPECT_TRUE(src.starts_with(desktop().native() + "/")) << src;

    // A rule sentence is stored, with its keyword as typed.
    EXPECT_EQ(message_of("Invoices go into Finance"),
              fmt::format("Got it — files mentioning “Invoices” go to ~/Documents/Finance."));
    EXPECT_EQ(column("SELECT keyword FROM rules"), std::vector<std::string>{"Invoices"});

    // Undo puts the Desktop's two back.
    EXPECT_EQ(ask("undo"), (OrderedJson{{"message", "Put 2 files back."}, {"view", "history"}, {"query", nullptr}}));
    EXPECT_TRUE(fs::exists(desktop() / "plan.txt"));

    // "desktop" comes before "documents": the Desktop alone again.
    const int64_t before_sort = moves();
    EXPECT_EQ(message_of("sort my desktop documents"), "Organized 2 files.");
    EXPECT_EQ(moves() - before_sort, 2);
    for (const std::string& src : moved_last()) EXPECT_TRUE(src.starts_with(desktop().native() + "/")) << src;

    // The taxes folder's own files, nothing named after it elsewhere.
    const std::string taxes = message_of("Tidy the taxes folder");
    for (const std::string& src : moved_last())
        EXPECT_TRUE(src.starts_with((home() / "Documents" / "taxes").native() + "/")) << taxes << " " << src;

    // A company's folder, with its invoice gathered into it.
    const std::string company = message_of("Make a folder for Corvanta");
    EXPECT_TRUE(company.starts_with("Files about “Corvanta” now go into its own folder.")) << company;
    EXPECT_EQ(column("SELECT name FROM companies"), std::vector<std::string>{"Corvanta"});
    EXPECT_FALSE(fs::exists(downloads() / "corvanta-invoice-0042.pdf")) << company;

    EXPECT_EQ(message_of("Pause"), std::string(ASK_PAUSED));
    EXPECT_EQ(message_of("Resume"), std::string(ASK_RESUMED));
    EXPECT_EQ(message_of("hello there"), std::string(ASK_HELP));
}

INSTANTIATE_TEST_SUITE_P(
    WordNamedFiles, AskExamples,
    ::testing::Values(WordFiles{"none", {}}, WordFiles{"plural_with_extension", {"invoices.csv"}},
                      WordFiles{"singular_without_extension", {"Invoice"}},
                      WordFiles{"capitals", {"INVOICES.txt", "BILLS"}},
                      WordFiles{"with_my", {"my invoices.txt", "My Invoices"}}, WordFiles{"folder", {"Invoices/"}},
                      WordFiles{"words_before_kinds",
                                {"laptop invoice.csv", "MacBook Invoices", "right invoices.txt", "Desktop Receipts/",
                                 "Everything", "all files.txt"}},
                      WordFiles{"other_words",
                                {"right folders.txt", "Desktop.txt", "desktop", "laptop invoice.txt", "taxes.txt",
                                 "Corvanta", "documents", "folder.txt"}}),
    [](const ::testing::TestParamInfo<WordFiles>& info) { return info.param.label; });

}  // namespace
}  // namespace vantoli
