// What the user typed for a file in Review, and the protection of a file the
// program wrote for the user, last while the file is unchanged, and a change
// of its status counts: a rewrite that put the last write back is seen. The
// written file is still known after a plain rename, which changes its status
// and nothing else; a typed name belongs to the path it was typed for. Rows
// kept before the status change was are judged by the rest of what they keep.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/written_files.h"
#include "engine/pass_fixture.h"
#include "engine/proposals.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace {
namespace fs = std::filesystem;
using testing::write_file;
using testing::write_settled_file;

class ChangeStamps : public testing::PassTest {};

// Each change, made to a file with a typed name and to a file written for the
// user, each once with a row that keeps the status change and once with a
// row kept before it was; then a pass free to move what it is sure of.
TEST_F(ChangeStamps, ATypedNameAndAWrittenFileLastUntilTheFileChangesInAnyPart) {
    settings().mode = OrganizeMode::Automatic;
    settings().auto_threshold = AUTOMATIC_AUTO_THRESHOLD;
    const auto settled_write = std::chrono::hours(80);

    struct Change {
        const char* what;
        // Makes the change; gives where the file is now.
        std::function<fs::path(const fs::path&)> make;
        bool typed_kept;
        bool written_kept;
        bool typed_kept_by_old_row;
        bool written_kept_by_old_row;
    };
    const auto rewrite_in_place = [](const fs::path& file) {
        const auto written = fs::last_write_time(file);
        std::string bytes = testing::read_file(file);
        std::reverse(bytes.begin(), bytes.end());
        write_file(file, bytes);
        fs::last_write_time(file, written);
        return file;
    };
    const Change changes[] = {
        {"nothing", [](const fs::path& file) { return file; }, true, true, true, true},
        {"rewritten in place with its last write put back", rewrite_in_place, false, false, true, true},
        {"rewritten",
         [&](const fs::path& file) {
             return write_settled_file(file, testing::read_file(file) + "\nTotal due 120\n", settled_write);
         },
         false, false, false, false},
        {"renamed",
         [](const fs::path& file) {
             const fs::path renamed = file.parent_path() / ("renamed " + file.filename().native());
             fs::rename(file, renamed);
             return renamed;
         },
         false, true, false, true},
        {"touched",
         [](const fs::path& file) {
             testing::set_age(file, std::chrono::hours(50));
             return file;
         },
         false, false, false, false},
        {"its permissions changed",
         [](const fs::path& file) {
             fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
             return file;
         },
         false, false, true, true},
    };

    struct Files {
        fs::path typed, typed_old, written, written_old;
    };
    std::vector<Files> files;
    for (size_t i = 0; i < std::size(changes); ++i) {
        const auto invoice = [&](const std::string& name) {
            return write_settled_file(
                downloads() / fmt::format("{} {}.txt", name, i),
                fmt::format("TAX INVOICE\nAcme Traders Pvt Ltd\nInvoice No {} ({})\nTotal 100\n", i, name),
                settled_write);
        };
        files.push_back({invoice("typed"), invoice("typed old"), invoice("written"), invoice("written old")});
    }
    ASSERT_TRUE(pass(AutoApply::Never));

    const auto typed_name = [](const fs::path& file) { return "Typed for " + file.stem().native() + ".txt"; };
    int64_t latest = 0;
    for (const Files& f : files) {
        for (const fs::path& typed : {f.typed, f.typed_old}) {
            const auto edited = edited_file_at(db(), typed.native());
            ASSERT_TRUE(edited && *edited);
            ASSERT_TRUE(save_proposal_edit(db(), ProposalEdit{.src = typed.native(),
                                                              .dest_dir = {},
                                                              .name_chosen = true,
                                                              .new_name = typed_name(typed),
                                                              .file = **edited}));
        }
        for (const fs::path& written : {f.written, f.written_old}) ASSERT_TRUE(note_written_file(db(), written));
        exec(fmt::format("UPDATE proposal_edits SET ctime_ns = NULL WHERE src = '{}'", f.typed_old.native()));
        exec(fmt::format("UPDATE written_files SET ctime_ns = NULL WHERE path = '{}'", f.written_old.native()));
        for (const fs::path& file : {f.typed, f.typed_old, f.written, f.written_old})
            latest = std::max(latest, regular_file_identity(file)->changed_ns);
    }
    ASSERT_TRUE(testing::status_clock_past(home() / "status clock", latest));

    std::vector<Files> now_at;
    for (size_t i = 0; i < std::size(changes); ++i) {
        const Files& f = files[i];
        now_at.push_back({changes[i].make(f.typed), changes[i].make(f.typed_old), changes[i].make(f.written),
                          changes[i].make(f.written_old)});
    }
    ASSERT_TRUE(pass(AutoApply::Allowed));

    for (size_t i = 0; i < std::size(changes); ++i) {
        const Change& change = changes[i];
        SCOPED_TRACE(change.what);
        const Files& was = files[i];
        const Files& is = now_at[i];
        for (const auto& [before, after, kept] :
             {std::tuple{was.typed, is.typed, change.typed_kept},
              std::tuple{was.typed_old, is.typed_old, change.typed_kept_by_old_row}}) {
            SCOPED_TRACE(before.filename().native());
            const auto offered = proposal_for(after);
            ASSERT_TRUE(offered);
            if (kept) {
                EXPECT_EQ(offered->status, PROPOSAL_PENDING);
                EXPECT_EQ(offered->new_name, typed_name(before));
                EXPECT_TRUE(fs::exists(after));
            } else {
                EXPECT_NE(offered->new_name, typed_name(before));
            }
        }
        for (const auto& [after, kept] :
             {std::pair{is.written, change.written_kept}, std::pair{is.written_old, change.written_kept_by_old_row}}) {
            SCOPED_TRACE(after.filename().native());
            // Sure enough to go on its own: only the protection keeps it.
            EXPECT_EQ(fs::exists(after), kept);
        }
    }
}

}  // namespace
}  // namespace vantoli
