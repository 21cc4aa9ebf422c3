// The background pass's institutions step with the companies code installed
// as its sources: a company that a real pass recorded in several kinds of
// files gets its folder row, and nothing is lost on the way.
#include "app/institution_sources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "core/settings.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/undo_commands.h"
#include "entities/company_suggestions.h"
#include "entity_commands/company_add.h"
#include "extract/worker.h"
#include "learn/inventory.h"
#include "support/app_state_home.h"
#include "understand/plan_names.h"
#include "watcher/background_pass.h"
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
    // The name the documents write whole; the file names' short form is its alias.
    EXPECT_EQ(adopted[0].name, "Zentrix Labs");
    EXPECT_EQ(adopted[0].folder.filename(), "Zentrix Labs");
    EXPECT_EQ(adopted[0].kind, InstitutionKind::Company);
    {
        auto db = m_state->lock_db();
        auto row = db->query("SELECT path, auto, aliases FROM companies WHERE name = 'Zentrix Labs'");
        ASSERT_TRUE(row && *row->step());
        EXPECT_EQ(row->text(0), adopted[0].folder.native());
        EXPECT_EQ(row->text(1), "1");
        EXPECT_EQ(row->text(2), "Zentrix");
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

// The user pauses while a background pass runs: the pass's own moves were
// made before, but nothing is gathered after it into the institutions its
// letters made stand out, until the user resumes. The pause comes where the
// adoption reads the user's own names, after the pass and before any
// gathering.
TEST_F(InstitutionSources, APauseGivenDuringABackgroundPassHoldsBackItsAdoptionUntilResumed) {
    change_held([](Settings& s) {
        s.mode = OrganizeMode::Automatic;
        s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
    });
    bool pause_now = true;
    app::install_institution_sources([&] {
        if (std::exchange(pause_now, false)) EXPECT_TRUE(set_paused(*m_state, true));
        return user_own_names();
    });
    const char* months[] = {"January", "February", "March", "April"};
    std::vector<fs::path> letters;
    for (int i = 0; i < 4; ++i) {
        letters.push_back(settled_file(fmt::format("Downloads/thornbury letter {}.txt", i),
                                       fmt::format("Thornbury Academy\n12 School Lane\n\nDear parent,\n\nThe {} term "
                                                   "report for your child is attached.\n\nThe school office\n",
                                                   months[i])));
        letters.push_back(settled_file(fmt::format("Downloads/wexcombe letter {}.txt", i),
                                       fmt::format("Wexcombe Clinic\nPatient services\n\nDear patient,\n\nYour "
                                                   "appointment in {} is confirmed.\n\nPatient services\n",
                                                   months[i])));
    }
    run_organize_pass(m_state, letters);
    EXPECT_FALSE(pause_now) << "the adoption ran";
    const auto filed = column("SELECT dst FROM actions WHERE reverted_at IS NULL ORDER BY id");
    ASSERT_EQ(filed.size(), 8u) << "the pass filed every letter before the pause";
    EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT COUNT(*) FROM sessions"), std::vector<std::string>{"1"});
    for (const std::string& place : filed) EXPECT_TRUE(fs::exists(place)) << place;

    ASSERT_TRUE(set_paused(*m_state, false));
    std::vector<std::string> adopted;
    for (const InstitutionFolder& one : adopt_institutions(*m_state, current_settings(*m_state), home())) {
        adopted.push_back(fmt::format("{} {}", one.name, one.moved));
        EXPECT_EQ(files_below(one.folder).size(), 4u) << one.name;
    }
    std::ranges::sort(adopted);
    EXPECT_EQ(adopted, (std::vector<std::string>{"Thornbury Academy 4", "Wexcombe Clinic 4"}));
    for (const std::string& place : filed) EXPECT_FALSE(fs::exists(place)) << place;
}

// Letterheads of several layouts, through a real pass, the watcher's
// adoption and the user's adding of what was only suggested: every company
// row, its folder on disk and the names given to its files carry the name
// the letterheads write whole, never a part of it, never the next line's words.
TEST_F(InstitutionSources, LetterheadsGiveTheirCompaniesAndFoldersTheWholeName) {
    struct Firm {
        std::string_view name;  // what every reader must give
        std::string_view head;  // the letterhead's first lines
        std::string_view file;  // the files' names, with a number after them
        fs::path folder;        // where its folder must be
    };
    const fs::path documents = home() / "Documents";
    const Firm firms[] = {
        {"Brackwater Supplies", "Brackwater Supplies\nLtd\nPlants, seeds and garden tools", "brackwater_invoice_",
         documents / "Brackwater Supplies"},
        {"Larkspur Print Studio", "Larkspur Print Studio\nOrder 55821", "larkspur_",
         documents / "Larkspur Print Studio"},
        {"Hollinbrook Bank", "Hollinbrook Bank\nCurrent Account Statement", "scan_",
         documents / "Finance" / "Banks" / "Hollinbrook Bank"},
        {"Wrenfield Analytics", "Wrenfield Analytics Ltd\n14 Quarry Lane, Thornbury TB4 2QL",
         "Wrenfield Analytics Ltd - ", documents / "Wrenfield Analytics"},
        {"Quillon & Tallow", "Quillon & Tallow\nGifts and homeware for every season", "quillon_",
         documents / "Quillon & Tallow"},
        {"Tarnby Energy", "Tarnby Energy\nAccount 55821", "tarnby_bill_", documents / "Tarnby Energy"},
    };
    int number = 1040;
    for (const Firm& firm : firms) {
        for (int i = 0; i < 3; ++i, ++number) {
            settled_file(
                "Downloads/" + std::string(firm.file) + std::to_string(number) + ".txt",
                std::string(firm.head) + "\nInvoice " + std::to_string(number) +
                    "\nInvoice date 12/03/2026\nBill to: Marta Quinlan\nConsulting 120.00\nTotal due 120.00\n");
        }
    }
    // A picture named with the short form only.
    settled_file("Downloads/tarnby_meter.png", "\x89PNG\r\n\x1a\nnot really a picture");
    const Settings settings = current_settings(*m_state);
    ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Never));

    // The watcher adopts the sure ones; the user adds the others as suggested.
    std::set<std::string> adopted;
    for (const InstitutionFolder& folder : adopt_institutions(*m_state, settings, home())) adopted.insert(folder.name);
    const InventorySource inventory = [](AppState& state, const fs::path& at, const fs::path& excluded) {
        state.folder_cache().forget();
        return load_folder_inventory(state.folder_cache(), at, excluded);
    };
    auto suggested = company_suggestions(*m_state, inventory, {});
    ASSERT_TRUE(suggested) << suggested.error().full();
    std::string names;
    for (const EntitySuggestion& suggestion : *suggested) names += "[" + suggestion.name + "]";
    for (const EntitySuggestion& suggestion : *suggested) {
        ASSERT_TRUE(add_company(*m_state, suggestion.name, {}, suggestion.aliases)) << suggestion.name;
    }
    for (const Firm& firm : firms) {
        SCOPED_TRACE(firm.name);
        EXPECT_EQ(column("SELECT COUNT(*) FROM companies WHERE name = '" + std::string(firm.name) + "'"),
                  std::vector<std::string>{"1"})
            << names;
        const std::vector<std::string> inside = files_below(firm.folder);
        EXPECT_FALSE(inside.empty()) << "its files are gathered into " << firm.folder;
        for (const std::string& file : inside) {
            const std::string name = fs::path(file).filename().native();
            // A name that says nothing ("scan_1046") is renamed after the firm;
            // the others keep theirs.
            if (std::string_view(firm.file) == "scan_")
                EXPECT_TRUE(name.starts_with("2026-03-12_" + sanitize_name(firm.name) + "_")) << file;
            else
                EXPECT_TRUE(name.starts_with(firm.file) || name == "tarnby_meter.png") << file;
        }
    }
    EXPECT_EQ(column("SELECT name FROM companies ORDER BY name").size(), std::size(firms)) << names;
    EXPECT_EQ(column("SELECT aliases FROM companies WHERE name = 'Tarnby Energy'"), std::vector<std::string>{"Tarnby"});
    // The picture named with the short form only went with the rest.
    EXPECT_EQ(files_below(documents / "Tarnby Energy").size(), 4u);
}

}  // namespace
}  // namespace vantoli

