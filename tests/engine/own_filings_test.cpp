// What the program filed itself stays where it put it through the passes the
// program runs by itself, for no new reason (a folder or a company made
// since), until the file changes. A rule the user wrote since reaches it, and
// so does every way in the user or an adoption asks for over these files: a
// company's gathering, an institution's adoption, Organize a folder, a
// request typed in Ask, a folder choice. Undo puts everything back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "ask/ask.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/settings_commands.h"
#include "engine/undo_commands.h"
#include "entities/companies.h"
#include "entity_commands/company_add.h"
#include "extract/zip_writer.h"
#include "fsops/safe_file_ops.h"
#include "learn/rule_sentence.h"
#include "learn_commands/learning_engine.h"
#include "support/app_state_home.h"
#include "understand/analysis.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// One file of each kind the program files, every name carrying the word a
// company or a rule made later names.
struct FiledKind {
    std::string_view kind;
    std::string_view name;
    std::function<void(const fs::path&, std::string_view variant)> write;
};

void write_filed_text(const fs::path& path, std::string_view bytes) {
    testing::write_settled_file(path, std::string(bytes));
}

void write_filed_zip(const fs::path& path, std::string_view member, std::string_view variant) {
    testing::write_zip(path, {{std::string(member), fmt::format("contents {}", variant)}});
    testing::set_age(path, testing::SETTLED_AGE);
}

const FiledKind FILED_KINDS[] = {
    {"archive", "quarterly-backup.zip",
     [](const fs::path& p, std::string_view v) { write_filed_zip(p, "notes/readme.txt", v); }},
    {"font archive", "quarterly-sans.zip",
     [](const fs::path& p, std::string_view v) { write_filed_zip(p, "QuarterlySans-Regular.ttf", v); }},
    {"image", "quarterly-chart.png",
     [](const fs::path& p, std::string_view v) {
         write_filed_text(
             p, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29) + std::string(v));
     }},
    {"document", "quarterly-minutes.txt",
     [](const fs::path& p, std::string_view v) {
         write_filed_text(p, fmt::format("Minutes of the quarterly meeting\nAttendees: board\nVersion {}\n", v));
     }},
    {"spreadsheet", "quarterly-figures.csv",
     [](const fs::path& p, std::string_view v) {
         write_filed_text(p, fmt::format("month,total\njan,{}\nfeb,12\n", v));
     }},
    {"audio", "quarterly-call.mp3",
     [](const fs::path& p, std::string_view v) {
         write_filed_text(p, std::string("ID3\x03\0\0\0\0\0\0", 10) + std::string(v));
     }},
};

// A pass the program runs by itself that may meet a filed file where it lies.
struct OwnPass {
    std::string_view name;
    std::function<void(const std::vector<fs::path>& filed)> run;
};

class ProgramFiled : public testing::AppStateHome {
protected:
    void SetUp() override {
        AppStateHome::SetUp();
        restart();
    }

    void restart() {
        m_state.reset();
        open_state(home() / "vantoli.db", testing::watching_downloads(home()));
        change_held([](Settings& s) {
            s.mode = OrganizeMode::Automatic;
            s.auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
        });
    }

    PassStats pass(const std::optional<std::vector<fs::path>>& paths, AutoApply automatic,
                   const std::function<void(Settings&)>& change = {}) {
        Settings settings = current_settings(*m_state);
        if (change) change(settings);
        auto stats = organize_pass(*m_state, settings, home(), paths, automatic);
        EXPECT_TRUE(stats) << stats.error().full();
        return stats ? *stats : PassStats{};
    }

    // Where the first tidy-up put `source`, the program's automatic move.
    fs::path filed_from(const fs::path& source) {
        const auto dst =
            column(fmt::format("SELECT dst FROM actions WHERE src = '{}' AND reverted_at IS NULL", source.native()));
        EXPECT_EQ(dst.size(), 1u) << source << " filed by the first pass";
        return dst.empty() ? fs::path() : fs::path(dst[0]);
    }

    // The first tidy-up: every kind filed by the program, each where it went.
    std::vector<fs::path> file_every_kind() {
        for (const FiledKind& kind : FILED_KINDS) kind.write(downloads() / kind.name, "one");
        pass(std::nullopt, AutoApply::Allowed);
        std::vector<fs::path> filed;
        for (const FiledKind& kind : FILED_KINDS) filed.push_back(filed_from(downloads() / kind.name));
        return filed;
    }

