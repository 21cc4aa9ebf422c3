// The ask box: which intent each request is read as, and what carrying it
// out does to the real store and folders (settings paused and resumed, rules
// stored, moves undone), with rule destinations kept inside the home folder.
#include "ask/ask.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/paths.h"
#include "core/action.h"
#include "core/search_keywords.h"
#include "engine/apply.h"
#include "engine/command_fixture.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "entities/companies.h"
#include "learn/rule_sentence.h"
#include "learn/store.h"
#include "support/temp_home.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

std::string describe(const AskIntent& intent) {
    switch (intent.kind) {
        case AskIntentKind::Search:
            return "search " + intent.text;
        case AskIntentKind::Company:
            return "company " + intent.text;
        case AskIntentKind::Rule:
            return "rule " + intent.text;
        case AskIntentKind::Undo:
            return "undo";
        case AskIntentKind::Pause:
            return intent.pause ? "pause on" : "pause off";
        case AskIntentKind::Help:
            return "help";
        case AskIntentKind::Refused:
            return "refused " + intent.text;
        case AskIntentKind::Never:
            return "never " + intent.text;
        case AskIntentKind::Organize: {
            std::string out = "organize";
            for (const std::string& category : intent.filter.categories) out += " category=" + category;
            for (FileKind kind : intent.filter.kinds) out += " kind=" + std::string(file_kind_key(kind));
            if (intent.folder) out += " folder=" + intent.folder->native();
            if (intent.company) out += " company=" + *intent.company;
            if (intent.destination) out += " into=" + intent.destination->native();
            if (intent.rule_example) out += " rule=" + *intent.rule_example;
            return out;
        }
    }
    return "?";
}

TEST(AskClassify, EachRequestIsReadAsOneIntent) {
    const fs::path home = "/h";
    FolderInventory inventory;
    inventory.folders = {{.path = "/h/Documents/Old/taxes", .name = "taxes", .depth = 3},
                         {.path = "/h/Documents/taxes", .name = "taxes", .depth = 2},
                         {.path = "/h/Archive/taxes", .name = "taxes", .depth = 2},
                         {.path = "/h/Work/Finance", .name = "finance", .depth = 2}};
    const std::vector<Company> companies{make_company("Globex Labs", "/h/Clients/Globex Labs", true),
                                         make_company("Globex", "/h/Clients/Globex", true)};
    // The user keeps music elsewhere; the other folders are the usual ones.
    const UserDirLookup user_dirs = [](UserDir dir) -> std::optional<fs::path> {
        if (dir == UserDir::Music) return fs::path("/h/Audio");
        return std::nullopt;
    };
    struct Case {
        const char* typed;
        std::string intent;
    };
    const Case cases[] = {
        {"", "help"},
        {"   ", "help"},
        {"?!.", "help"},
        {"Undo.", "undo"},
        {"put it back", "undo"},
        {"undo it", "help"},
        {"Pause organizing", "pause on"},
        {"pauses", "pause on"},
        {"Stop organising for now", "pause on"},
        {"Resume", "pause off"},
        {"start organising", "pause off"},
        {"continue", "pause off"},
        {"continue organizing", "help"},
        {"Make a folder for Acme Corp.", "company Acme Corp"},
        {"  please create a new client called Ünïcode GmbH!", "company Ünïcode GmbH"},
        {"set up a folder named ΣΟΦΙΑ Ltd!", "company ΣΟΦΙΑ Ltd"},
        {"Make a folder for Acme?", "company Acme"},
        {"make a folder for Acme?!…", "company Acme"},
        {"Make a folder for “Acme”.", "company Acme"},
        {"Make a folder for \"Acme\"", "company Acme"},
        {"Make a folder for Acme (UK);", "company Acme (UK)"},
        {"Invoices go into Finance", "rule Invoices go into Finance"},
        {"Anything related to Acme goes inside my Clients/Acme folder", "company Acme"},
        {"Bob's invoices go to Finance", "help"},
        {"Put invoices -> Finance",
         "organize category=Invoice into=/h/Work/Finance rule=Anything mentioning invoices goes into Work/Finance"},
        // A request that names a folder stores no rule; it carries one to
        // offer. The folder is where files go: which files, and from where,
        // are read from the words before it.
        {"Put payslips in my Finance/Payslips folder",
         "organize category=Payslip into=/h/Documents/Finance/Payslips rule=Anything mentioning payslips goes into "
         "Documents/Finance/Payslips"},
        {"Sort all my invoices into the Finance folder.",
         "organize category=Invoice into=/h/Work/Finance rule=Anything mentioning invoices goes into Work/Finance"},
        {"Move receipts to my Documents/Invoices",
         "organize category=Receipt into=/h/Documents/Invoices rule=Anything mentioning receipts goes into "
         "Documents/Invoices"},
        {"move receipts from my desktop into the taxes folder",
         "organize category=Receipt folder=/h/Desktop into=/h/Documents/taxes rule=Anything mentioning receipts "
         "from my desktop goes into Documents/taxes"},
        {"Put Globex invoices into Documents/Globex",
         "organize category=Invoice company=Globex into=/h/Documents/Globex rule=Anything mentioning Globex "
         "invoices goes into Documents/Globex"},
        {"Put payslips in /srv/pay", "organize category=Payslip into=/srv/pay rule=" + std::string(ASK_RULE_EXAMPLE)},
        {"Tidy the files in my taxes folder", "organize folder=/h/Documents/taxes"},
        // Saying what not to do is never a request to organize, nor a rule.
        // Saying what not to do points to where "never" is kept, with the
        // name the request gives as the pattern to add.
        {"Never move anything called todo", "never " + fmt::format(fmt::runtime(ASK_NEVER_NAMED), "todo", "todo")},
        {"never put invoices into Finance", "never " + std::string(ASK_NEVER)},
        {"Don't move anything called todo", "never " + fmt::format(fmt::runtime(ASK_NEVER_NAMED), "todo", "todo")},
        {"Never touch files named “Draft Notes”.",
         "never " + fmt::format(fmt::runtime(ASK_NEVER_NAMED), "Draft Notes", "Draft Notes")},
        {"don't move what's called *.key", "never " + std::string(ASK_NEVER)},
        {"Don’t tidy my desktop", "never " + std::string(ASK_NEVER)},
        {"do not make a folder for Acme", "never " + std::string(ASK_NEVER)},
        {"Where did my tax return go", "search tax return"},
        {"Where is my passport?", "search my passport"},
        {"Find my MacBook invoice", "search my macbook invoice"},
        {"find", "help"},
        {"show me", "search me"},
        {"Organize my Desktop", "organize folder=/h/Desktop"},
        {"sort my desktop documents", "organize folder=/h/Desktop"},
        {"tidy my movies", "organize folder=/h/Videos"},
        {"tidy my music", "organize folder=/h/Audio"},
        {"clean up the photos folder", "organize category=Photo folder=/h/Pictures"},
        {"Tidy the taxes folder", "organize folder=/h/Documents/taxes"},
        {"Tidy the nowhere folder", "organize"},
        {"Put my invoices and PDFs and bills into the right folders", "organize category=Invoice kind=pdf"},
        {"Organize the Globex Labs files", "organize company=Globex Labs"},
        {"gather globex stuff", "organize company=Globex"},
        // Words before a kind word say which of that kind.
        {"Tidy my utility bills", "organize category=Invoice"},
        {"Sort my Card Statements.", "organize category=Statement"},
        // Every file, into the folder named: no rule to offer.
        {"put everything in Documents/All", "organize into=/h/Documents/All"},
        {"Put all my files into my Documents/All folder", "organize into=/h/Documents/All"},
        {"hello there", "help"},
    };
    for (const Case& c : cases) {
        const AskIntent intent = classify_request(c.typed, normalize_request(c.typed), inventory, companies, home,
                                                  HomeFolders::under(home), user_dirs);
        EXPECT_EQ(describe(intent), c.intent) << c.typed;
    }
}

