#include "understand/folder_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "core/app_state.h"
#include "core/pass_context.h"
#include "core/settings.h"
#include "learn/inventory.h"
#include "support/temp_home.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/pref_keys.h"
#include "understand/reads.h"
#include "understand/workspace_folders.h"

namespace vantoli {
namespace {

namespace fs = std::filesystem;

// Names that meet in real homes, with neighbours that share a prefix with
// them ("Invoices" and "Invoices 2", "2023" and "202").
constexpr std::string_view NAMES[] = {"Invoices", "Invoices 2", "invoices.old", "Bills",      "Receipts", "Statements",
                                      "Photos",   "2023",       "2023-05",      "2019 Taxes", "202",      "Acme",
                                      "Acme Ltd", "Archive",    "Screenshots",  "Reports"};
constexpr std::string_view ROOTS[] = {"Documents", "Pictures", "Work", "Desktop", "Music"};

// The synonym lists the planner asks the inventory for.
const std::vector<std::vector<std::string_view>> NAME_LISTS = {
    {"invoices", "bills"}, {"invoices 2"}, {"2023"}, {"photos"}, {"screenshots", "screen shots"}, {"nothing"}};

// A home of nested folders made from `seed`, with links among them (to a
// folder, to a year folder, dangling), which the walk never follows.
void make_home(const fs::path& home, unsigned seed) {
    std::mt19937 random(seed);
    const auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    std::vector<fs::path> made;
    for (int i = 0; i < 60; ++i) {
        fs::path folder = made.empty() || pick(4) == 0 ? home / ROOTS[pick(std::size(ROOTS))] : made[pick(made.size())];
        folder /= NAMES[pick(std::size(NAMES))];
        fs::create_directories(folder);
        made.push_back(folder);
    }
    for (int i = 0; i < 6; ++i) {
        const fs::path link = made[pick(made.size())] / NAMES[pick(std::size(NAMES))];
        std::error_code ec;
        fs::create_directory_symlink(i == 5 ? home / "gone" : made[pick(made.size())], link, ec);
    }
}

// Folders to ask about: every entry as written, with a trailing separator,
// with "." after it, with a sibling's suffix, its holder, and a few that
// are not folders of the inventory at all.
std::vector<fs::path> questions(std::span<const FolderEntry> folders, const fs::path& home) {
    std::vector<fs::path> asked = {home, home / "Documents", home / "Nowhere", "", "/", "relative/Invoices"};
    for (const FolderEntry& entry : folders) {
        const std::string text = entry.path.native();
        asked.insert(asked.end(), {entry.path, text + "/", text + "/.", text + " 2", text.substr(0, text.size() - 1),
                                   entry.path.parent_path(), entry.path / "2023"});
    }
    return asked;
}

// The answers as the walks over the whole inventory give them.
bool lists_by_walk(std::span<const FolderEntry> folders, const fs::path& folder) {
    return std::ranges::any_of(
        folders, [&](const FolderEntry& e) { return is_inside(e.path, folder) && is_inside(folder, e.path); });
}

std::vector<const FolderEntry*> addresses(const std::vector<std::reference_wrapper<const FolderEntry>>& found) {
    std::vector<const FolderEntry*> out;
    for (const FolderEntry& entry : found) out.push_back(&entry);
    return out;
}

void expect_same_answers(std::span<const FolderEntry> folders, const fs::path& home) {
    const FolderIndex index(folders);
    ASSERT_EQ(index.size(), folders.size());
    for (const fs::path& folder : questions(folders, home)) {
        SCOPED_TRACE(folder.native());
        EXPECT_EQ(index.lists(folder), lists_by_walk(folders, folder));
        EXPECT_EQ(index.has_year_folders(folder), has_year_folders(folders, folder));
        EXPECT_EQ(index.has_year_folders_below(folder), has_year_folders_below(folders, folder));
    }
    const HomeFolders library = home_folders_for(home);
    for (const auto& names : NAME_LISTS) {
        SCOPED_TRACE(names.front());
        EXPECT_EQ(addresses(find_named_folders(folders, index, names, library)),
                  addresses(find_named_folders(folders, names, library)));
    }
}

class FolderIndexTest : public testing::TempHome {};

TEST_F(FolderIndexTest, AnswersAsTheWalksOverTheInventoryDoInGeneratedHomes) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const fs::path home = this->home() / fmt::format("home-{}", seed);
        make_home(home, seed);
        FolderCache cache;
        const FolderInventory inventory = load_folder_inventory(cache, home, home / "Documents/Vantoli Archive");
        ASSERT_GT(inventory.folders.size(), 20u);
        ASSERT_TRUE(inventory.index);
        EXPECT_EQ(inventory.index->size(), inventory.folders.size());
        expect_same_answers(inventory.folders, home);
    }
}