    // A new place for every one of them, made with no word from the user
    // about them: the company the word in their names stands for.
    void make_company() {
        auto db = m_state->lock_db();
        ASSERT_TRUE(upsert_company(*db, "Quarterly", company_folder().native()));
    }
    fs::path company_folder() const { return documents() / "Quarterly"; }

    void write_rule() {
        auto db = m_state->lock_db();
        ASSERT_TRUE(insert_rule(*db, "Put quarterly files in Quarterly", "quarterly", rule_folder().native(), home()));
    }
    fs::path rule_folder() const { return home() / "Quarterly"; }

    // Where the file is offered to go, if anywhere.
    std::vector<std::string> offers_for(const fs::path& file) {
        return column(
            fmt::format("SELECT dest_dir FROM proposals WHERE src = '{}' AND status = 'pending'", file.native()));
    }

    std::vector<OwnPass> own_passes() {
        return {
            {"a watcher cycle over the filed files",
             [this](const std::vector<fs::path>& filed) { pass(filed, AutoApply::Allowed); }},
            {"a restart, then a full pass watching their folders",
             [this](const std::vector<fs::path>& filed) {
                 restart();
                 const auto folders = folders_of(filed);
                 pass(std::nullopt, AutoApply::Allowed,
                      [&](Settings& s) { s.watched.assign(folders.begin(), folders.end()); });
             }},
        };
    }

    // The parents of the filed files, each once.
    static std::vector<fs::path> folders_of(const std::vector<fs::path>& files) {
        std::set<fs::path> folders;
        for (const fs::path& file : files) folders.insert(file.parent_path());
        return {folders.begin(), folders.end()};
    }
};

TEST_F(ProgramFiled, ItsOwnPassesLeaveWhatItFiledForANewFolderUntilTheFileChanges) {
    const std::vector<fs::path> filed = file_every_kind();
    make_company();
    const auto passes = own_passes();
    for (const OwnPass& following : passes) {
        SCOPED_TRACE(following.name);
        following.run(filed);
        for (size_t i = 0; i < filed.size(); ++i) {
            SCOPED_TRACE(FILED_KINDS[i].kind);
            EXPECT_TRUE(fs::exists(filed[i]));
            EXPECT_EQ(offers_for(filed[i]), std::vector<std::string>{});
        }
        EXPECT_FALSE(fs::exists(company_folder()));
    }

    // Changed by the user (rewritten, or renamed where it lies), it is
    // planned as any file is: the company's folder takes it.
    std::vector<fs::path> now;
    for (size_t i = 0; i < filed.size(); ++i) {
        if (i % 2 == 0) {
            FILED_KINDS[i].write(filed[i], "two, rewritten");
            now.push_back(filed[i]);
        } else {
            now.push_back(filed[i].parent_path() / fmt::format("renamed {}", FILED_KINDS[i].name));
            fs::rename(filed[i], now.back());
        }
    }
    pass(now, AutoApply::Allowed);
    for (size_t i = 0; i < filed.size(); ++i) {
        SCOPED_TRACE(FILED_KINDS[i].kind);
        EXPECT_FALSE(fs::exists(now[i]));
        const auto moved =
            column(fmt::format("SELECT dst FROM actions WHERE src = '{}' AND reverted_at IS NULL", now[i].native()));
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_TRUE(is_inside(company_folder(), fs::path(moved[0]))) << moved[0];
    }
}