TEST(AskProposals, OnlyTheCandidatesMatchingTheFilterAreKeptAndOnlySureOrganizeOnesApply) {
    auto proposal = [](std::string id, std::string src, std::string category, FileKind kind, uint8_t confidence,
                       ProposalKind pk = ProposalKind::Organize) {
        Proposal p;
        p.id = std::move(id);
        p.src = std::move(src);
        p.category = std::move(category);
        p.file_kind = kind;
        p.confidence = confidence;
        p.kind = pk;
        return p;
    };
    const std::vector<Proposal> pending{
        proposal("a", "/h/D/a.pdf", "invoice", FileKind::Pdf, 90),
        proposal("b", "/h/D/b.png", "Photo", FileKind::Image, 99),
        proposal("c", "/h/D/c.pdf", "Receipt", FileKind::Pdf, 74),
        proposal("d", "/h/elsewhere.pdf", "Invoice", FileKind::Pdf, 99),
        proposal("e", "/h/D/e.pdf", "Invoice", FileKind::Pdf, 99, ProposalKind::Duplicate),
    };
    const std::unordered_set<std::string> candidates{"/h/D/a.pdf", "/h/D/b.png", "/h/D/c.pdf", "/h/D/e.pdf"};
    struct Case {
        RequestFilter filter;
        std::vector<std::string> kept, sure;
    };
    const Case cases[] = {
        {{}, {"a", "b", "c", "e"}, {"a", "b"}},
        {{.categories = {"Invoice"}, .kinds = {}}, {"a", "e"}, {"a"}},
        {{.categories = {}, .kinds = {FileKind::Pdf}}, {"a", "c", "e"}, {"a"}},
        {{.categories = {"Photo"}, .kinds = {FileKind::Archive}}, {"b"}, {"b"}},
    };
    for (const Case& c : cases) {
        const std::vector<Proposal> kept = filter_request_proposals(pending, candidates, c.filter);
        std::vector<std::string> ids;
        for (const Proposal& p : kept) ids.push_back(p.id);
        EXPECT_EQ(ids, c.kept);
        EXPECT_EQ(sure_request_ids(kept), c.sure);
    }
}