namespace vantoli {
namespace {

// What happened to a file after the user typed where it goes.
enum class Touch { None, Permissions, TimesSetBack, Rewritten };

// Documents of an insurer the user put away by hand, each in a folder and
// under a name the user typed (two folders, so that what is learned points
// to one of them). The watcher's adoption of the insurer then leaves every
// one that nobody changed since where the user put it and offers it no
// other place; a permission change is no change of the file. One whose last
// write is another since is the program's to plan again: it is offered,
// never moved. Statements (learned by their sender) and invoices alike.
TEST_F(InstitutionSources, AFileTheUserPlacedByTypingItsFolderIsOfferedNoOtherPlaceByAnAdoptionUntilItChanges) {
    struct Case {
        std::string_view typed_folder;  // below the home folder
        std::string_view word;          // the typed name is "my <word>.txt"
        Touch touch;
    };
    // More typed into the first folder, so that the second is the one a
    // fresh plan leads away from.
    const Case cases[] = {
        {"Desktop/Typed", "policy", Touch::None},
        {"Desktop/Typed", "renewal", Touch::None},
        {"Desktop/Typed", "premium", Touch::None},
        {"Desktop/Typed", "claim", Touch::Permissions},
        {"Desktop/Typed", "cover", Touch::None},
        {"Documents/Home/Cover", "lapse", Touch::None},
        {"Documents/Home/Cover", "excess", Touch::Permissions},
        {"Documents/Home/Cover", "schedule", Touch::TimesSetBack},
        {"Documents/Home/Cover", "notice", Touch::Rewritten},
    };
    const auto statement = [](int number, std::string_view word) {
        return fmt::format(
            "Harwick Mutual Insurance Ltd\n4 Anchor Yard, Penmor PM2 1HX\nAccount statement for policy {}\n"
            "Home cover, {}\nOpening balance 1,200.{}\nClosing balance 1,050.00\n",
            number, word, number % 100);
    };
    const auto invoice = [](int number, std::string_view word) {
        return fmt::format(
            "Harwick Mutual Insurance Ltd\n4 Anchor Yard, Penmor PM2 1HX\nInvoice {}\nInvoice date 02/02/2026\n"
            "Bill to: Marta Quinlan\nHome cover, {}\nTotal due 48.{}\n",
            number, word, number % 100);
    };
    for (const auto& write : {std::function(statement), std::function(invoice)}) {
        std::vector<fs::path> downloaded;
        int number = 7100;
        for (const Case& c : cases)
            downloaded.push_back(settled_file(fmt::format("Downloads/harwick-{}.txt", number), write(number, c.word))),
                ++number;
        ASSERT_TRUE(organize_pass(*m_state, current_settings(*m_state), home(), std::nullopt, AutoApply::Never));

        std::vector<fs::path> placed;
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.word);
            const auto offer = pending_for(downloaded[i]);
            ASSERT_TRUE(offer) << "offered by the first pass";
            const std::string name = fmt::format("my {}.txt", c.word);
            ASSERT_TRUE(correct(*m_state, offer->id, "~/" + std::string(c.typed_folder), name));
            const auto approved = approve(*m_state, {offer->id}, std::string("Approved 1 file"));
            ASSERT_TRUE(approved && approved->done == 1u);
            placed.push_back(home() / c.typed_folder / name);
            ASSERT_TRUE(fs::exists(placed.back()));
            switch (c.touch) {
                case Touch::None:
                    break;
                case Touch::Permissions:
                    fs::permissions(placed.back(), fs::perms::owner_read | fs::perms::owner_write,
                                    fs::perm_options::replace);
                    break;
                case Touch::TimesSetBack:
                    testing::set_age(placed.back(), std::chrono::hours(24 * 40));
                    break;
                case Touch::Rewritten:
                    testing::write_settled_file(placed.back(), testing::read_file(placed.back()) + "Paid.\n");
                    break;
            }
        }

