// What the program filed itself stays where it put it: a later pass that
// meets the file there (a watcher cycle over it, a full pass over its folder
// after a restart, a scan of its folder) offers it no new place, even one a
// rule written since would give it, until the file itself changes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/paths.h"
#include "engine/organize_pass.h"
#include "entities/companies.h"
#include "entity_commands/company_add.h"
#include "extract/zip_writer.h"
#include "fsops/safe_file_ops.h"
#include "learn/rule_sentence.h"
#include "support/app_state_home.h"
#include "understand/analysis.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;

// One file of each kind the program files, every name carrying the word a
// later rule names.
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

    // The first tidy-up: every kind filed by the program, each where it went.
    std::vector<fs::path> file_every_kind() {
        for (const FiledKind& kind : FILED_KINDS) kind.write(downloads() / kind.name, "one");
        pass(std::nullopt, AutoApply::Allowed);
        std::vector<fs::path> filed;
        for (const FiledKind& kind : FILED_KINDS) {
            SCOPED_TRACE(kind.kind);
            const auto dst = column(fmt::format("SELECT dst FROM actions WHERE src = '{}' AND reverted_at IS NULL",
                                                (downloads() / kind.name).native()));
            EXPECT_EQ(dst.size(), 1u) << "filed by the first pass";
            filed.push_back(dst.empty() ? fs::path() : fs::path(dst[0]));
        }
        // Written since: a rule that would send every one of them elsewhere.
        auto db = m_state->lock_db();
        EXPECT_TRUE(insert_rule(*db, "Put quarterly files in Quarterly", "quarterly", rule_folder().native(), home()));
        return filed;
    }

    fs::path rule_folder() const { return home() / "Quarterly"; }

    // Where the file is offered to go, if anywhere.
    std::vector<std::string> offers_for(const fs::path& file) {
        return column(
            fmt::format("SELECT dest_dir FROM proposals WHERE src = '{}' AND status = 'pending'", file.native()));
    }

    // The parents of the filed files, each once.
    static std::vector<fs::path> folders_of(const std::vector<fs::path>& files) {
        std::set<fs::path> folders;
        for (const fs::path& file : files) folders.insert(file.parent_path());
        return {folders.begin(), folders.end()};
    }
};

// The passes that may meet a filed file where it lies.
struct PassAfterFiling {
    std::string_view name;
    std::function<void(const std::vector<fs::path>& filed)> run;
};

TEST_F(ProgramFiled, WhatTheProgramFiledStaysThroughEveryLaterPassUntilTheFileChanges) {
    const PassAfterFiling PASSES[] = {
        {"a watcher cycle over the filed files",
         [this](const std::vector<fs::path>& filed) { pass(filed, AutoApply::Allowed); }},
        {"a restart, then a full pass watching their folders",
         [this](const std::vector<fs::path>& filed) {
             restart();
             const auto folders = folders_of(filed);
             pass(std::nullopt, AutoApply::Allowed,
                  [&](Settings& s) { s.watched.assign(folders.begin(), folders.end()); });
         }},
        {"a scan of their folders",
         [this](const std::vector<fs::path>& filed) {
             std::vector<fs::path> entries;
             for (const fs::path& folder : folders_of(filed))
                 for (fs::path& entry : folder_entries(folder)) entries.push_back(std::move(entry));
             pass(entries, AutoApply::Never);
         }},
    };
    const std::vector<fs::path> filed = file_every_kind();
    for (const PassAfterFiling& following : PASSES) {
        SCOPED_TRACE(following.name);
        following.run(filed);
        for (size_t i = 0; i < filed.size(); ++i) {
            SCOPED_TRACE(FILED_KINDS[i].kind);
            EXPECT_TRUE(fs::exists(filed[i]));
            EXPECT_EQ(offers_for(filed[i]), std::vector<std::string>{});
        }
        EXPECT_FALSE(fs::exists(rule_folder()));
    }

    // Changed by the user (rewritten, or renamed where it lies), it is
    // planned as any file is: the rule takes it.
    for (size_t i = 0; i < filed.size(); ++i) {
        if (i % 2 == 0) {
            FILED_KINDS[i].write(filed[i], "two, rewritten");
        } else {
            fs::rename(filed[i], filed[i].parent_path() / fmt::format("renamed {}", FILED_KINDS[i].name));
        }
    }
    std::vector<fs::path> now;
    for (size_t i = 0; i < filed.size(); ++i)
        now.push_back(i % 2 == 0 ? filed[i] : filed[i].parent_path() / fmt::format("renamed {}", FILED_KINDS[i].name));
    pass(now, AutoApply::Allowed);
    for (size_t i = 0; i < filed.size(); ++i) {
        SCOPED_TRACE(FILED_KINDS[i].kind);
        EXPECT_FALSE(fs::exists(now[i]));
        EXPECT_TRUE(fs::exists(rule_folder() / now[i].filename()));
    }
}

// A move recorded before the file it left was noted: the size it moved and
// a last write no later than the move stand for that file.
TEST_F(ProgramFiled, AMoveNotedWithoutItsFileStillKeepsTheUnchangedFileWhereItWent) {
    const std::vector<fs::path> filed = file_every_kind();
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
    EXPECT_EQ(offers_for(filed[3]), std::vector<std::string>{rule_folder().native()});
}

// Undone, the move no longer stands: the file put back is the user's to
// place, and a pass over it plans it again.
TEST_F(ProgramFiled, AFileWhoseMoveWasUndoneIsNoLongerHeldByIt) {
    const std::vector<fs::path> filed = file_every_kind();
    sql("UPDATE actions SET reverted_at = at");
    pass(filed, AutoApply::Never);
    for (const fs::path& file : filed) EXPECT_EQ(offers_for(file), std::vector<std::string>{rule_folder().native()});
}

// The user asking for a company's files asks for these very files: what the
// program filed is gathered too. The watcher adopting the same company by
// itself leaves it where it was filed.
TEST_F(ProgramFiled, OnlyTheUsersOwnGatheringTakesWhatTheProgramFiled) {
    const std::vector<fs::path> filed = file_every_kind();
    {
        auto db = m_state->lock_db();
        ASSERT_TRUE(upsert_company(*db, "Quarterly", (documents() / "Quarterly").native()));
    }
    const auto by_watcher =
        gather_company_files(*m_state, current_settings(*m_state), home(), "Quarterly", GatherBy::Watcher);
    ASSERT_TRUE(by_watcher) << by_watcher.error().full();
    EXPECT_EQ(by_watcher->auto_applied, 0u);
    for (const fs::path& file : filed) {
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(offers_for(file), std::vector<std::string>{});
    }

    const auto by_user = gather_company(*m_state, "Quarterly");
    ASSERT_TRUE(by_user) << by_user.error().full();
    EXPECT_EQ(by_user->auto_applied, filed.size());
    for (const fs::path& file : filed) EXPECT_FALSE(fs::exists(file)) << file;
}

}  // namespace
}  // namespace vantoli