TEST(AskProposals, TheOrganizeAnswerSaysWhatMovedAndWhatWaitsForReview) {
    struct Case {
        uint64_t done, review;
        bool filtered;
        AskAnswer answer;
    };
    const std::optional<std::string> review = std::string("review");
    const Case cases[] = {
        {0, 0, false, {"All files there are already in the right place.", std::nullopt, std::nullopt}},
        {0, 3, false, {"3 files need a quick look in Review before moving.", review, std::nullopt}},
        {0, 1, true, {"1 matching file needs a quick look in Review before moving.", review, std::nullopt}},
        {1, 0, true, {"Organized 1 matching file.", std::nullopt, std::nullopt}},
        {1, 0, false, {"Organized 1 file.", std::nullopt, std::nullopt}},
        {3, 0, true, {"Organized 3 matching files.", std::nullopt, std::nullopt}},
        {2, 1, false, {"Organized 2 files; 1 needs a quick look in Review.", review, std::nullopt}},
        {1, 2, true, {"Organized 1 matching file; 2 need a quick look in Review.", review, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(organize_answer(c.done, c.review, c.filtered), c.answer) << c.answer.message;
}

class AskCommand : public testing::CommandTest {
protected:
    void register_commands(CommandTable& table) override { register_ask_commands(table, AskServices{}); }

    std::string ask_reply(std::string_view text) { return run("ask", dump_json(OrderedJson{{"text", text}})); }
    Settings stored_settings() {
        auto stored = load_settings(db());
        EXPECT_TRUE(stored) << stored.error().full();
        return stored.value_or(Settings{});
    }
    fs::path documents() { return home() / "Documents"; }
};

TEST_F(AskCommand, AnswersCarryTheMessageViewAndQuery) {
    struct Case {
        const char* text;
        std::string reply;
    };
    const Case cases[] = {
        {"Where is my passport",
         R"(ok {"message":"Searching for “my passport”","view":"search","query":"my passport"})"},
        {"hello", R"(ok {"message":")" + std::string(ASK_HELP) + R"(","view":null,"query":null})"},
        {"undo", R"(ok {"message":"There's nothing to undo.","view":null,"query":null})"},
        {"Organize my Desktop", R"(ok {"message":"Nothing to organize there.","view":null,"query":null})"},
        {"Make a folder for Acme", "error " + std::string(ASK_NO_COMPANIES)},
    };
    for (const Case& c : cases) EXPECT_EQ(ask_reply(c.text), c.reply) << c.text;
}

// What each sentence does to the files, the rules and the settings row: only
// a pause or a resume writes the row, once; saying what not to do runs
// nothing; a request that names a folder and moves nothing says no rule came
// of it, and quotes one that would.
TEST_F(AskCommand, EachSentenceDoesWhatItSaysAndNoMore) {
    fs::create_directories(documents() / "Finance" / "Payslips");
    const fs::path invoice = home() / "Downloads" / "Invoice_Globex_2024-04.pdf";
    write_file(invoice, "%PDF-1.4\nInvoice\nInvoice number 101\nTotal due 100.00 EUR\n");
    // Every write of the settings record, counted.
    ASSERT_TRUE(db().execute("CREATE TABLE settings_writes (at INTEGER)"));
    for (const char* event : {"INSERT", "UPDATE"})
        ASSERT_TRUE(
            db().execute(fmt::format("CREATE TRIGGER settings_{0} AFTER {0} ON settings "
                                     "WHEN NEW.key = 'settings' BEGIN INSERT INTO settings_writes VALUES (1); END",
                                     event)));

    const std::string never = R"(ok {"message":")" + fmt::format(fmt::runtime(ASK_NEVER_NAMED), "todo", "todo") +
                              R"(","view":"preferences","query":null})";
    const std::string refusal = fmt::format(R"(ok {{"message":"{}","view":"preferences","query":null}})", ASK_NEVER);
    const std::string payslip_rule = "Anything mentioning payslips goes into Documents/Finance/Payslips";
    struct Case {
        std::string sentence;
        std::string reply;
        int64_t settings_writes;
        bool invoice_stays;
    };
    const Case cases[] = {
        {"Never move anything called todo", never, 0, true},
        {"Don't move anything called todo", never, 0, true},
        {"Do not put invoices into Finance", refusal, 0, true},
        {"Where is my passport",
         R"(ok {"message":"Searching for “my passport”","view":"search","query":"my passport"})", 0, true},
        {"Put payslips in my Finance/Payslips folder",
         R"(ok {"message":"All matching files there are already in the right place. No rule was saved. To make one, add “)" +
             payslip_rule + R"(” in Preferences → Rules & limits.","view":null,"query":null})",
         0, true},
        {"Put invoices in /srv/pay", "error " + std::string(DESTINATION_OUTSIDE_HOME), 0, true},
        {"Pause", R"(ok {"message":"Paused — nothing will move until you resume.","view":null,"query":null})", 1, true},
        {"resume", R"(ok {"message":"Resumed.","view":null,"query":null})", 1, true},
        {"Move invoices to Bills/Invoices", R"(ok {"message":"Organized 1 matching file.","view":null,"query":null})",
         0, false},
    };
    for (const Case& c : cases) {
        const int64_t writes = count("SELECT count(*) FROM settings_writes");
        EXPECT_EQ(ask_reply(c.sentence), c.reply) << c.sentence;
        EXPECT_EQ(count("SELECT count(*) FROM settings_writes") - writes, c.settings_writes) << c.sentence;
        EXPECT_EQ(fs::exists(invoice), c.invoice_stays) << c.sentence;
        EXPECT_EQ(count("SELECT count(*) FROM rules"), 0) << c.sentence;
    }
    EXPECT_FALSE(stored_settings().paused);
    EXPECT_FALSE(current_settings(state()).paused);

    // The quoted sentence stores the rule the request read like.
    const auto quoted = parse_rule_sentence(payslip_rule, {}, HomeFolders::under(home()));
    ASSERT_TRUE(quoted) << quoted.error().full();
    EXPECT_EQ(quoted->keyword, "payslips");
    EXPECT_EQ(quoted->dest, documents() / "Finance" / "Payslips");
}

// The windows reload when something stored changed, once; a search, help or
// a refused sentence leaves them alone.
TEST_F(AskCommand, OnlyWhatChangesSomethingIsAnnounced) {
    write_file(home() / "Downloads" / "Invoice_Globex_2024-04.pdf",
               "%PDF-1.4\nInvoice\nInvoice number 101\nTotal due 100.00 EUR\n");
    const auto asking = [](const char* what, std::string_view text) {
        return NamedCall{what, "ask", dump_json(OrderedJson{{"text", text}})};
    };
    EXPECT_EQ(announced({asking("never", "Never move anything called todo"), asking("search", "Find my laptop invoice"),
                         asking("help", "hello"), asking("pause", "pause"), asking("resume", "resume"),
                         asking("payslips", "Put payslips in my Finance/Payslips folder")}),
              "never ok\nsearch ok\nhelp ok\n"
              "vantoli://updated\npause ok\n"
              "vantoli://updated\nresume ok\n"
              "vantoli://updated\npayslips ok\n");
}

// Paused, a request to move files is still carried out: the user asked.
TEST_F(AskCommand, ARequestToMoveFilesMovesThemWhilePaused) {
    const fs::path invoice = home() / "Downloads" / "Invoice_Harlow_2024-05.pdf";
    write_file(invoice, "%PDF-1.4\nInvoice\nInvoice number 202\nTotal due 80.00 EUR\n");
    ASSERT_THAT(ask_reply("Pause"), ::testing::StartsWith("ok "));
    ASSERT_TRUE(current_settings(state()).paused);
    EXPECT_EQ(ask_reply("Move invoices to Bills/Invoices"),
              R"(ok {"message":"Organized 1 matching file.","view":null,"query":null})");
    EXPECT_FALSE(fs::exists(invoice));
}