        const std::vector<InstitutionFolder> adopted = adopt_institutions(*m_state, current_settings(*m_state), home());
        ASSERT_EQ(adopted.size(), 1u);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].word);
            EXPECT_TRUE(fs::exists(placed[i])) << "nothing the user placed moves by itself";
            const auto offer = pending_for(placed[i]);
            if (cases[i].touch == Touch::None || cases[i].touch == Touch::Permissions)
                EXPECT_FALSE(offer) << "offered " << offer->dest_dir;
            else
                EXPECT_TRUE(offer) << "changed since the user placed it";
        }
        // The watcher's next pass over the typed folders leaves them as well.
        Settings settings = current_settings(*m_state);
        settings.watched = {home() / "Desktop/Typed", home() / "Documents/Home/Cover"};
        ASSERT_TRUE(organize_pass(*m_state, settings, home(), std::nullopt, AutoApply::Allowed));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].word);
            EXPECT_TRUE(fs::exists(placed[i]));
            if (cases[i].touch == Touch::None || cases[i].touch == Touch::Permissions)
                EXPECT_FALSE(pending_for(placed[i]));
        }

        for (const char* folder : {"Desktop", "Documents", "Downloads"}) fs::remove_all(home() / folder);
        sql("DELETE FROM proposals; DELETE FROM actions; DELETE FROM sessions; DELETE FROM files; DELETE FROM "
            "companies; DELETE FROM company_dismissed; DELETE FROM waiting; DELETE FROM preferences; DELETE FROM "
            "feedback; DELETE FROM confirmed_destinations");
    }
}

}  // namespace
}  // namespace vantoli

