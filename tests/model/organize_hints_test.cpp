/*
 * Tests the hints a local model gives for files the planner is unsure about, from the small text
 * rules up to a whole follow-up pass. A run picks indexed files with enough text, asks the chat
 * server about each, checks the reply against the folders offered, and stores either the hint or
 * an empty marker in ai_hints under the file's modification time. That row keeps the same version
 * from being asked about twice, and the next organize pass uses the hint for its proposal. The
 * fixture tests script the server by file name and then read the tables and request counts. Gates
 * hold a reply back where a test needs the model to be slow.
 */
#include "model/organize_hints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <map>

#include "base/time.h"
#include "core/child_process.h"
#include "core/events.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "model/local_http.h"
#include "model/model_fixture.h"
#include "platform/user_dirs.h"
#include "support/wait_for.h"
#include "watcher/background_pass.h"
#include "watcher/follow_ups.h"

namespace vantoli {

// GoogleTest finds this printer by argument-dependent lookup, so it stands outside the unnamed
// namespace below, where that lookup would not reach it.
void PrintTo(const HintReply& hint, std::ostream* out) {
    *out << hint.folder << " | " << hint.what << " | " << (hint.high ? "high" : "not high");
}

namespace {

namespace fs = std::filesystem;
using testing::chat_body;
using testing::FakeReply;
using testing::FakeRequest;
using testing::Gate;
using testing::plain_reply;
using testing::tags_body;
using Texts = std::vector<std::string>;

// Enough letters for a question (well over 80).
const std::string LETTERS =
    "This agreement between the landlord and the tenant covers the flat on the second floor for twelve months.";

TEST(HasEnoughLetters, CountsLettersOnlyFromEighty) {
    struct Case {
        const char* name;
        std::string text;
        bool enough;
    };
    // The count runs over the whole text and is not reset by what stands between: 40 + 39 letters
    // fall one short, 40 + 40 are enough. With 79 plain letters the last character decides: é is a
    // letter and makes 80, while © is U+00A9, just below the first code point that counts.
    const Case cases[] = {
        {"79 letters among digits and spaces", std::string(40, 'a') + " 1234 .,; " + std::string(39, 'B'), false},
        {"80 letters", std::string(40, 'a') + " 1234 " + std::string(40, 'B'), true},
        {"letters beyond ASCII count", std::string(79, 'a') + "é", true},
        {"a sign below U+00AA does not", std::string(79, 'a') + "©", false},
        {"digits and punctuation only", std::string(200, '7') + std::string(50, '-'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(has_enough_letters(c.text), c.enough);
    }
}

TEST(IsGenericKindPhrase, ArticlesAreDroppedBeforeTheTable) {
    // Articles are dropped repeatedly, so "a a an file" comes down to "file". A phrase with
    // nothing left, such as "a " or blanks alone, is generic too.
    for (const char* generic :
         {"document", "a pdf document", "a a an file", "an image", "notes", "  ", "a ", "zip file"})
        EXPECT_TRUE(is_generic_kind_phrase(generic)) << generic;
    // "the" is not among the dropped articles and the table is matched on the whole phrase, so
    // "the document" and "pdfs" both pass as specific.
    for (const char* specific : {"rent agreement", "an invoice", "a boarding pass", "pdfs", "the document"})
        EXPECT_FALSE(is_generic_kind_phrase(specific)) << specific;
}

TEST(ReadHintReply, OnlyAnOfferedFolderAndASpecificKindStand) {
    const Texts choices = {"Documents/Housing", "Documents/Taxes"};
    const auto hint = [](std::string folder, std::string what, bool high) {
        return HintReply{.folder = std::move(folder), .what = std::move(what), .high = high};
    };
    struct Case {
        const char* name;
        OrderedJson answer;
        std::optional<HintReply> read;
    };
    // The kind is cleaned before it is judged: "Unclear." loses its full stop and "A PDF Document"
    // its capitals, and only then are they refused. Certainty is compared as it stands, so "High"
    // keeps the hint but not as high. Each control character becomes one space, so the escape byte
    // goes and its "[31m" stays as plain text. A missing certainty, or what and reason together,
    // refuses the whole reply.
    const Case cases[] = {
        {"trimmed, full stops dropped, lower-cased, high",
         {{"what", " Rent agreement. "}, {"folder", "Documents/Housing"}, {"certainty", "high"}},
         hint("Documents/Housing", "rent agreement", true)},
        {"certainty with a capital is not high",
         {{"what", "tax return"}, {"folder", "Documents/Taxes"}, {"certainty", "High"}},
         hint("Documents/Taxes", "tax return", false)},
        {"reason for what",
         {{"reason", "tax return"}, {"folder", "Documents/Taxes"}, {"certainty", "low"}},
         hint("Documents/Taxes", "tax return", false)},
        {"an array in the order folder, certainty, what", OrderedJson::array({"Documents/Taxes", "high", "Tax form"}),
         hint("Documents/Taxes", "tax form", true)},
        {"control characters become spaces",
         {{"what", "rent\nagreement\x1b[31m"}, {"folder", "Documents/Housing"}, {"certainty", "low"}},
         hint("Documents/Housing", "rent agreement [31m", false)},
        {"folder none", {{"what", "recipe"}, {"folder", "none"}, {"certainty", "high"}}, std::nullopt},
        {"folder outside the choices",
         {{"what", "recipe"}, {"folder", "Documents/Food"}, {"certainty", "high"}},
         std::nullopt},
        {"unclear", {{"what", "Unclear."}, {"folder", "Documents/Taxes"}, {"certainty", "low"}}, std::nullopt},
        {"generic kind",
         {{"what", "A PDF Document"}, {"folder", "Documents/Taxes"}, {"certainty", "high"}},
         std::nullopt},
        {"what and reason both",
         {{"what", "x form"}, {"reason", "y"}, {"folder", "Documents/Taxes"}, {"certainty", "high"}},
         std::nullopt},
        {"certainty missing", {{"what", "tax form"}, {"folder", "Documents/Taxes"}}, std::nullopt},
        {"not texts", {{"what", 1}, {"folder", "Documents/Taxes"}, {"certainty", "high"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_hint_reply(c.answer, choices), c.read);
    }
}

// Neither a file name nor the model's words can add a line to the log.
TEST(HintLogLine, TextsAreEscaped) {
    EXPECT_EQ(hint_log_line("lease.pdf", std::nullopt), "ai: lease.pdf → None");
    EXPECT_EQ(
        hint_log_line("lease.pdf", HintReply{.folder = "Documents/Housing", .what = "rent agreement", .high = true}),
        R"(ai: lease.pdf → Some(("Documents/Housing", "rent agreement", true)))");
    // The file name stands outside quotes and is still escaped, so its line feed is written as a
    // backslash and an n. Within the quoted texts quotes and backslashes are escaped too, so a
    // text cannot end its own quotes early.
    EXPECT_EQ(
        hint_log_line("a\nb.pdf", HintReply{.folder = "Documents/\"Q\"", .what = "x\\y\r\nfake line", .high = false}),
        R"(ai: a\nb.pdf → Some(("Documents/\"Q\"", "x\\y\r\nfake line", false)))");
}

// Stands in for the desktop shell and ignores everything but tray refreshes. The counter is
// atomic, so it may be raised on one thread and read on another.
class CountingShell final : public Shell {
public:
    void show_main_window() override {}
    void hide_panel() override {}
    void resize_panel(double) override {}
    void refresh_tray() override { ++tray_refreshes; }
    void show_notice(const Notice&) override {}
    void quit(int) override {}
    std::atomic<int> tray_refreshes{0};
};

// Adds three folders under Documents to the model home. They are the choices offered to the model,
// so a scripted answer stands only if it names one of them.
class ModelHints : public testing::ModelHome {
protected:
    void SetUp() override {
        // The base goes first, since it sets up the home directory the folders are made in.
        ModelHome::SetUp();
        for (const char* relative : {"Documents/Housing", "Documents/Taxes", "Documents/Invoices"})
            fs::create_directories(home() / relative);
    }

    // A file in Downloads and its stored row, as a pass would leave them.
    fs::path indexed(const std::string& name, const std::optional<std::string>& text = LETTERS,
                     const std::string& category = "Document") {
        const fs::path path = downloads() / name;
        // A file without text still has to exist on disk; only its row gets a null text.
        testing::write_file(path, text.value_or("x"));
        auto db = m_state->lock_db();
        // The row's modified is a fixed 1, unlike the file's real time, which is what the hint
        // rows are checked against. Indexing the same path again replaces the text alone and keeps
        // the first category.
        auto done = db->execute(
            "INSERT INTO files (path, name, ext, kind, category, size, modified, text, seen_at) VALUES "
            "(?1, ?2, 'txt', 'document', ?3, 1, 1, ?4, 1) ON CONFLICT(path) DO UPDATE SET text = excluded.text",
            path.native(), name, category, text);
        EXPECT_TRUE(done) << done.error().full();
        return path;
    }

    static std::int64_t modified_of(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Whole seconds, the unit in which ai_hints stores the version of a file.
        return info.st_mtim.tv_sec;
    }

    // A server with one model that answers each file by its name; a file
    // without an answer gets folder none.
    testing::FakeModelServer& answering(std::map<std::string, std::string> answers, Gate* hold = nullptr) {
        return serve([answers = std::move(answers), hold](const FakeRequest& request) {
            // Returned before the gate is attached, so the model is found at once and only chat
            // replies are held.
            if (request.path() == "/api/tags") return plain_reply(tags_body({"llama3.2:3b"}));
            const auto sent = parse_json(request.body);
            const std::string message = sent ? (*sent)["messages"][1]["content"].get<std::string>() : "";
            // "File name: " is 11 characters long, so the name starts at index 11 and runs to the
            // first line feed. For lease.txt that line feed is at index 20, which gives 20 - 11 =
            // 9 characters. A change to the first line of the question breaks this lookup.
            const std::string name = message.substr(11, message.find('\n') - 11);
            const auto found = answers.find(name);
            FakeReply reply = plain_reply(chat_body(
                found != answers.end() ? found->second : R"({"what":"letter","folder":"none","certainty":"low"})"));
            reply.wait_first = hold;
            return reply;
        });
    }

    // Takes a fresh copy of the settings for each run, so a switch set by set_use_ai counts from
    // the next call.
    Result<std::vector<fs::path>> refresh() { return refresh_ai_hints(*m_state, current_settings(*m_state), home()); }
};

TEST_F(ModelHints, EachVersionOfAFileIsAskedOnceAndItsAnswerOrMarkerStored) {
    const fs::path lease = indexed("lease.txt");
    indexed("none.txt");
    indexed("outside.txt");
    indexed("unclear.txt");
    indexed("generic.txt");
    indexed("capital.txt");
    // 79 letters and five digits: one letter short, so this file is neither asked about nor
    // marked. The same goes for no-text.txt, and for .hidden.txt, which has no row in files.
    indexed("scanned.txt", std::string(79, 'w') + " 12345");
    indexed("no-text.txt", std::nullopt);
    testing::write_file(downloads() / ".hidden.txt", LETTERS);
    auto& server = answering({
        {"lease.txt", R"({"what":"Rent agreement.","folder":"Documents/Housing","certainty":"high"})"},
        {"outside.txt", R"({"what":"recipe","folder":"Documents/Food","certainty":"high"})"},
        {"unclear.txt", R"({"what":"Unclear.","folder":"Documents/Taxes","certainty":"low"})"},
        {"generic.txt", R"({"what":"A PDF Document","folder":"Documents/Taxes","certainty":"high"})"},
        {"capital.txt", R"({"what":"tax return","folder":"Documents/Taxes","certainty":"High"})"},
    });

    const auto answered = refresh();
    ASSERT_TRUE(answered) << answered.error().full();
    // Only files that got a usable hint are returned. The other four were asked about as well, but
    // their answers were refused and left just a marker.
    std::vector<fs::path> expected = {downloads() / "capital.txt", lease};
    std::vector<fs::path> got = *answered;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
    // A marker is a row with empty folder and what and high 0. capital.txt also has high 0, but
    // with a folder: its "High" is a valid hint that is not a sure one.
    EXPECT_EQ(
        column("SELECT path || '|' || folder || '|' || what || '|' || high FROM ai_hints ORDER BY path"),
        (Texts{(downloads() / "capital.txt").string() + "|Documents/Taxes|tax return|0",
               (downloads() / "generic.txt").string() + "|||0", lease.string() + "|Documents/Housing|rent agreement|1",
               (downloads() / "none.txt").string() + "|||0", (downloads() / "outside.txt").string() + "|||0",
               (downloads() / "unclear.txt").string() + "|||0"}));
    EXPECT_EQ(column("SELECT modified FROM ai_hints WHERE path = '" + lease.string() + "'"),
              Texts{std::to_string(modified_of(lease))});
    // Six of the eight indexed files: lease, none, outside, unclear, generic and capital.
    EXPECT_EQ(server.count("/api/chat"), 6u);

    // The same versions are not asked about again.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(server.count("/api/chat"), 6u);

    // A new version is asked about again, and its row replaced.
    fs::last_write_time(lease, fs::last_write_time(lease) + std::chrono::hours(1));
    // This server counts from zero and has no scripted answers, so lease.txt now gets folder none
    // and its good hint is overwritten by a marker. The count of one shows that the five unchanged
    // files stayed settled by their rows.
    auto& next = answering({});
    const auto again = refresh();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(next.count("/api/chat"), 1u);
    EXPECT_EQ(column("SELECT folder || '|' || what || '|' || high || '|' || modified FROM ai_hints WHERE path = '" +
                     lease.string() + "'"),
              Texts{"||0|" + std::to_string(modified_of(lease))});
}

TEST_F(ModelHints, FifteenFilesARunTheRestInTheNext) {
    std::map<std::string, std::string> answers;
    for (int i = 0; i < 20; ++i) {
        const std::string name = fmt::format("lease-{:02}.txt", i);
        indexed(name);
        answers[name] = R"({"what":"rent agreement","folder":"Documents/Housing","certainty":"medium"})";
    }
    // Each answer is usable, so the size of the returned list equals the number of files asked
    // about: 15, then the remaining 5. The rows of the first run are what let the second move on
    // to new files.
    auto& server = answering(answers);
    const auto first = refresh();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 15u);
    EXPECT_EQ(column("SELECT count(*) FROM ai_hints"), Texts{"15"});
    const auto second = refresh();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 5u);
    EXPECT_EQ(column("SELECT count(*) FROM ai_hints"), Texts{"20"});
    EXPECT_EQ(server.count("/api/chat"), 20u);
}

TEST_F(ModelHints, UnsureProposalsComeFirstAndSureOnesAreLeftAlone) {
    const fs::path unsure = indexed("unsure.txt");
    const fs::path sure = indexed("sure.txt");
    // Two pending proposals that differ in confidence, 40 and 80. Only the file behind the lower
    // one is asked about; the other gets no marker either.
    sql(fmt::format(
        "INSERT INTO proposals (id, kind, src, name, dest_dir, category, file_kind, reasons, confidence, status, size, "
        "created_at, pref_key) VALUES ('p1', 'organize', '{}', 'unsure.txt', '/x', 'Document', 'document', '[]', 40, "
        "'pending', 1, 1, 'k'), ('p2', 'organize', '{}', 'sure.txt', '/x', 'Document', 'document', '[]', 80, "
        "'pending', 1, 1, 'k')",
        unsure.string(), sure.string()));
    auto& server = answering({});
    ASSERT_TRUE(refresh());
    EXPECT_EQ(column("SELECT path FROM ai_hints"), Texts{unsure.string()});
    EXPECT_EQ(server.count("/api/chat"), 1u);
}

TEST_F(ModelHints, WithoutFolderChoicesFilesAreMarkedWithoutAsking) {
    // Takes away the folders the fixture made, which leaves nothing to offer. The file then gets
    // the same marker as after a refused answer, and no chat request is spent on it.
    fs::remove_all(home() / "Documents");
    indexed("lease.txt");
    auto& server = answering({});
    const auto answered = refresh();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->empty());
    EXPECT_EQ(column("SELECT folder || '|' || what || '|' || high FROM ai_hints"), Texts{"||0"});
    EXPECT_EQ(server.count("/api/chat"), 0u);
}

TEST_F(ModelHints, WithoutAModelOrWithTheSwitchOffNothingIsAskedOrStored) {
    indexed("lease.txt");
    serve_nothing();
    EXPECT_TRUE(refresh().value().empty());
    // A working server this time, so only the switch can stop the run. Its request list stays
    // empty, which means that not even the model list is read.
    auto& server = answering({});
    set_use_ai(false);
    EXPECT_TRUE(refresh().value().empty());
    EXPECT_TRUE(server.requests().empty());
    // No marker after either run, so the file is still open to a question once a model is there
    // and the switch is on.
    EXPECT_TRUE(column("SELECT path FROM ai_hints").empty());
}

// The database lock is not held while the model thinks: a command that needs
// the database answers while a chat request is still unanswered.
TEST_F(ModelHints, CommandsAreAnsweredDuringASlowModelCall) {
    const fs::path lease = indexed("lease.txt");
    Gate slow_model;
    auto& server = answering(
        {{"lease.txt", R"({"what":"rent agreement","folder":"Documents/Housing","certainty":"high"})"}}, &slow_model);
    // Runs on its own thread because the call blocks until the gate opens.
    auto run = std::async(std::launch::async, [&] { organize_with_model_hints(*m_state); });
    // From here the run is known to be inside the chat request, the moment at which a held
    // database lock would block the command below.
    ASSERT_TRUE(testing::wait_for([&] { return server.count("/api/chat") == 1; }));

    // With the lock held this call would run into its deadline and fail rather than hang the test.
    const auto rules = call("rules", OrderedJson::object(), std::chrono::seconds(30));
    EXPECT_TRUE(rules.ok) << rules.error;
    EXPECT_EQ(rules.value, OrderedJson::array());
    EXPECT_EQ(server.count("/api/chat"), 1u);
    EXPECT_TRUE(column("SELECT path FROM ai_hints").empty()) << "the answer is still outstanding";

    // Must come before get(), which would otherwise wait for a reply that is never sent.
    slow_model.release();
    run.get();
    EXPECT_EQ(column("SELECT what FROM ai_hints WHERE path = '" + lease.string() + "'"), Texts{"rent agreement"});
}

// Quitting does not wait for a slow model: the run ends, and the question cut
// short leaves no marker, so the file is asked about next time.
TEST_F(ModelHints, QuittingEndsARunWaitingForTheModel) {
    indexed("lease.txt");
    // The second file shows that the run stops altogether: had it gone on after the cut request,
    // the count below would reach two.
    indexed("deed.txt");
    Gate never;
    auto& server = answering({}, &never);
    auto run = std::async(std::launch::async, [&] { organize_with_model_hints(*m_state); });
    ASSERT_TRUE(testing::wait_for([&] { return server.count("/api/chat") == 1; }));
    // Takes no state, so it is not limited to this run: requests stay cancelled until
    // resume_model_requests is called, which the end of the test does for the tests that follow.
    cancel_model_requests();
    EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(column("SELECT path FROM ai_hints").empty());
    EXPECT_EQ(server.count("/api/chat"), 1u);
    resume_model_requests();
    // The server lives until TearDown and the gate only to the end of this body, so the held reply
    // is let go here.
    never.release();
}

// The watcher starts the hints thread after a pass over the watched folders
// only, and never a second one while the first waits for the model.
TEST_F(ModelHints, OnlyAFullPassStartsTheThreadAndNeverTwice) {
    indexed("lease.txt");
    Gate slow_list;
    auto& server = serve([&](const FakeRequest& request) {
        FakeReply reply = plain_reply(request.path() == "/api/tags" ? tags_body({"llama3.2:3b"}) : chat_body("{}"));
        // Holds the model list rather than the chat, which keeps the hints thread busy at its very
        // first step.
        if (request.path() == "/api/tags") reply.wait_first = &slow_list;
        return reply;
    });
    std::atomic<bool>& running = follow_up_running(FollowUp::Hints);
    // The flag is shared beyond this test, so a thread left from an earlier one would make the
    // checks below meaningless.
    ASSERT_FALSE(running.load());

    run_organize_pass(m_state, std::vector<fs::path>{downloads() / "lease.txt"});
    EXPECT_FALSE(running.load()) << "a pass over settled files starts no hints thread";

    run_organize_pass(m_state, std::nullopt);
    // Read right after the pass returns, so the flag has to be set by the time the thread is
    // started, not at some later point in its work.
    EXPECT_TRUE(running.load()) << "a full pass starts it";
    ASSERT_TRUE(testing::wait_for([&] { return server.count("/api/tags") == 1; }));
    // The first thread is still held at the model list, so this full pass has to leave it alone.
    // The counts at the end would show a second one.
    run_organize_pass(m_state, std::nullopt);
    EXPECT_FALSE(start_follow_up(FollowUp::Hints, m_state)) << "one hints thread at a time";

    slow_list.release();
    EXPECT_TRUE(testing::wait_for([&] { return !running.load(); }));
    // Waits for the thread itself and not just its flag, before the counts are read and the
    // fixture is torn down.
    join_follow_ups();
    EXPECT_EQ(server.count("/api/tags"), 1u);
    // The reply "{}" holds no hint, yet the question still counts as asked.
    EXPECT_EQ(server.count("/api/chat"), 1u) << "the one thread asked about the file once";
}

// The thread tells the windows with the follow-up pass's statistics, not the
// bare change notice. The event sink is set once per process: a child runs it.
TEST_F(ModelHints, TheWindowsHearTheFollowUpPassWithItsStatistics) {
    indexed("lease.txt");
    answering({{"lease.txt", R"({"what":"rent agreement","folder":"Documents/Housing","certainty":"high"})"}});
    const fs::path heard = home() / "events.txt";
    // The emitter and the text it collects live in the child, so the events come back to the test
    // through a file, and a failure through the exit status.
    const auto end = testing::run_in_child(home() / "stderr.txt", [&] {
        std::string lines;
        set_event_emitter([&](std::string_view name, const OrderedJson& payload) {
            lines += std::string(name) + " " + dump_json(payload) + "\n";
        });
        organize_with_model_hints(*m_state);
        testing::write_file(heard, lines);
        return 0;
    });
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    const std::string lines = testing::read_file(heard);
    ASSERT_TRUE(lines.starts_with("vantoli://updated {")) << lines;
    // One line per event, so a bare change notice sent beside the statistics would make it two.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // The event name holds no brace, so the payload starts at the first one.
    const auto payload = parse_json(lines.substr(lines.find('{')));
    ASSERT_TRUE(payload) << lines;
    EXPECT_EQ((*payload)["scanned"], 1) << lines;
    EXPECT_TRUE(payload->contains("autoApplied")) << lines;
}

// The whole way: a pass leaves an invoice it cannot place, the model names
// the user's Invoices folder, and the follow-up pass proposes it there.
TEST_F(ModelHints, AnUnsureInvoiceGetsTheHintedFolder) {
    const fs::path mail = downloads() / "greenhands-2291.eml";
    testing::write_settled_file(mail,
                                "From: billing@greenhands.example\nTo: me@example.com\nSubject: Your garden work\n\n"
                                "Dear customer, thank you for choosing us for the spring maintenance of your garden.\n"
                                "Invoice number 2291. Amount due: 420.00 EUR, payable within thirty days.\n");
    // Set before the settings are copied on the next line; the copy would not show a later change.
    m_state->lock_settings()->onboarded = true;
    const Settings settings = current_settings(*m_state);
    // The first pass stores the mail's row and text, which the hints run needs. It must not
    // propose a move, or the later proposal would prove nothing about the hint.
    const auto first = organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed);
    ASSERT_TRUE(first) << first.error().full();
    ASSERT_TRUE(column("SELECT id FROM proposals WHERE src = '" + mail.string() + "'").empty())
        << "the fixture must be a file the planner leaves";