TEST_F(AskCommand, PauseAndResumeReachTheStoredAndTheHeldSettings) {
    EXPECT_EQ(ask_reply("Pause for now"),
              R"(ok {"message":"Paused — nothing will move until you resume.","view":null,"query":null})");
    EXPECT_TRUE(stored_settings().paused);
    EXPECT_TRUE(current_settings(state()).paused);

    EXPECT_EQ(ask_reply("Resume!"), R"(ok {"message":"Resumed.","view":null,"query":null})");
    EXPECT_FALSE(stored_settings().paused);
    EXPECT_FALSE(current_settings(state()).paused);
}

TEST_F(AskCommand, UndoPutsBackTheLastSessionAnApplyMoved) {
    const fs::path src = home() / "Downloads" / "acme-invoice.pdf";
    write_file(src, "%PDF-1.4 invoice");
    const Proposal p = stored_proposal(src, documents() / "Invoices");
    const auto applied = apply_proposals(db(), current_settings(state()), {p.id}, SESSION_REVIEW, "Approved");
    ASSERT_TRUE(applied) << applied.error().full();
    ASSERT_EQ(applied->done, 1u);
    ASSERT_FALSE(fs::exists(src));

    EXPECT_EQ(ask_reply("Undo the last move."), R"(ok {"message":"Put 1 file back.","view":"history","query":null})");
    EXPECT_TRUE(fs::exists(src));
    EXPECT_FALSE(fs::exists(documents() / "Invoices" / "acme-invoice.pdf"));
    EXPECT_EQ(ask_reply("undo"), R"(ok {"message":"There's nothing to undo.","view":null,"query":null})");
}

TEST_F(AskCommand, RuleSentencesAreStoredOnlyWithADestinationInsideHome) {
    fs::create_directories(home() / "Outside");
    fs::create_symlink("/", home() / "Outside" / "root");
    struct Case {
        std::string sentence;
        std::string reply;  // "" when a rule is stored
        std::string dest;   // the stored destination
        std::string shown;  // the destination as the answer writes it
    };
    const std::string inside = (home() / "Finance").native();
    const Case cases[] = {
        {"Invoices go into Finance", "", (documents() / "Finance").native(), "~/Documents/Finance"},
        {"Bills go into Documents/Finance/Utilities", "", (documents() / "Finance/Utilities").native(),
         "~/Documents/Finance/Utilities"},
        {"“tax files” go to ~/Finance", "", inside, "~/Finance"},
        {"Receipts go to " + inside, "", inside, "~/Finance"},
        {"Payslips go to ~/../elsewhere", std::string(RULE_DEST_PARENT_STEP), "", ""},
        {"Payslips go to Work/../../../etc", std::string(RULE_DEST_PARENT_STEP), "", ""},
        {"Payslips go to /etc/cron.d", std::string(RULE_DEST_OUTSIDE_HOME), "", ""},
        {"Payslips go to ~/Outside/root/etc", std::string(RULE_DEST_OUTSIDE_HOME), "", ""},
    };
    for (const Case& c : cases) {
        const int64_t before = count("SELECT count(*) FROM rules");
        const std::string reply = ask_reply(c.sentence);
        if (!c.reply.empty()) {
            EXPECT_EQ(reply, "error " + c.reply) << c.sentence;
            EXPECT_EQ(count("SELECT count(*) FROM rules"), before) << c.sentence;
            continue;
        }
        EXPECT_THAT(reply, ::testing::StartsWith(R"(ok {"message":"Got it — files mentioning “)")) << c.sentence;
        EXPECT_THAT(reply, ::testing::HasSubstr(" go to " + c.shown + ".\"")) << c.sentence;
        EXPECT_EQ(column("SELECT dest FROM rules ORDER BY id DESC LIMIT 1"), std::vector<std::string>{c.dest});
        EXPECT_EQ(column("SELECT text FROM rules ORDER BY id DESC LIMIT 1"), std::vector<std::string>{c.sentence});
    }
}

TEST_F(AskCommand, OrganizeWorksOnTheNamedFolderOrTheWatchedOnesAndKeepsToTheFilter) {
    const fs::path screenshot = home() / "Desktop" / "Screenshot 2024-03-01 at 10.00.00.png";
    const fs::path desk_invoice = home() / "Desktop" / "Invoice_Acme_2024-03.pdf";
    const fs::path downloaded_invoice = home() / "Downloads" / "Invoice_Globex_2024-04.pdf";
    const fs::path elsewhere = home() / "Music" / "Invoice_Initech_2024-05.pdf";
    write_file(screenshot, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
    int number = 100;
    for (const fs::path& path : {desk_invoice, downloaded_invoice, elsewhere})
        write_file(path, fmt::format("%PDF-1.4\nInvoice\nInvoice number {}\nTotal due 100.00 EUR\n", ++number));

    // The watched folders (Downloads, Desktop), invoices only.
    EXPECT_EQ(ask_reply("Put my invoices into the right folders"),
              R"(ok {"message":"Organized 2 matching files.","view":null,"query":null})");
    EXPECT_FALSE(fs::exists(desk_invoice));
    EXPECT_FALSE(fs::exists(downloaded_invoice));
    EXPECT_TRUE(fs::exists(screenshot));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(count("SELECT count(*) FROM actions a JOIN sessions s ON s.id = a.session_id WHERE s.kind = 'review' "
                    "AND s.label = ?1",
                    std::string(ASK_SESSION_LABEL)),
              2);

    // A named folder, and nothing else.
    EXPECT_EQ(ask_reply("tidy my desktop"), R"(ok {"message":"Organized 1 file.","view":null,"query":null})");
    EXPECT_FALSE(fs::exists(screenshot));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(ask_reply("tidy my desktop"), R"(ok {"message":"Nothing to organize there.","view":null,"query":null})");
}

TEST_F(AskCommand, ARequestNamingACompanyReadsTheWatchedFoldersAsThePassDoes) {
    ASSERT_TRUE(db().execute("INSERT INTO companies (name, path, created_at) VALUES ('Acme', ?1, 1)",
                             (home() / "Clients" / "Acme").native()));
    state().lock_settings()->watched = {"~/Downloads"};
    const fs::path invoice = home() / "Downloads" / "acme-invoice-2024-03.pdf";
    write_file(invoice, "%PDF-1.4\nInvoice\nInvoice number 123\nTotal due 100.00 EUR\n");
    write_file(home() / "Downloads" / "Invoice_Globex_2024-04.pdf", "%PDF-1.4\nInvoice\nTotal due 1.00 EUR\n");

    EXPECT_EQ(ask_reply("Organize the Acme files"), R"(ok {"message":"Organized 1 file.","view":null,"query":null})");
    EXPECT_FALSE(fs::exists(invoice));
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "Invoice_Globex_2024-04.pdf"));
}

// Requests that put files into a folder they name, each over the same home:
// payslips already filed in that folder's year folder (one of them offered
// to its company's folder since), payslips in Downloads and on the Desktop
// offered into the folder or to a company's, a payslip the user turned down
// (no offer), and an invoice. Files move into the named folder and nowhere
// else, what is in it stays, and the answer counts what moved.
struct IntoFolderCase {
    const char* sentence;
    std::vector<std::string> moved;  // the files that end up in the named folder, sorted
    std::string message;
};

class AskIntoFolder : public AskCommand, public ::testing::WithParamInterface<IntoFolderCase> {
protected:
    void SetUp() override {
        AskCommand::SetUp();
        ASSERT_TRUE(db().execute("INSERT INTO companies (name, path, created_at) VALUES ('Brightmoor Looms', ?1, 1)",
                                 company().native()));
        fs::create_directories(payslips() / "2026");
        // Filed by the first tidy-up before the company was added; now the
        // pass offers it to the company's folder.
        const fs::path january = downloaded("payslip-january.txt", payslip("Brightmoor Looms", 1));
        const Proposal filed = stored_proposal(january, payslips() / "2026", [](Proposal& p) {
            p.category = "Payslip";
            p.file_kind = FileKind::Document;
        });
        ASSERT_TRUE(apply_proposals(db(), current_settings(state()), {filed.id}, SESSION_REVIEW, "First tidy-up"));
        ASSERT_TRUE(fs::exists(filed_january()));
        downloaded("payslip-february.txt", payslip("Quillford Textiles", 2));
        downloaded("brightmoor-looms-payslip-march.txt", payslip("Brightmoor Looms", 3));
        testing::write_settled_file(home() / "Desktop" / "payslip-may.txt", payslip("Quillford Textiles", 5));
        downloaded("invoice-globex-1001.txt", "Invoice\nInvoice number 1001\nGlobex Ltd\nTotal due 100.00 EUR\n");
        // Turned down before: no pass offers it again.
        const fs::path april = downloaded("payslip-april.txt", payslip("Quillford Textiles", 4));
        stored_proposal(april, home() / "Elsewhere", [](Proposal& p) {
            p.category = "Payslip";
            p.status = PROPOSAL_IGNORED;
        });
    }

    fs::path payslips() { return documents() / "Finance" / "Payslips"; }
    fs::path company() { return home() / "Work" / "Brightmoor Looms"; }
    fs::path filed_january() { return payslips() / "2026" / "payslip-january.txt"; }

    fs::path downloaded(const std::string& name, const std::string& text) {
        return testing::write_settled_file(home() / "Downloads" / name, text);
    }
    static std::string payslip(std::string_view employer, int month) {
        return fmt::format(
            "PAYSLIP\n{}\nEmployee Alex Doe\nPay date 28.{:02}.2026\nBasic pay 3,100.00\nNet pay 2,450.00\n", employer,
            month);
    }

    // The names of the files below a folder, sorted.
    static std::vector<std::string> files_below(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file()) names.push_back(it->path().filename().native());
        std::ranges::sort(names);
        return names;
    }
};