// A rule is the user's word on where such files go: written after the
// program filed them, the program's own passes follow it too.
TEST_F(ProgramFiled, ARuleWrittenSinceReachesWhatItFiledThroughItsOwnPasses) {
    const auto passes = own_passes();
    for (const OwnPass& following : passes) {
        SCOPED_TRACE(following.name);
        sql("DELETE FROM rules");
        const std::vector<fs::path> filed = file_every_kind();
        write_rule();
        following.run(filed);
        for (size_t i = 0; i < filed.size(); ++i) {
            SCOPED_TRACE(FILED_KINDS[i].kind);
            EXPECT_FALSE(fs::exists(filed[i]));
            EXPECT_TRUE(fs::exists(rule_folder() / filed[i].filename()));
        }
        fs::remove_all(rule_folder());
        sql("DELETE FROM actions; DELETE FROM sessions; DELETE FROM proposals");
    }

    // A rule older than the filing gives no new reason.
    sql("DELETE FROM rules");
    const std::vector<fs::path> filed = file_every_kind();
    write_rule();
    sql("UPDATE rules SET created_at = created_at - 3600");
    pass(filed, AutoApply::Allowed);
    for (size_t i = 0; i < filed.size(); ++i) {
        SCOPED_TRACE(FILED_KINDS[i].kind);
        EXPECT_TRUE(fs::exists(filed[i]));
        EXPECT_EQ(offers_for(filed[i]), std::vector<std::string>{});
    }
}

// A move recorded before the file it left was noted: the size it moved and
// a last write no later than the move stand for that file.
TEST_F(ProgramFiled, AMoveNotedWithoutItsFileStillKeepsTheUnchangedFileWhereItWent) {
    const std::vector<fs::path> filed = file_every_kind();
    make_company();
    sql("UPDATE actions SET placed_dev = NULL, placed_inode = NULL, placed_size = NULL, placed_mtime_ns = NULL");
    pass(filed, AutoApply::Allowed);
    for (size_t i = 0; i < filed.size(); ++i) {
        SCOPED_TRACE(FILED_KINDS[i].kind);
        EXPECT_TRUE(fs::exists(filed[i]));
        EXPECT_EQ(offers_for(filed[i]), std::vector<std::string>{});
    }
    // Rewritten after the move, with another size: planned again.
    FILED_KINDS[3].write(filed[3], "two, rewritten at length");
    pass(std::vector<fs::path>{filed[3]}, AutoApply::Never);
    const auto offers = offers_for(filed[3]);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(is_inside(company_folder(), fs::path(offers[0]))) << offers[0];
}

// Undone, the move no longer stands: the file put back is the user's to
// place, and a pass over it plans it again.
TEST_F(ProgramFiled, AFileWhoseMoveWasUndoneIsNoLongerHeldByIt) {
    const std::vector<fs::path> filed = file_every_kind();
    make_company();
    sql("UPDATE actions SET reverted_at = at");
    pass(filed, AutoApply::Never);
    for (const fs::path& file : filed) {
        const auto offers = offers_for(file);
        ASSERT_EQ(offers.size(), 1u) << file;
        EXPECT_TRUE(is_inside(company_folder(), fs::path(offers[0]))) << offers[0];
    }
}

// ---------------------------------------------------------------------------
// Every way in, for files filed by the program, by the user and by nobody,
// in every mode.

// Who put the file where it lies.
enum class Filer {
    Program,   // the program's automatic move
    Approved,  // the program's move of the user's approval in Review
    ByHand,    // the user's own move, which the program never saw
    Untouched  // it was written there
};
constexpr Filer FILERS[] = {Filer::Program, Filer::Approved, Filer::ByHand, Filer::Untouched};

std::string_view filer_name(Filer filer) {
    switch (filer) {
        case Filer::Program:
            return "filed by the program";
        case Filer::Approved:
            return "approved by the user";
        case Filer::ByHand:
            return "moved by the user's hand";
        case Filer::Untouched:
            return "written there";
    }
    return "";
}

// What became of a file: left alone, offered a place, or moved into it.
enum class Fate { Stays, Offered, Moved };

std::string_view fate_name(Fate fate) {
    switch (fate) {
        case Fate::Stays:
            return "stays";
        case Fate::Offered:
            return "offered";
        case Fate::Moved:
            return "moved";
    }
    return "";
}

enum class Way {
    OwnPass,
    UserGathering,
    Adoption,
    OrganizeFolder,
    RuleThenOwnPass,
    AskFolder,
    AskCompany,
    FolderChoice
};
constexpr Way WAYS[] = {Way::OwnPass,         Way::UserGathering, Way::Adoption,   Way::OrganizeFolder,
                        Way::RuleThenOwnPass, Way::AskFolder,     Way::AskCompany, Way::FolderChoice};