TEST(FolderIndex, AnswersAsTheWalksDoForPathsWrittenOddly) {
    const auto entry = [](std::string_view path) {
        return FolderEntry{fs::path(path), to_lower(fs::path(path).filename().string()), 2, false};
    };
    const std::vector<FolderEntry> folders = {entry("/h/Documents/Invoices/"),
                                              entry("/h/Documents/Invoices/2023/"),
                                              entry("/h/Documents/./Bills"),
                                              entry("/h/Documents/Bills/2021 Tax"),
                                              entry("/h/Documents/Invoices 2/2022"),
                                              entry("/h//Pictures/2020"),
                                              entry("relative/2024"),
                                              entry(""),
                                              entry("/"),
                                              entry("/h/Documents/Invoices"),
                                              entry("/h/Documents/Receipts/2023/.")};
    expect_same_answers(folders, "/h");
}

TEST(FolderIndex, AnInventoryMadeWithoutItsIndexGetsOneMadeForTheCall) {
    FolderInventory inventory;
    inventory.folders = {FolderEntry{"/h/Documents/Invoices/2023", "2023", 3, false}};
    std::optional<FolderIndex> made_here;
    EXPECT_TRUE(index_of(inventory, made_here).has_year_folders("/h/Documents/Invoices"));
    EXPECT_TRUE(made_here);

    // An index made from other folders is not used.
    index_folders(inventory);
    inventory.folders.push_back(FolderEntry{"/h/Documents/Bills/2022", "2022", 3, false});
    made_here.reset();
    EXPECT_TRUE(index_of(inventory, made_here).has_year_folders("/h/Documents/Bills"));
    EXPECT_TRUE(made_here);

    index_folders(inventory);
    made_here.reset();
    EXPECT_EQ(&index_of(inventory, made_here), inventory.index.get());
    EXPECT_FALSE(made_here);
}

// The planner files an invoice into year folders only where the folder it
// chose holds them, or for a vendor's folder the walk did not list (a link),
// where another vendor's folder does: not where a folder sharing the start
// of its name does.
TEST_F(FolderIndexTest, AnInvoiceGoesIntoYearFoldersOnlyWhereItsOwnFolderHasThem) {
    struct Case {
        const char* name;
        std::vector<std::string_view> folders;
        std::string_view dest;  // below the home
    };
    const Case cases[] = {
        {"years in the folder", {"Documents/Finance/Invoices/2023"}, "Documents/Finance/Invoices/Globex/2024"},
        {"years only beside it",
         {"Documents/Finance/Invoices", "Documents/Finance/Invoices 2/2023"},
         "Documents/Finance/Invoices/Globex"},
        {"years in another vendor's folder",
         {"Documents/Finance/Invoices/Acme/2023", "Documents/Finance/Invoices/Other"},
         "Documents/Finance/Invoices/Globex/2024"},
        {"years below a neighbour only",
         {"Documents/Finance/Invoices/Other", "Documents/Finance/Invoices.old/Acme/2023"},
         "Documents/Finance/Invoices/Globex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path home = this->home() / c.name;
        for (std::string_view folder : c.folders) fs::create_directories(home / folder);
        // The vendor's folder is a link, which the walk never follows.
        fs::create_directories(home / "Elsewhere/Globex");
        fs::create_directory_symlink(home / "Elsewhere/Globex", home / "Documents/Finance/Invoices/Globex");
        FolderCache cache;
        PassContext context;
        context.settings = default_settings();
        context.home = home;
        context.now = 1'718'000'000;  // 2024-06-10
        context.inventory = load_folder_inventory(cache, home, home / "Documents/Vantoli Archive");
        Classification invoice;
        invoice.reasons = {"Name contains “invoice”"};
        invoice.kind = FileKind::Pdf;
        invoice.category = Category::Invoice;
        invoice.vendor = "Globex";
        invoice.confidence = 80;
        FileFacts facts;
        facts.name = "invoice.pdf";
        facts.path = (home / "Downloads" / facts.name).native();
        facts.stem = "invoice";
        facts.ext = "pdf";
        facts.modified = facts.arrived = context.now - 3'600;
        Reads reads(context.now);
        const PlanOutcome outcome = plan(facts, invoice, std::nullopt, context, reads);
        const Plan* planned = plan_of(outcome);
        ASSERT_NE(planned, nullptr);
        EXPECT_EQ(planned->dest, home / c.dest);
    }
}

}  // namespace
}  // namespace vantoli