TEST_P(AskIntoFolder, FilesMoveIntoTheNamedFolderAndNowhereElse) {
    const IntoFolderCase& c = GetParam();
    const std::string reply = ask_reply(c.sentence);
    EXPECT_EQ(reply, fmt::format(R"(ok {{"message":"{}","view":{},"query":null}})", c.message,
                                 c.message.find("Review") == std::string::npos ? "null" : "\"review\""));

    std::vector<std::string> in_folder = c.moved;
    in_folder.push_back("payslip-january.txt");
    std::ranges::sort(in_folder);
    EXPECT_EQ(files_below(payslips()), in_folder);
    EXPECT_TRUE(fs::exists(filed_january())) << "what was in the folder stays";
    EXPECT_EQ(files_below(company()), std::vector<std::string>{});
    EXPECT_EQ(fs::exists(home() / "Downloads" / "invoice-globex-1001.txt"),
              std::ranges::find(c.moved, "invoice-globex-1001.txt") == c.moved.end());
    EXPECT_TRUE(fs::exists(home() / "Downloads" / "payslip-april.txt"));
    // Every move of the request went into the named folder.
    for (const std::string& dst :
         column("SELECT a.dst FROM actions a JOIN sessions s ON s.id = a.session_id WHERE s.label = ?1",
                std::string(ASK_SESSION_LABEL)))
        EXPECT_TRUE(is_inside(payslips(), fs::path(dst))) << dst;
    EXPECT_EQ(count("SELECT count(*) FROM actions a JOIN sessions s ON s.id = a.session_id WHERE s.label = ?1",
                    std::string(ASK_SESSION_LABEL)),
              static_cast<int64_t>(c.moved.size()));
}

const std::vector<std::string> THREE_PAYSLIPS = {"brightmoor-looms-payslip-march.txt", "payslip-february.txt",
                                                 "payslip-may.txt"};
