#include "engine/copy_checks.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/time.h"
#include "core/action.h"
#include "core/pass_context.h"
#include "core/settings.h"
#include "engine/apply.h"
#include "store_fixture.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using ::testing::UnorderedElementsAre;
using testing::write_file;

class SettingCopiesAside : public testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_settings = default_settings();
        m_settings.stability_secs = 0;
    }

    fs::path archive() const { return expand_home(m_settings.archive_dir.native()); }
    fs::path desktop() const { return home() / "Desktop"; }

    // A pending offer to set `copy` aside as a copy of `original`, as a pass stores it.
    Proposal offered(const fs::path& copy, const std::optional<fs::path>& original) {
        return stored_proposal(
            copy, archive_month_folder(m_settings.archive_dir.native(), unix_now()), [&](Proposal& p) {
                p.kind = ProposalKind::Duplicate;
                p.category = "Duplicate";
                p.pref_key = "duplicate|";
                p.confidence = 97;
                p.duplicate_of = original ? std::optional(original->native()) : std::optional<std::string>();
            });
    }

    ApplyResult apply(const std::vector<std::string>& ids, CopyChecks* copies = nullptr) {
        auto result = apply_proposals(db(), m_settings, ids, SESSION_REVIEW, "Cleaned up", copies);
        EXPECT_TRUE(result) << result.error().full();
        return result ? *result : ApplyResult{};
    }

    // The files of the home outside the archive that hold `bytes`.
    std::vector<std::string> kept_with(const std::string& bytes) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            if (!entry.is_regular_file() || entry.is_symlink() || is_inside(archive(), entry.path())) continue;
            if (entry.path().extension() == ".pdf" && read_file(entry.path()) == bytes)
                found.push_back(entry.path().lexically_relative(home()).native());
        }
        return found;
    }

    Settings m_settings;
};

// Whatever the offer said when it was made, the original it names is looked
// at when the copy is carried out: only an original that is still there, a
// file of its own (no link), outside the archive and with the same bytes
// lets the copy go. A copy that stays keeps its bytes and loses its offer.
TEST_F(SettingCopiesAside, ACopyGoesOnlyWhileTheOriginalItNamesStands) {
    const std::string bytes = "%PDF statement 0002";
    struct Case {
        std::string what;
        std::function<std::optional<fs::path>(const fs::path& copy)> original;  // made as the case says
        std::string_view kept_because;                                          // empty: set aside
    };
    const fs::path filed = documents() / "Bank statements" / "scan0002.pdf";
    const std::vector<Case> cases{
        {"the original as offered",
         [&](const fs::path&) {
             write_file(filed, bytes);
             return filed;
         },
         ""},
        {"the original moved away", [&](const fs::path&) { return filed; }, COPY_ORIGINAL_GONE},
        {"no original named", [&](const fs::path&) { return std::nullopt; }, COPY_ORIGINAL_GONE},
        {"the original rewritten, same size",
         [&](const fs::path&) {
             write_file(filed, "%PDF statement 0003");
             return filed;
         },
         COPY_ORIGINAL_CHANGED},
        {"the original now a link to an identical file",
         [&](const fs::path&) {
             write_file(home() / "elsewhere" / "scan0002.pdf", bytes);
             fs::create_directories(filed.parent_path());
             fs::create_symlink(home() / "elsewhere" / "scan0002.pdf", filed);
             return filed;
         },
         COPY_ORIGINAL_GONE},
        {"the original in the archive",
         [&](const fs::path&) {
             write_file(archive() / "2024-01" / "scan0002.pdf", bytes);
             return archive() / "2024-01" / "scan0002.pdf";
         },
         COPY_ORIGINAL_ARCHIVED},
        {"the original the copy itself under another name",
         [&](const fs::path& copy) {
             fs::create_directories(filed.parent_path());
             fs::create_hard_link(copy, filed);
             return filed;
         },
         COPY_ORIGINAL_SAME_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(documents());
        fs::remove_all(home() / "elsewhere");
        const fs::path copy = desktop() / "scan0002 (copy).pdf";
        write_file(copy, bytes);
        const Proposal offer = offered(copy, c.original(copy));

        const ApplyResult result = apply({offer.id});
        if (c.kept_because.empty()) {
            EXPECT_EQ(result.done, 1u);
            EXPECT_TRUE(result.failed.empty());
            EXPECT_FALSE(fs::exists(copy));
            continue;
        }
        EXPECT_EQ(result.done, 0u);
        EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"scan0002 (copy).pdf", std::string(c.kept_because)}}));
        EXPECT_EQ(read_file(copy), bytes);
        EXPECT_EQ(count("SELECT COUNT(*) FROM proposals WHERE id = ?1", offer.id), 0);
    }
}

