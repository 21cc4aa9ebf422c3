// The background pass's institutions step with the companies code installed
// as its sources: a company that a real pass recorded in several kinds of
// files gets its folder row, and nothing is lost on the way.
#include "app/institution_sources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

#include "base/paths.h"
#include "base/text.h"
#include "core/settings.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/undo_commands.h"
#include "extract/worker.h"
#include "support/app_state_home.h"
#include "watcher/institutions.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

[[maybe_unused]] const int WORKERS_FROM_BUILD_TREE = setenv(WORKER_FOLDER_VARIABLE, VANTOLI_WORKER_DIR, 0);

class InstitutionSources : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
        app::install_institution_sources();
    }
    void TearDown() override {
        set_institution_sources({});
        AppStateHome::TearDown();
    }

    fs::path settled_file(const fs::path& relative, const std::string& bytes) {
        return testing::write_settled_file(home() / relative, bytes);
    }

    // Two statements of one bank in Downloads, recorded and proposed by a
    // pass that moves nothing, as onboarding's preview does.
    std::pair<fs::path, fs::path> two_statements() {
        const fs::path january = settled_file("Downloads/statement-2024-01.txt",
                                              "Lindqvist Bank\nAccount statement for January 2024\n"
                                              "Opening balance 1,200.00\nClosing balance 1,050.00\n");
        const fs::path february = settled_file("Downloads/statement-2024-02.txt",
                                               "Lindqvist Bank\nAccount statement for February 2024\n"
                                               "Opening balance 1,050.00\nClosing balance 990.00\n");
        EXPECT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Never));
        return {january, february};
    }

    std::optional<Proposal> pending_for(const fs::path& source) {
        auto listed = list_proposals(*m_state, "organize");
        EXPECT_TRUE(listed) << listed.error().full();
        if (!listed) return std::nullopt;
        for (const Proposal& proposal : *listed)
            if (proposal.src == source.native()) return proposal;
        return std::nullopt;
    }

    std::vector<std::string> files_below(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->is_regular_file()) found.push_back(fs::relative(it->path(), home()).native());
        std::ranges::sort(found);
        return found;
    }

    fs::path bank_folder() const { return home() / "Documents" / "Finance" / "Banks" / "Lindqvist Bank"; }
};

TEST_F(InstitutionSources, ACompanyNamedInSeveralKindsOfFilesGetsItsFolderAndKeepsEveryFile) {
    const std::vector<fs::path> files{
        settled_file("Downloads/zentrix_brief.md", "# Project brief\nPrepared for Zentrix Labs\n"),
        settled_file("Downloads/quote.html",
                     "<html><body><h1>Zentrix Labs</h1><p>Quote for the new website.</p></body></html>"),
        settled_file("Downloads/zentrix-logo.png", "\x89PNG\r\n\x1a\nnot really a picture"),
    };
    const Settings settings = current_settings(*m_state);
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Never));

    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, settings, home());
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].name, "Zentrix");
    EXPECT_EQ(adopted[0].kind, InstitutionKind::Company);
    {
        auto db = m_state->lock_db();
        auto row = db->query("SELECT path, auto FROM companies WHERE name = 'Zentrix'");
        ASSERT_TRUE(row && *row->step());
        EXPECT_EQ(row->text(0), adopted[0].folder.native());
        EXPECT_EQ(row->text(1), "1");
    }
    // Every file is where it was or in the new folder (perhaps under a new
    // name), and as many moved as said.
    uint64_t stayed = 0;
    for (const fs::path& file : files) stayed += fs::exists(file) ? 1 : 0;
    uint64_t gathered = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(adopted[0].folder, ec); !ec && it != fs::end(it); it.increment(ec))
        gathered += it->is_regular_file() ? 1 : 0;
    EXPECT_EQ(gathered, adopted[0].moved);
    EXPECT_EQ(stayed + gathered, files.size());

    // Same inputs, same answer: nothing is adopted twice.
    EXPECT_TRUE(adopt_institutions(*m_state, current_settings(*m_state), home()).empty());
}