#include "app/recording_shell.h"
#include "entities/company_list.h"
#include "watcher/background_pass.h"

namespace vantoli {
namespace {

// Letters that make their sender stand out on their own: two of them, each
// naming it on its letterhead. Schools, clinics and firms by turns, each
// with a first word of its own.
struct Sender {
    std::string name;  // as it is adopted; its first word is unique in the home
    std::string head;  // the letterhead's lines
    std::string body;  // the letter, with {} for its number
};

Sender nth_sender(size_t i) {
    static const char* const starts[] = {"Brack", "Quill", "Fern",  "Sallow", "Thist", "Holl",   "Wrent",
                                         "Cald",  "Bram",  "Gorse", "Hatch",  "Lind",  "Marrow", "Pell"};
    static const char* const ends[] = {"mere", "holt"};
    const std::string word = std::string(starts[i % std::size(starts)]) + ends[i / std::size(starts)];
    switch (i % 3) {
        case 0:
            return {word + " Academy", word + " Academy\n12 School Lane",
                    "Dear parent,\n\nThe term report {} for your child is attached. Classes resume on Monday.\n\n"
                    "Yours sincerely,\nThe school office\n"};
        case 1:
            return {word + " Clinic", word + " Clinic\nPatient services",
                    "Dear patient,\n\nYour appointment {} is confirmed. Please bring your health card.\n\n"
                    "Patient services\n"};
        default:
            return {word + " Joinery", word + " Joinery Ltd\n4 Mill Road, Penmor PM2 1HX",
                    "Invoice {}\nInvoice date 12/03/2026\nBill to: Marta Quinlan\nDoors fitted 120.00\n"
                    "Total due 120.00\n"};
    }
}

class EveryPassAdopts : public InstitutionSources {
protected:
    void SetUp() override {
        InstitutionSources::SetUp();
        change_held([](Settings& s) {
            s.mode = OrganizeMode::Automatic;
            s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        });
    }

    // A letter of the sender lands in Downloads under a name that says
    // nothing of it.
    fs::path letter(const Sender& sender, int number) {
        return settled_file(fmt::format("Downloads/letter-{}.txt", number),
                            sender.head + "\n\n" + fmt::format(fmt::runtime(sender.body), number));
    }

    // The watcher's pass over files that have settled, with everything that
    // follows it.
    void settled_pass(std::vector<fs::path> paths) { run_organize_pass(m_state, std::move(paths)); }

    // The folder of the sender's row, when the watcher adopted it.
    std::optional<fs::path> adopted(const Sender& sender) {
        auto db = m_state->lock_db();
        auto rows = db->query("SELECT path FROM companies WHERE auto = '1' AND name = ?1", sender.name);
        EXPECT_TRUE(rows);
        if (!rows || !*rows->step()) return std::nullopt;
        return fs::path(rows->text(0));
    }