// Copies offered as each other's original, or as a chain whose end is gone
// (as after a put-back, when the next pass had not yet set the offers
// right): however the batch is ordered, one copy stays where the user keeps
// files.
TEST_F(SettingCopiesAside, OfCopiesOfferedAsEachOthersOriginalOneStays) {
    const std::string bytes = "%PDF statement 0002";
    const fs::path downloaded = downloads() / "scan0002.pdf";
    const fs::path on_desktop = desktop() / "scan0002 (copy).pdf";
    const fs::path filed_away = documents() / "Bank statements" / "scan0002.pdf";  // moved away: gone
    struct Case {
        std::string what;
        fs::path desktop_original;
        bool desktop_first;
        std::string_view kept_because;
    };
    // The first of a pair set aside went to the archive: the second follows it there and stays.
    const std::vector<Case> cases{
        {"each the other's, downloaded first", downloaded, false, COPY_ORIGINAL_ARCHIVED},
        {"each the other's, desktop first", downloaded, true, COPY_ORIGINAL_ARCHIVED},
        {"a chain to a moved original, downloaded first", filed_away, false, COPY_ORIGINAL_GONE},
        {"a chain to a moved original, desktop first", filed_away, true, COPY_ORIGINAL_GONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM proposals");
        write_file(downloaded, bytes);
        write_file(on_desktop, bytes);
        const Proposal from_downloads = offered(downloaded, on_desktop);
        const Proposal from_desktop = offered(on_desktop, c.desktop_original);
        const std::vector<std::string> batch = c.desktop_first
                                                   ? std::vector<std::string>{from_desktop.id, from_downloads.id}
                                                   : std::vector<std::string>{from_downloads.id, from_desktop.id};

        const ApplyResult result = apply(batch);
        EXPECT_EQ(result.done, 1u);
        ASSERT_EQ(result.failed.size(), 1u);
        EXPECT_EQ(result.failed.front().reason, c.kept_because);
        EXPECT_EQ(kept_with(bytes).size(), 1u);
        fs::remove_all(archive());
    }
}

// The comparison made before the store is taken is not the last word: an
// original rewritten between it and the move keeps the copy.
TEST_F(SettingCopiesAside, AnOriginalChangedAfterTheComparisonKeepsTheCopy) {
    const fs::path original = documents() / "Bank statements" / "payslip.pdf";
    const fs::path copy = downloads() / "payslip.pdf";
    write_file(original, "%PDF payslip March");
    write_file(copy, "%PDF payslip March");
    const Proposal offer = offered(copy, original);
    VerifiedPairs pairs;
    CopyChecks checks(pairs);
    checks.compare(copies_to_set_aside(db(), {offer.id}).value());

    write_file(original, "%PDF payslip April");
    const ApplyResult result = apply({offer.id}, &checks);
    EXPECT_EQ(result.done, 0u);
    EXPECT_EQ(result.failed, (std::vector<NamedReason>{{"payslip.pdf", std::string(COPY_ORIGINAL_CHANGED)}}));
    EXPECT_EQ(read_file(copy), "%PDF payslip March");
}

}  // namespace
}  // namespace vantoli