// One bank, one folder: once the user put one of its statements somewhere,
// the bank the watcher adopts later offers its folder but does not overrule
// that place, for the statements already there and for the ones to come.
TEST_F(InstitutionSources, OnceTheUserPlacedABanksStatementItsOtherStatementsAreProposedThereThroughTheBanksAdoption) {
    const auto [january, february] = two_statements();
    // The user sends January elsewhere (the preview's edit) and organizes.
    const auto proposal = pending_for(january);
    ASSERT_TRUE(proposal);
    const fs::path chosen = home() / "Documents" / "Finance" / "Bank statements";
    ASSERT_TRUE(correct(*m_state, proposal->id, chosen.native(), std::nullopt));
    const auto approved = approve(*m_state, {proposal->id}, std::string("First tidy-up"));
    ASSERT_TRUE(approved) << approved.error().full();
    ASSERT_EQ(approved->done, 1u);
    const fs::path placed = chosen / january.filename();
    ASSERT_TRUE(fs::exists(placed));

    // A restart over the same store, a full pass, and the watcher adopts the
    // bank: February, which nobody placed, is proposed where the user put
    // January, and nothing moves into the bank's own folder.
    m_state.reset();
    open_state(home() / "vantoli.db", testing::watching_downloads(home()));
    const Settings settings = current_settings(*m_state);
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed));
    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, settings, home());
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].name, "Lindqvist Bank");
    EXPECT_EQ(adopted[0].folder, bank_folder());
    EXPECT_EQ(adopted[0].moved, 0u);
    EXPECT_EQ(files_below(chosen), std::vector<std::string>{"Documents/Finance/Bank statements/statement-2024-01.txt"});
    EXPECT_FALSE(fs::exists(bank_folder()));
    EXPECT_TRUE(fs::exists(february));
    const auto offered = pending_for(february);
    ASSERT_TRUE(offered) << "February waits in Review";
    EXPECT_EQ(offered->dest_dir, chosen.native());
    EXPECT_FALSE(pending_for(placed)) << "January is where its bank's statements go";
    EXPECT_EQ(column("SELECT kind || ' ' || label FROM sessions ORDER BY started_at, kind DESC"),
              (std::vector<std::string>{"review First tidy-up"}));

    // A statement that comes later is proposed there too, and later passes
    // leave January where the user put it.
    const fs::path march = settled_file("Downloads/statement-2024-03.txt",
                                        "Lindqvist Bank\nAccount statement for March 2024\n"
                                        "Opening balance 990.00\nClosing balance 940.00\n");
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed));
    EXPECT_TRUE(adopt_institutions(*m_state, settings, home()).empty());
    EXPECT_TRUE(fs::exists(march));
    const auto later = pending_for(march);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->dest_dir, chosen.native());
    EXPECT_EQ(files_below(chosen), std::vector<std::string>{"Documents/Finance/Bank statements/statement-2024-01.txt"});
}

TEST_F(InstitutionSources, InReviewEverythingModeTheAdoptedBanksFilesAreOfferedAndNothingMoves) {
    change_held([](Settings& s) {
        s.mode = OrganizeMode::Review;
        s.auto_threshold = REVIEW_AUTO_THRESHOLD;
    });
    const auto [january, february] = two_statements();

    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, current_settings(*m_state), home());
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted[0].moved, 0u);
    EXPECT_TRUE(fs::exists(january));
    EXPECT_TRUE(fs::exists(february));
    EXPECT_FALSE(fs::exists(bank_folder()));
    EXPECT_EQ(column("SELECT COUNT(*) FROM sessions"), std::vector<std::string>{"0"});
    for (const fs::path& statement : {january, february}) {
        const auto offered = pending_for(statement);
        ASSERT_TRUE(offered) << statement;
        EXPECT_EQ(offered->dest_dir, bank_folder().native());
    }
}

TEST_F(InstitutionSources, UndoingTheGatheringOfAnAdoptedBankMeansTheUserDoesNotWantIt) {
    const auto [january, february] = two_statements();
    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, current_settings(*m_state), home());
    ASSERT_EQ(adopted.size(), 1u);
    ASSERT_EQ(adopted[0].moved, 2u);
    const auto sessions = column("SELECT id FROM sessions");
    ASSERT_EQ(sessions.size(), 1u);

    const auto undone = undo_session(*m_state, sessions[0]);
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(undone->restored, 2u);
    EXPECT_TRUE(fs::exists(january));
    EXPECT_TRUE(fs::exists(february));
    EXPECT_EQ(column("SELECT name FROM companies"), std::vector<std::string>{});
    EXPECT_EQ(column("SELECT key FROM company_dismissed"), std::vector<std::string>{"lindqvistbank"});

    // Neither the next institutions step nor a later pass brings it back.
    const Settings settings = current_settings(*m_state);
    EXPECT_TRUE(adopt_institutions(*m_state, settings, home()).empty());
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed));
    EXPECT_EQ(column("SELECT name FROM companies"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(bank_folder()));
}