INSTANTIATE_TEST_SUITE_P(
    Sentences, AskIntoFolder,
    ::testing::Values(
        IntoFolderCase{"Put payslips in my Finance/Payslips folder", THREE_PAYSLIPS, "Organized 3 matching files."},
        IntoFolderCase{"put all my payslips into the payslips folder", THREE_PAYSLIPS, "Organized 3 matching files."},
        IntoFolderCase{"Sort payslips into ~/Documents/Finance/Payslips", THREE_PAYSLIPS,
                       "Organized 3 matching files."},
        IntoFolderCase{"File my payslips under Finance/Payslips.", THREE_PAYSLIPS, "Organized 3 matching files."},
        // From one folder only.
        IntoFolderCase{"Move payslips from my Desktop to Documents/Finance/Payslips",
                       {"payslip-may.txt"},
                       "Organized 1 matching file."},
        // Everything: every file of the watched folders that would move goes
        // into the folder, whatever it was offered (the invoice, the payslip
        // offered to its company's folder), and the answer says where it
        // looked. The payslip turned down has no offer and stays.
        IntoFolderCase{"Put everything into my Finance/Payslips folder",
                       {"brightmoor-looms-payslip-march.txt", "invoice-globex-1001.txt", "payslip-february.txt",
                        "payslip-may.txt"},
                       "Organized 4 files. Looked in ~/Downloads and ~/Desktop, the folders Vantoli watches."},
        IntoFolderCase{"move all my files to Documents/Finance/Payslips",
                       {"brightmoor-looms-payslip-march.txt", "invoice-globex-1001.txt", "payslip-february.txt",
                        "payslip-may.txt"},
                       "Organized 4 files. Looked in ~/Downloads and ~/Desktop, the folders Vantoli watches."}),
    [](const ::testing::TestParamInfo<IntoFolderCase>& info) { return std::to_string(info.index); });