std::string_view way_name(Way way) {
    switch (way) {
        case Way::OwnPass:
            return "OwnPass";
        case Way::UserGathering:
            return "UserGathering";
        case Way::Adoption:
            return "Adoption";
        case Way::OrganizeFolder:
            return "OrganizeFolder";
        case Way::RuleThenOwnPass:
            return "RuleThenOwnPass";
        case Way::AskFolder:
            return "AskFolder";
        case Way::AskCompany:
            return "AskCompany";
        case Way::FolderChoice:
            return "FolderChoice";
    }
    return "";
}

constexpr OrganizeMode MODES[] = {OrganizeMode::Review, OrganizeMode::Balanced, OrganizeMode::Automatic};

// What each way makes of each file. The files mention the company in their
// names and texts, so every plan for them is sure (above every threshold
// but "Review everything"'s).
Fate expected_fate(Way way, OrganizeMode mode, Filer filer) {
    const bool program_moved = filer == Filer::Program || filer == Filer::Approved;
    const Fate on_its_own = mode == OrganizeMode::Review ? Fate::Offered : Fate::Moved;
    switch (way) {
        case Way::OwnPass:
            // No new reason for what the program moved; a file it meets
            // for the first time in the watched folder is planned.
            return program_moved ? Fate::Stays : on_its_own;
        case Way::UserGathering:
        case Way::AskCompany:
            // The user's request moves what mentions the company and lies
            // where the program put it; nobody's files out of the watched
            // folders are not the company's candidates.
            return program_moved ? Fate::Moved : Fate::Stays;
        case Way::Adoption:
            // The watcher's adoption is no one's approval: what the user
            // placed is only offered, and nothing moves in "Review everything".
            if (!program_moved) return Fate::Stays;
            return filer == Filer::Approved ? Fate::Offered : on_its_own;
        case Way::OrganizeFolder:
            return Fate::Offered;
        case Way::RuleThenOwnPass:
        case Way::FolderChoice:
            return on_its_own;
        case Way::AskFolder:
            return Fate::Moved;
    }
    return Fate::Stays;
}

struct WayCase {
    Way way;
    OrganizeMode mode;
};

std::string_view mode_name(OrganizeMode mode) {
    constexpr std::string_view NAMES[] = {"Review", "Balanced", "Automatic"};
    return NAMES[static_cast<size_t>(mode)];
}

void PrintTo(const WayCase& c, std::ostream* out) { *out << way_name(c.way) << " in " << mode_name(c.mode); }

// Names made up per case, so that no way depends on one company's name.
std::string company_name(size_t index) {
    constexpr std::string_view FIRST[] = {"Tarn", "Osk", "Brind", "Quell", "Varn", "Hesk", "Lorm"};
    constexpr std::string_view SECOND[] = {"wick", "vale", "moor", "holt"};
    return fmt::format("{}{}", FIRST[index % std::size(FIRST)], SECOND[(index / std::size(FIRST)) % std::size(SECOND)]);
}

class EveryWayIn : public ProgramFiled, public ::testing::WithParamInterface<WayCase> {
protected:
    void SetUp() override {
        ProgramFiled::SetUp();
        const size_t index =
            static_cast<size_t>(GetParam().way) * std::size(MODES) + static_cast<size_t>(GetParam().mode);
        m_company = company_name(index);
    }

    std::string file_name(Filer filer) const {
        constexpr std::string_view WORDS[] = {"notice", "letter", "reminder", "update"};
        return fmt::format("{} {}.txt", to_lower(m_company), WORDS[static_cast<size_t>(filer)]);
    }
    std::string bytes_of(Filer filer) const {
        return fmt::format(
            "{0}\nMembers' office\n\nDear member,\n\nThis {1} is about your membership with {0}.\n"
            "Your reference is {2}.\n\nKind regards,\nThe office\n",
            m_company, file_name(filer), 4100 + static_cast<int>(filer));
    }