// Dropping the company takes back what it offered: the statement the user
// filed elsewhere has no offer left, the one an undo had put back in Downloads
// is offered again without the bank, and none comes back after a restart.
TEST_F(InstitutionSources, UndoingAnAdoptedBanksGatheringWithdrawsItsOffersForGood) {
    const auto [january, february] = two_statements();
    const fs::path march = settled_file("Downloads/statement-2024-03.txt",
                                        "Lindqvist Bank\nAccount statement for March 2024\n"
                                        "Opening balance 990.00\nClosing balance 870.00\n");
    ASSERT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Never));
    // January approved where it was offered: placed by the user, with no
    // folder learned that would keep the bank from gathering February.
    const auto first = pending_for(january);
    ASSERT_TRUE(first);
    ASSERT_TRUE(approve(*m_state, {first->id}, std::string("First tidy-up")));
    const fs::path placed = fs::path(first->dest_dir) / january.filename();
    ASSERT_TRUE(fs::exists(placed));
    // March went, and the user took it back.
    const auto filed = approve(*m_state, {pending_for(march).value().id}, std::string("Approved 1 file"));
    ASSERT_TRUE(filed && filed->session_id);
    ASSERT_TRUE(undo_session(*m_state, *filed->session_id));
    ASSERT_TRUE(fs::exists(march));

    const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, current_settings(*m_state), home());
    ASSERT_EQ(adopted.size(), 1u);
    ASSERT_EQ(adopted[0].moved, 1u);
    // January, which the user filed, and March, which they took back, are
    // offered into the bank's folder; only February moved.
    for (const fs::path& offered : {placed, march}) ASSERT_EQ(pending_for(offered).value().dest_dir, bank_folder());
    const auto gathering = column("SELECT id FROM sessions WHERE label = 'Gathered into “Lindqvist Bank”'");
    ASSERT_EQ(gathering.size(), 1u);

    const auto undone = undo_session(*m_state, gathering[0]);
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(undone->restored, 1u);
    EXPECT_EQ(undone->review, 1u);
    EXPECT_TRUE(fs::exists(february));
    const auto no_bank_offers = [&] {
        EXPECT_EQ(column("SELECT name FROM companies"), std::vector<std::string>{});
        EXPECT_FALSE(pending_for(placed)) << "the statement the user filed is offered nowhere";
        EXPECT_TRUE(fs::exists(placed));
        for (const fs::path& back : {february, march}) {
            const auto offered = pending_for(back);
            ASSERT_TRUE(offered) << back;
            EXPECT_FALSE(is_inside(bank_folder(), offered->dest_dir)) << offered->dest_dir;
        }
    };
    no_bank_offers();

    m_state.reset();
    open_state(home() / "vantoli.db", testing::watching_downloads(home()));
    const Settings settings = current_settings(*m_state);
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed));
    EXPECT_TRUE(adopt_institutions(*m_state, settings, home()).empty());
    no_bank_offers();
}

// The watcher's first tidy-up filed every letter of a school and of a clinic
// with the other documents; adopting both institutions then gathers those
// letters into their own folders (one institution, one folder), and the next
// letter goes there too. Undo puts every letter back where it was filed.
TEST_F(InstitutionSources, AdoptedInstitutionsGatherTheLettersTheFirstTidyUpFiled) {
    change_held([](Settings& s) {
        s.mode = OrganizeMode::Automatic;
        s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
    });
    struct Pair {
        std::string school, clinic;
    };
    const Pair pairs[] = {{"Brackwater Academy", "Ferncliff Clinic"}, {"Sallowmere Academy", "Dunharrow Clinic"}};
    const char* months[] = {"January", "February", "March", "April", "May"};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.school);
        const auto school_letter = [&](int i) {
            return settled_file(fmt::format("Downloads/{} letter {}.txt", to_lower(pair.school), i),
                                fmt::format("{}\n12 School Lane\n\nDear parent,\n\nThe {} term report for your "
                                            "child is attached. Classes resume on Monday.\n\nYours sincerely,\nThe "
                                            "school office\n",
                                            pair.school, months[i]));
        };
        for (int i = 0; i < 4; ++i) {
            school_letter(i);
            settled_file(fmt::format("Downloads/{} letter {}.txt", to_lower(pair.clinic), i),
                         fmt::format("{}\nPatient services\n\nDear patient,\n\nYour appointment in {} is "
                                     "confirmed. Please bring your health card.\n\nPatient services\n",
                                     pair.clinic, months[i]));
        }
        ASSERT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Allowed));
        const auto filed = column("SELECT dst FROM actions WHERE reverted_at IS NULL ORDER BY id");
        ASSERT_EQ(filed.size(), 8u) << "the first tidy-up filed every letter";

        const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, current_settings(*m_state), home());
        std::map<std::string, InstitutionFolder> by_name;
        for (const InstitutionFolder& one : adopted) by_name[one.name] = one;
        ASSERT_TRUE(by_name.contains(pair.school) && by_name.contains(pair.clinic));
        for (const std::string& name : {pair.school, pair.clinic}) {
            EXPECT_EQ(by_name[name].moved, 4u) << name;
            EXPECT_EQ(files_below(by_name[name].folder).size(), 4u) << name;
        }
        for (const std::string& place : filed) EXPECT_FALSE(fs::exists(place)) << place;

        // The next letter of the school joins the others.
        const fs::path fifth = school_letter(4);
        ASSERT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Allowed));
        EXPECT_FALSE(fs::exists(fifth));
        EXPECT_EQ(files_below(by_name[pair.school].folder).size(), 5u);

        // Undoing the gatherings puts the letters back where they were filed.
        for (const std::string& session :
             column("SELECT id FROM sessions WHERE label LIKE 'Gathered into%' ORDER BY started_at DESC"))
            ASSERT_TRUE(undo_session(*m_state, session));
        for (const std::string& place : filed) EXPECT_TRUE(fs::exists(place)) << place;

        fs::remove_all(home() / "Documents");
        sql("DELETE FROM proposals; DELETE FROM actions; DELETE FROM sessions; DELETE FROM files; "
            "DELETE FROM companies; DELETE FROM company_dismissed; DELETE FROM waiting");
    }
}

}  // namespace
}  // namespace vantoli