// Which entries a request's words name, over names made up for the table:
// names with blanks, with and without extensions, in other letter cases,
// names that begin other names, and names made of request words. A name of
// kind words alone names its file only with its extension or in quotes.
TEST(AskNamedFiles, TheWordsNameAFileByItsWholeNameWithOrWithoutItsExtension) {
    const std::vector<fs::path> entries{
        "/h/Downloads/Velmont Bid.pdf",
        "/h/Downloads/velmont bid 2.pdf",
        "/h/Downloads/velmont bid final.pdf",
        "/h/Downloads/velmont  photo notes.PDF",
        "/h/Desktop/Velmont Bid.docx",
        "/h/Downloads/ledger.xlsx",
        "/h/Downloads/ledger",
        "/h/Downloads/notes.tar.gz",
        "/h/Downloads/Ålesund kart.png",
        "/h/Downloads/desktop.ini",
        "/h/Downloads/it's mine.txt",
        "/h/Desktop/Old Drafts",
        "/h/Downloads/invoices.csv",
        "/h/Downloads/Receipt",
        "/h/Downloads/My Payslips.TXT",
        "/h/Desktop/PDFs",
        "/h/Downloads/photo 2.jpg",
    };
    struct Case {
        std::string subject;  // as normalize_request leaves it
        bool folder_named;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"put velmont bid.pdf", false, {"/h/Downloads/Velmont Bid.pdf"}},
        {"velmont bid.pdf", false, {"/h/Downloads/Velmont Bid.pdf"}},
        // Without its extension: every file of that name.
        {"put velmont bid", false, {"/h/Desktop/Velmont Bid.docx", "/h/Downloads/Velmont Bid.pdf"}},
        {"move the file called velmont bid 2", false, {"/h/Downloads/velmont bid 2.pdf"}},
        {"sort my “velmont bid final.pdf”", false, {"/h/Downloads/velmont bid final.pdf"}},
        {"put velmont   photo notes.pdf", false, {"/h/Downloads/velmont  photo notes.PDF"}},
        {"file velmont photo notes", false, {"/h/Downloads/velmont  photo notes.PDF"}},
        {"put ålesund kart.png", false, {"/h/Downloads/Ålesund kart.png"}},
        {"tidy notes.tar", false, {"/h/Downloads/notes.tar.gz"}},
        {"tidy notes.tar.gz", false, {"/h/Downloads/notes.tar.gz"}},
        {"put ledger", false, {"/h/Downloads/ledger"}},
        {"put ledger.xlsx", false, {"/h/Downloads/ledger.xlsx"}},
        {"put it's mine.txt", false, {"/h/Downloads/it's mine.txt"}},
        {"move old drafts", false, {"/h/Desktop/Old Drafts"}},
        // Where the files go or come from may follow the name.
        {"put velmont bid.pdf into the right folder", false, {"/h/Downloads/Velmont Bid.pdf"}},
        {"move velmont bid 2 from my downloads", true, {"/h/Downloads/velmont bid 2.pdf"}},
        {"put velmont bid.pdf and ledger.xlsx", false, {"/h/Downloads/Velmont Bid.pdf", "/h/Downloads/ledger.xlsx"}},
        // A name that only begins the words, or only part of a name.
        {"put velmont bid 3", false, {}},
        {"put velmont", false, {}},
        {"put bid.pdf", false, {}},
        {"put velmont bid.pdf later", false, {}},
        {"put velmont files", false, {}},
        {"put my pdfs", false, {}},
        // A folder the request names is no file's name.
        {"tidy my desktop", true, {}},
        {"put desktop", false, {"/h/Downloads/desktop.ini"}},
        {"", false, {}},
        // Kind words stay kinds, singular or plural, in any case, whatever
        // files are named after them; with the extension or in quotes they
        // name the file.
        {"put my invoices into the right folders", false, {}},
        {"put invoices", false, {}},
        {"put invoices.csv into the right folder", false, {"/h/Downloads/invoices.csv"}},
        {"put “invoices” in the right folder", false, {"/h/Downloads/invoices.csv"}},
        {"put \"invoices.csv\"", false, {"/h/Downloads/invoices.csv"}},
        {"sort receipt", false, {}},
        {"sort my receipt from downloads", true, {}},
        {"sort ‘receipt’ from downloads", true, {"/h/Downloads/Receipt"}},
        {"file my payslips", false, {}},
        {"file my payslips.txt", false, {"/h/Downloads/My Payslips.TXT"}},
        {"file “my payslips”", false, {"/h/Downloads/My Payslips.TXT"}},
        {"tidy pdfs", false, {}},
        {"tidy 'pdfs'", false, {"/h/Desktop/PDFs"}},
        // A word of its own beside the kind word names the file.
        {"put photo 2 into my pictures", true, {"/h/Downloads/photo 2.jpg"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> named;
        for (const fs::path& path : files_named(entries, c.subject, c.folder_named)) named.push_back(path.native());
        std::ranges::sort(named);
        EXPECT_EQ(named, c.named) << c.subject;
    }

    struct ByExtension {
        std::string subject;
        bool names;
    };
    const ByExtension by_extension[] = {
        {"put velmont bid.pdf", true},
        {"put “report.final.docx”", true},
        {"sort ålesund kart.png", true},
        {"put velmont bid", false},
        {"put *.pdf", false},
        {"put my pdfs", false},
        {"put version 1.2 drafts", false},
        {"put receipts from shop.com", false},
        {"put .pdf files", false},
        {"put “invoices”", true},
        {"put 'receipt' in my documents", true},
        {"put my invoices into the right folders", false},
        {"put receipts from “shop”", false},
    };
    for (const ByExtension& c : by_extension) EXPECT_EQ(names_a_file(c.subject), c.names) << c.subject;

    // The words an answer quotes as what the request asked for.
    struct AskedFor {
        std::string subject, asked;
    };
    const AskedFor asked[] = {
        {"put quote", "quote"},
        {"Put ..", ".."},
        {"Put my Eastwick files", "Eastwick files"},
        {"move the “Roof Quote.pdf”", "Roof Quote.pdf"},
        {"Tidy report.pdf from my Desktop.", "report.pdf"},
        {"put the gutters", "gutters"},
        {"Put my invoices into the right folders", "invoices"},
        {"put everything", ""},
        {"Put all my files", ""},
        {"sort the stuff", ""},
        {"put", ""},
    };
    for (const AskedFor& c : asked) EXPECT_EQ(asked_for(c.subject), c.asked) << c.subject;
}

// Words before a kind word say which of that kind, and name no file,
// whatever files share them: every kind word of the search box, singular and
// plural, after qualifiers of one and two words, with "my" and in capitals,
// beside a spreadsheet and a file without an extension named after the
// words. The same files are named by their name with its extension, in
// quotes, or in words that read no kind; a word written as only a file's
// name writes it names a file, unless it says which of a kind.
TEST(AskNamedFiles, AWordBeforeAKindWordSaysWhichOfTheKindAndNamesNoFile) {
    const auto capitals = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string qualifiers[] = {"utility", "electricity", "card", "2024", "home insurance", "Q3"};
    for (const SearchKeyword& row : search_keywords()) {
        for (const std::string_view kind_word : row.words) {
            if (kind_word.empty()) continue;
            RequestFilter kind;
            if (row.kind)
                kind.kinds.push_back(*row.kind);
            else
                kind.categories.emplace_back(row.category);
            for (const std::string& qualifier : qualifiers) {
                const std::string words = fmt::format("{} {}", qualifier, kind_word);
                const std::string lower = normalize_request(words);
                const std::vector<fs::path> entries{fmt::format("/h/Downloads/{}.ods", lower),
                                                    fmt::format("/h/Downloads/{}", capitals(words)),
                                                    fmt::format("/h/Desktop/my {}.txt", words)};
                struct Case {
                    std::string subject;  // as normalize_request leaves it
                    bool folder_named;
                    std::vector<fs::path> named;  // none: the words read the kind
                };
                const Case cases[] = {
                    {"tidy my " + lower, false, {}},
                    {"sort " + lower, false, {}},
                    {"put all my " + lower + " into the right folders", false, {}},
                    {"put the " + lower + " in documents/all", false, {}},
                    {"move my " + lower + " from my downloads", true, {}},
                    {"tidy my " + lower + ".ods", false, {entries[0]}},
                    {"put “" + lower + "” in documents/all", false, {entries[1]}},
                    {"put \"my " + lower + ".txt\" in documents/all", false, {entries[2]}},
                };
                for (const Case& c : cases) {
                    SCOPED_TRACE(c.subject);
                    EXPECT_EQ(files_named(entries, c.subject, c.folder_named), c.named);
                    EXPECT_EQ(names_a_file(c.subject), !c.named.empty());
                    if (c.named.empty()) EXPECT_EQ(read_request_filter(c.subject), kind);
                }
            }
        }
    }

    // Words that read no kind name the file; so does a word written as a
    // file's name writes it, there or not, unless a kind word follows it.
    const std::vector<fs::path> entries{"/h/Downloads/Corlander Quote.pdf", "/h/Downloads/utility notes.txt",
                                        "/h/Downloads/invoice_0423.pdf", "/h/Downloads/SCAN0007.PDF",
                                        "/h/Downloads/bills 2024.xlsx"};
    struct Named {
        std::string subject;
        std::vector<fs::path> named;
        bool names;  // names_a_file: when no such file is there, nothing else is taken
    };
    const Named named[] = {
        {"put corlander quote in documents/house", {entries[0]}, false},
        {"tidy my utility notes", {entries[1]}, false},
        {"put invoice_0423 in documents/house", {entries[2]}, true},
        {"tidy scan0007", {entries[3]}, true},
        {"tidy my bills 2024", {entries[4]}, false},
        {"put invoice_0424 in documents/house", {}, true},
        {"put inv-0042 in documents/house", {}, true},
        {"put my q3 invoices in documents/house", {}, false},
        {"put my 2nd_floor bills in documents/house", {}, false},
        {"put my 2024 payslips in documents/house", {}, false},
    };
    for (const Named& c : named) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(files_named(entries, c.subject, false), c.named);
        EXPECT_EQ(names_a_file(c.subject), c.names);
    }
    // A company whose name is written so is the company's.
    EXPECT_FALSE(names_a_file("put the 3m files in documents/house", true));
    EXPECT_TRUE(names_a_file("put the 3m files in documents/house", false));
    EXPECT_TRUE(names_a_file("put 3m report.pdf in documents/house", true));
}

// Requests over one home, each asked afresh: a sender with four files in
// Downloads (one named like the start of another's), another sender's
// invoice, and a photo. A request that names a file moves that file alone
// into the folder it names; one that names the sender or a kind moves those.
struct NamedRequestCase {
    std::string sentence;
    std::vector<std::string> moved;  // the files that end up in the folder, sorted
    std::string message;
};
void PrintTo(const NamedRequestCase& c, std::ostream* out) { *out << c.sentence; }