    // The four files where their filers put them, all in the folder the
    // program chose for such letters, before anything of the company exists.
    void file_the_letters() {
        for (Filer filer : {Filer::Program, Filer::Approved, Filer::ByHand})
            m_before[filer] = testing::write_settled_file(downloads() / file_name(filer), bytes_of(filer));
        // Seen and offered first, then approved: the user's move.
        pass(std::vector<fs::path>{m_before[Filer::Approved], m_before[Filer::ByHand]}, AutoApply::Never);
        auto listed = list_proposals(*m_state, "organize");
        ASSERT_TRUE(listed) << listed.error().full();
        std::vector<std::string> approved;
        for (const Proposal& proposal : *listed)
            if (proposal.src == m_before[Filer::Approved].native()) approved.push_back(proposal.id);
        ASSERT_EQ(approved.size(), 1u);
        ASSERT_TRUE(approve(*m_state, approved, std::string("Approved 1 file")));
        // The program's automatic move.
        pass(std::vector<fs::path>{m_before[Filer::Program]}, AutoApply::Allowed);
        m_now[Filer::Program] = filed_from(m_before[Filer::Program]);
        m_now[Filer::Approved] = filed_from(m_before[Filer::Approved]);
        m_folder = m_now[Filer::Program].parent_path();
        ASSERT_FALSE(m_folder.empty());
        ASSERT_EQ(m_now[Filer::Approved].parent_path(), m_folder);
        // The user's own move, and a file written there.
        m_now[Filer::ByHand] = m_folder / file_name(Filer::ByHand);
        fs::rename(m_before[Filer::ByHand], m_now[Filer::ByHand]);
        m_before[Filer::ByHand] = m_now[Filer::ByHand];
        m_now[Filer::Untouched] =
            testing::write_settled_file(m_folder / file_name(Filer::Untouched), bytes_of(Filer::Untouched));
        m_before[Filer::Untouched] = m_now[Filer::Untouched];

        change_held([mode = GetParam().mode](Settings& s) {
            s.mode = mode;
            s.auto_threshold = auto_threshold_for(mode);
        });
        // A folder for the company, with no gathering yet.
        auto db = m_state->lock_db();
        ASSERT_TRUE(upsert_company(*db, m_company, company_folder().native()));
    }

    fs::path company_folder() const { return documents() / m_company; }
    fs::path rule_folder() const { return home() / "By rule" / m_company; }
    fs::path destination() const { return GetParam().way == Way::RuleThenOwnPass ? rule_folder() : company_folder(); }

    // The program's own pass over the folder of the letters and Downloads.
    void own_pass() {
        pass(std::nullopt, AutoApply::Allowed, [this](Settings& s) { s.watched = {downloads(), m_folder}; });
    }

    void go_in() {
        const Way way = GetParam().way;
        switch (way) {
            case Way::OwnPass:
                own_pass();
                return;
            case Way::UserGathering: {
                const auto gathered = gather_company(*m_state, m_company);
                ASSERT_TRUE(gathered) << gathered.error().full();
                return;
            }
            case Way::Adoption: {
                sql(fmt::format("UPDATE companies SET auto = '1', kind = 'school' WHERE name = '{}'", m_company));
                const auto gathered =
                    gather_company_files(*m_state, current_settings(*m_state), home(), m_company, GatherBy::Watcher);
                ASSERT_TRUE(gathered) << gathered.error().full();
                return;
            }
            case Way::OrganizeFolder: {
                const auto scanned = scan_folder(*m_state, m_folder);
                ASSERT_TRUE(scanned) << scanned.error().full();
                return;
            }
            case Way::RuleThenOwnPass: {
                {
                    auto db = m_state->lock_db();
                    ASSERT_TRUE(insert_rule(*db, fmt::format("{} files go into By rule/{}", m_company, m_company),
                                            to_lower(m_company), rule_folder().native(), home()));
                }
                own_pass();
                return;
            }
            case Way::AskFolder: {
                const std::string request =
                    fmt::format("Organize my {} folder", to_lower(to_valid_utf8(m_folder.filename().native())));
                const auto answered = ask(*m_state, request, AskServices{});
                ASSERT_TRUE(answered) << answered.error().full();
                return;
            }
            case Way::AskCompany: {
                const auto answered = ask(*m_state, fmt::format("Organize the {} files", m_company), AskServices{});
                ASSERT_TRUE(answered) << answered.error().full();
                return;
            }
            case Way::FolderChoice: {
                CommandTable table;
                register_learning_commands(table, learning_engine());
                start(std::move(table));
                const auto chosen = testing::call_json(*m_dispatcher, "set_folder_choice",
                                                       OrderedJson{{"path", m_folder.native()}, {"choice", "sort"}});
                ASSERT_TRUE(chosen.ok) << chosen.error;
                return;
            }
        }
    }