    void start_afresh() {
        for (const char* folder : {"Documents", "Downloads"}) fs::remove_all(home() / folder);
        fs::create_directories(home() / "Downloads");
        sql("DELETE FROM proposals; DELETE FROM actions; DELETE FROM sessions; DELETE FROM files; "
            "DELETE FROM companies; DELETE FROM company_dismissed; DELETE FROM waiting");
    }
};

// However many institutions stand out at once, around the ten a list of
// suggestions shows, the one pass that filed their letters adopts every one
// and gathers its letters into its folder; the next pass adopts none again.
TEST_F(EveryPassAdopts, EveryInstitutionThatStandsOutIsAdoptedHoweverManyAListWouldShow) {
    testing::ShellScope shell(*m_state);
    for (const size_t count : {9u, 10u, 11u, 13u, 25u}) {
        SCOPED_TRACE(count);
        std::vector<fs::path> letters;
        for (size_t i = 0; i < count; ++i)
            for (int n = 0; n < 2; ++n) letters.push_back(letter(nth_sender(i), static_cast<int>(100 * i) + n));
        settled_pass(letters);

        for (size_t i = 0; i < count; ++i) {
            const Sender sender = nth_sender(i);
            SCOPED_TRACE(sender.name);
            const auto folder = adopted(sender);
            ASSERT_TRUE(folder) << "not adopted";
            EXPECT_EQ(files_below(*folder).size(), 2u) << "its letters are in " << *folder;
        }
        for (const fs::path& file : letters) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{std::to_string(count)});

        EXPECT_TRUE(adopt_institutions(*m_state, current_settings(*m_state), home()).empty()) << "nothing twice";
        start_afresh();
    }
}

// A sender with one letter does not stand out yet; the pass that files its
// second letter adopts it and gathers both. One the user dismissed, or
// removed after it was adopted, is never adopted again, whatever arrives.
TEST_F(EveryPassAdopts, ASenderIsAdoptedByThePassThatFilesTheLetterMakingItStandOutUnlessTheUserSaidNo) {
    enum class Said { Nothing, Dismissed, RemovedOnceAdopted };
    testing::ShellScope shell(*m_state);
    for (const size_t index : {2u, 0u, 4u}) {  // a firm, a school, a clinic
        for (const Said said : {Said::Nothing, Said::Dismissed, Said::RemovedOnceAdopted}) {
            const Sender sender = nth_sender(index);
            SCOPED_TRACE(sender.name + " " + std::to_string(static_cast<int>(said)));
            if (said == Said::Dismissed) {
                ASSERT_TRUE(dismiss_company(*m_state->lock_db(), sender.name));
            }

            const fs::path first = letter(sender, 1);
            settled_pass({first});
            EXPECT_FALSE(adopted(sender)) << "one letter";
            EXPECT_FALSE(fs::exists(first)) << "filed with the other documents";

            const fs::path second = letter(sender, 2);
            settled_pass({second});
            const auto folder = adopted(sender);
            if (said == Said::Dismissed) {
                EXPECT_FALSE(folder);
                EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{"0"});
            } else {
                ASSERT_TRUE(folder);
                EXPECT_EQ(files_below(*folder).size(), 2u) << "both letters are in " << *folder;
            }
            if (said == Said::RemovedOnceAdopted) {
                ASSERT_TRUE(remove_company(*m_state->lock_db(), sender.name));
                settled_pass({letter(sender, 3)});
                EXPECT_FALSE(adopted(sender)) << "removed stays removed";
                EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{"0"});
            }
            start_afresh();
        }
    }
}

// A department, team or office written directly above the name of the firm
// or institution a letter comes from is that sender's unit: it is never
// adopted and gets no folder, and each sender under it is adopted and
// gathers its own letters. A public body heading letters with no firm or
// institution under it is one, and is adopted as such.
TEST_F(EveryPassAdopts, AUnitAboveTheSendersNameIsNoInstitutionOfItsOwn) {
    testing::ShellScope shell(*m_state);
    const std::string_view units[] = {"Accounts Department", "Finance Department", "Customer Services Department"};
    for (size_t u = 0; u < std::size(units); ++u) {
        // A firm, a clinic and a school under the same unit's heading.
        std::vector<Sender> senders;
        for (size_t i : {2u + 3 * u, 1u + 3 * u, 3 * u}) {
            Sender sender = nth_sender(i);
            sender.head = std::string(units[u]) + "\n" + sender.head;
            senders.push_back(sender);
        }
        SCOPED_TRACE(units[u]);
        std::vector<fs::path> letters;
        for (size_t i = 0; i < senders.size(); ++i)
            for (int n = 0; n < 2; ++n) letters.push_back(letter(senders[i], static_cast<int>(10 * i) + n));
        settled_pass(letters);

        for (const Sender& sender : senders) {
            SCOPED_TRACE(sender.name);
            const auto folder = adopted(sender);
            ASSERT_TRUE(folder) << "not adopted";
            EXPECT_EQ(files_below(*folder).size(), 2u) << "its letters are in " << *folder;
        }
        EXPECT_EQ(column("SELECT COUNT(*) FROM companies"), std::vector<std::string>{std::to_string(senders.size())});
        EXPECT_FALSE(fs::exists(home() / "Documents" / "Government"));
        start_afresh();
    }

    struct Body {
        std::string name;
        fs::path folder;
    };
    const Body bodies[] = {{"Income Tax Department", home() / "Documents" / "Government" / "Income Tax Department"},
                           {"Transport Department", home() / "Documents" / "Government" / "Transport Department"}};
    for (const Body& body : bodies) {
        SCOPED_TRACE(body.name);
        const Sender sender{body.name, body.name + "\nWard 12, Kestrel Bay KB4 9QM",
                            "Notice {}\n\nDear Taxpayer,\n\nYour return for the year has been received. No "
                            "action is needed.\n\nAssessing Officer\n"};
        std::vector<fs::path> letters;
        for (int n = 0; n < 2; ++n) letters.push_back(letter(sender, n));
        settled_pass(letters);
        EXPECT_EQ(adopted(sender), std::optional<fs::path>(body.folder));
        EXPECT_EQ(column("SELECT kind FROM companies"), std::vector<std::string>{"government"});
        EXPECT_EQ(files_below(body.folder).size(), 2u);
        start_afresh();
    }
}

}  // namespace
}  // namespace vantoli