    auto& server = answering(
        {{"greenhands-2291.eml", R"({"what":"Supplier invoice","folder":"Documents/Invoices","certainty":"high"})"}});
    auto shell = std::make_shared<CountingShell>();
    m_state->set_shell(shell);
    std::vector<size_t> duplicate_notices;
    // Records the length of the list at each call, so the expected {0} means one call with no
    // copies, whereas an empty vector would mean the notice was never given.
    set_pass_notices(*m_state, {.announce_moves = {}, .announce_duplicates = [&](const std::vector<KnownCopy>& copies) {
                                    duplicate_notices.push_back(copies.size());
                                }});
    organize_with_model_hints(*m_state);
    // Detaches the shell from the state; the local pointer keeps it alive for the count below.
    m_state->set_shell(nullptr);
    EXPECT_EQ(shell->tray_refreshes.load(), 1);
    EXPECT_EQ(duplicate_notices, std::vector<size_t>{0}) << "the pass's notices are given";

    // The chat request is the last one the server saw, since the follow-up pass after it asks the
    // model nothing.
    const auto sent = parse_json(server.requests().back().body);
    ASSERT_TRUE(sent);
    const std::string message = (*sent)["messages"][1]["content"];
    EXPECT_TRUE(message.starts_with("File name: greenhands-2291.eml\nType: eml (")) << message;
    // The folders are offered in alphabetical order, although the fixture made Taxes before
    // Invoices, and relative to the home, the form in which the model has to name one.
    EXPECT_NE(message.find("\n\nFolders:\n- Documents/Housing\n- Documents/Invoices\n- Documents/Taxes\n\n"),
              std::string::npos)
        << message;

    EXPECT_EQ(column("SELECT folder || '|' || what || '|' || high FROM ai_hints"),
              Texts{"Documents/Invoices|supplier invoice|1"});
    // The hint stores the folder relative to the home; the proposal holds the full path.
    EXPECT_EQ(column("SELECT dest_dir FROM proposals WHERE src = '" + mail.string() + "' AND status = 'pending'"),
              Texts{(home() / "Documents/Invoices").string()});
    // The reason quotes the cleaned kind, "supplier invoice", not the capitalised text the model
    // sent.
    const auto reasons = column("SELECT reasons FROM proposals WHERE src = '" + mail.string() + "'");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("On-device AI: this looks like a supplier invoice"), std::string::npos) << reasons[0];
}

}  // namespace
}  // namespace vantoli