    // Where the file lies now: its place before, or where a standing move took it.
    fs::path where_now(Filer filer) {
        const fs::path& at = m_now[filer];
        if (fs::exists(at)) return at;
        const auto moved =
            column(fmt::format("SELECT dst FROM actions WHERE src = '{}' AND reverted_at IS NULL", at.native()));
        return moved.empty() ? fs::path() : fs::path(moved[0]);
    }

    Fate fate_of(Filer filer) {
        const fs::path at = where_now(filer);
        if (at != m_now[filer]) {
            EXPECT_TRUE(is_inside(destination(), at)) << at;
            return Fate::Moved;
        }
        const auto offers = offers_for(at);
        if (offers.empty()) return Fate::Stays;
        EXPECT_EQ(offers.size(), 1u);
        EXPECT_TRUE(is_inside(destination(), fs::path(offers[0]))) << offers[0];
        return Fate::Offered;
    }

    // Every regular file of the home outside the program's own, with its bytes.
    std::map<fs::path, std::string> home_files() {
        std::map<fs::path, std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home(), ec); !ec && it != fs::end(it); it.increment(ec)) {
            const std::string name = it->path().filename().native();
            if (!it->is_regular_file() || name.starts_with("vantoli.db") || name.starts_with("analysis-memos") ||
                name.starts_with("."))
                continue;
            files[it->path()] = testing::read_file(it->path());
        }
        return files;
    }

    std::string m_company;
    fs::path m_folder;
    std::map<Filer, fs::path> m_before;  // before the first tidy-up
    std::map<Filer, fs::path> m_now;     // before the way in
};

TEST_P(EveryWayIn, ReachesWhatItsPartSaysTheOwnPassThenChangesNothingAndUndoPutsAllBack) {
    const WayCase c = GetParam();
    file_the_letters();
    if (HasFatalFailure()) return;
    std::map<fs::path, std::string> original;
    for (Filer filer : FILERS) original[m_before[filer]] = bytes_of(filer);

    go_in();
    if (HasFatalFailure()) return;
    std::map<Filer, Fate> fates;
    for (Filer filer : FILERS) {
        SCOPED_TRACE(filer_name(filer));
        fates[filer] = fate_of(filer);
        EXPECT_EQ(fate_name(fates[filer]), fate_name(expected_fate(c.way, c.mode, filer)));
    }

    // The program's own pass afterwards has no new reason: what the program
    // moved, and what it offered at the user's request, stays as it is.
    std::map<Filer, std::pair<fs::path, std::vector<std::string>>> after_way;
    std::vector<fs::path> everything;
    for (Filer filer : FILERS) {
        const fs::path at = where_now(filer);
        after_way[filer] = {at, offers_for(at)};
        everything.push_back(at);
    }
    pass(everything, AutoApply::Allowed);
    own_pass();
    for (Filer filer : FILERS) {
        SCOPED_TRACE(filer_name(filer));
        const bool program_placed = fates[filer] == Fate::Moved || filer == Filer::Program || filer == Filer::Approved;
        if (!program_placed) continue;
        const auto& [at, offers] = after_way[filer];
        EXPECT_TRUE(fs::exists(at)) << at;
        EXPECT_EQ(offers_for(at), offers) << at;
    }

    // Undo takes everything back, bytes and all, to where it lay before
    // the first tidy-up.
    const auto undone = undo_all(*m_state);
    ASSERT_TRUE(undone) << undone.error().full();
    EXPECT_EQ(home_files(), original);
}

std::string case_name(const ::testing::TestParamInfo<WayCase>& info) {
    return fmt::format("{}_{}", way_name(info.param.way), mode_name(info.param.mode));
}

std::vector<WayCase> every_case() {
    std::vector<WayCase> cases;
    for (Way way : WAYS)
        for (OrganizeMode mode : MODES) cases.push_back({way, mode});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(WaysModes, EveryWayIn, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace vantoli