class AskNamedRequest : public AskCommand, public ::testing::WithParamInterface<NamedRequestCase> {
protected:
    void SetUp() override {
        AskCommand::SetUp();
        ASSERT_TRUE(db().execute("INSERT INTO companies (name, path, created_at) VALUES ('Corlander', ?1, 1)",
                                 (home() / "Work" / "Corlander").native()));
        fs::create_directories(roof());
        downloaded("Corlander Quote.pdf", invoice("Corlander", 501));
        downloaded("corlander quote 2.pdf", invoice("Corlander", 502));
        downloaded("corlander  site notes.pdf", invoice("Corlander", 503));
        downloaded("corlander invoice.pdf", invoice("Corlander", 504));
        downloaded("gutter invoice.pdf", invoice("Brenholt", 505));
        testing::write_settled_file(home() / "Downloads" / "IMG_2211.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "x");
    }

    fs::path roof() { return documents() / "House" / "Roof"; }
    void downloaded(const std::string& name, const std::string& text) {
        testing::write_settled_file(home() / "Downloads" / name, text);
    }
    static std::string invoice(std::string_view sender, int number) {
        return fmt::format("%PDF-1.4\nInvoice\n{} Ltd\nInvoice number {}\nTotal due 100.00 EUR\n", sender, number);
    }
};

TEST_P(AskNamedRequest, MovesWhatTheRequestNames) {
    const NamedRequestCase& c = GetParam();
    EXPECT_EQ(ask_reply(c.sentence), fmt::format(R"(ok {{"message":"{}","view":null,"query":null}})", c.message));
    std::vector<std::string> in_roof;
    for (const auto& entry : fs::directory_iterator(roof())) in_roof.push_back(entry.path().filename().native());
    std::ranges::sort(in_roof);
    EXPECT_EQ(in_roof, c.moved);
    // Everything else is still where it was.
    size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home() / "Downloads")) ++left;
    EXPECT_EQ(left, 6 - c.moved.size());
}

// Without a folder to put it into, the file named goes where the program
// offers, and no other.
TEST_F(AskNamedRequest, ARequestWithoutAFolderMovesOnlyTheFileItNames) {
    const fs::path named = home() / "Downloads" / "corlander quote 2.pdf";
    const std::string reply = ask_reply("Tidy Corlander Quote 2");
    EXPECT_FALSE(fs::exists(named)) << reply;
    EXPECT_EQ(reply, R"(ok {"message":"Organized 1 matching file.","view":null,"query":null})");
    EXPECT_EQ(column("SELECT src FROM actions"), std::vector<std::string>{named.native()});
}

const std::string ROOF = "Documents/House/Roof";
INSTANTIATE_TEST_SUITE_P(
    Sentences, AskNamedRequest,
    ::testing::Values(
        // A file, by its name with and without extension, in any case, with
        // its blanks, and one whose name begins others'.
        NamedRequestCase{"put Corlander Quote.pdf in " + ROOF, {"Corlander Quote.pdf"}, "Organized 1 matching file."},
        NamedRequestCase{"Put corlander quote in " + ROOF, {"Corlander Quote.pdf"}, "Organized 1 matching file."},
        NamedRequestCase{"PUT CORLANDER QUOTE.PDF IN ~/" + ROOF, {"Corlander Quote.pdf"}, "Organized 1 matching file."},
        NamedRequestCase{
            "move “corlander quote 2.pdf” to " + ROOF, {"corlander quote 2.pdf"}, "Organized 1 matching file."},
        NamedRequestCase{
            "put the corlander site notes into " + ROOF, {"corlander  site notes.pdf"}, "Organized 1 matching file."},
        NamedRequestCase{"put corlander quote.pdf and gutter invoice.pdf in " + ROOF,
                         {"Corlander Quote.pdf", "gutter invoice.pdf"},
                         "Organized 2 matching files."},
        // A file that is not there: nothing else is taken in its place.
        NamedRequestCase{"put corlander quote 3.pdf in " + ROOF,
                         {},
                         "Nothing to move in ~/Downloads or ~/Desktop, the folders Vantoli watches. “corlander quote "
                         "3.pdf” names no file there or among the files Vantoli filed." +
                             fmt::format(fmt::runtime(ASK_NO_RULE_SAVED),
                                         "Anything mentioning corlander quote 3.pdf goes into " + ROOF)},
        // A sender, a kind, both.
        NamedRequestCase{
            "put the corlander files in " + ROOF,
            {"Corlander Quote.pdf", "corlander  site notes.pdf", "corlander invoice.pdf", "corlander quote 2.pdf"},
            "Organized 4 files."},
        NamedRequestCase{
            "put invoices in " + ROOF, {"corlander invoice.pdf", "gutter invoice.pdf"}, "Organized 2 matching files."},
        NamedRequestCase{"put pdfs in " + ROOF,
                         {"Corlander Quote.pdf", "corlander  site notes.pdf", "corlander invoice.pdf",
                          "corlander quote 2.pdf", "gutter invoice.pdf"},
                         "Organized 5 matching files."},
        NamedRequestCase{
            "put corlander pdfs in " + ROOF,
            {"Corlander Quote.pdf", "corlander  site notes.pdf", "corlander invoice.pdf", "corlander quote 2.pdf"},
            "Organized 4 matching files."}),
    [](const ::testing::TestParamInfo<NamedRequestCase>& info) { return std::to_string(info.index); });

TEST(RuleDestination, MustBeAnAbsoluteFolderInsideHome) {
    struct Case {
        const char* dest;
        std::optional<std::string_view> problem;
    };
    const Case cases[] = {
        {"/h/Finance", std::nullopt},
        {"/h", std::nullopt},
        {"/h/Finance/../../etc", RULE_DEST_PARENT_STEP},
        {"/h2/Finance", RULE_DEST_OUTSIDE_HOME},
        {"/etc", RULE_DEST_OUTSIDE_HOME},
        {"Finance", RULE_DEST_OUTSIDE_HOME},
        {"D:\\Archive\\Old", RULE_DEST_OUTSIDE_HOME},
    };
    for (const Case& c : cases) EXPECT_EQ(rule_destination_problem(c.dest, "/h"), c.problem) << c.dest;
}

}  // namespace
}  // namespace vantoli
