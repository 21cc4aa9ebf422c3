// Work goes where the user already keeps it: documents of a company, client
// or person into its folder (with Sales and Purchases for the user's own
// business), source code into the folder of its language, design files into
// the design folder.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/paths.h"
#include "base/text.h"
#include "fsops/safe_file_ops.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"
#include "understand/workspace_folders.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

template <size_t N>
using Words = std::array<std::string_view, N>;

// The folder is the name used when a new one is needed; the aliases recognise one that exists. The
// span does not own its words, so it must point at arrays that outlive it, as the constants below
// do.
struct Group {
    std::string_view folder;
    std::span<const std::string_view> aliases;
};

// Aliases stay in lower case because already_in_group looks for a lower-cased folder name among
// them.
constexpr Words<4> FINANCE{"finance", "accounts", "billing", "invoices"};
constexpr Words<3> VIDEOS{"videos", "video", "recordings"};
constexpr Words<6> IMAGES{"images", "pictures", "photos", "graphics", "assets", "design"};
constexpr Words<3> DOCUMENTS{"documents", "docs", "files"};
constexpr Words<3> AUDIO{"audio", "music", "sounds"};
constexpr Words<3> OTHER{"other files", "other", "misc"};

// Matched as whole lower-cased folder names. When several such folders exist, the first one listed
// wins, not the first word here.
constexpr Words<5> SALES{"sales", "sale", "sales invoices", "income", "invoices issued"};
constexpr Words<6> PURCHASES{"purchases", "purchase", "purchase invoices", "expenses", "bills", "vendors"};

constexpr int COMPANY_FOUND_FOLDER_CONFIDENCE = 95;
constexpr int COMPANY_NEW_FOLDER_CONFIDENCE = 92;
constexpr int COMPANY_IN_TEXT_CONFIDENCE = 84;
constexpr int PERSON_IN_NAME_CONFIDENCE = 97;
constexpr int PERSON_IN_TEXT_CONFIDENCE = 95;
constexpr int CODE_FOLDER_MIN_CONFIDENCE = 86;

// The category is asked before the kind, so an invoice in PDF form lands in Finance rather than
// Documents, and a screenshot in Images whatever its kind.
Group group_for(Category category, FileKind kind) {
    if (is_money_category(category)) return {"Finance", FINANCE};
    if (category == Category::ScreenRecording || kind == FileKind::Video) return {"Videos", VIDEOS};
    if (category == Category::Screenshot || category == Category::Photo) return {"Images", IMAGES};
    switch (kind) {
        case FileKind::Pdf:
        case FileKind::Document:
        case FileKind::Spreadsheet:
        case FileKind::Presentation:
        case FileKind::Ebook:
            return {"Documents", DOCUMENTS};
        case FileKind::Image:
        case FileKind::Design:
            return {"Images", IMAGES};
        case FileKind::Audio:
            return {"Audio", AUDIO};
        default:
            return {"Other files", OTHER};
    }
}

// The first real folder (not a link) directly inside `folder`, in listing
// order, that `wanted` accepts; nothing when the folder cannot be listed.
template <class Accept>
std::optional<fs::path> first_listed_folder(Reads& reads, const fs::path& folder, Accept wanted) {
    for (const ListedEntry& entry : reads.list(folder)) {
        if (entry.type != fs::file_type::directory) continue;
        // A destination is stored as text: a name that is none would name
        // another folder once stored.
        if (is_valid_utf8(entry.name) && wanted(entry.name)) return entry.path;
    }
    return std::nullopt;
}

// Whether the company's folder already sits inside a folder named like the
// group (below the home folder's own top folders, such as Documents): a bank
// kept in Documents/Finance/Banks needs no Finance folder of its own.
bool already_in_group(const fs::path& company, const fs::path& home, const Group& group) {
    // Checked first because the relative path of a folder outside home would start with “..” and
    // its parts would mean nothing here.
    if (!is_inside(home, company)) return false;
    const fs::path relative = company.lexically_relative(home);
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    // Skips the first part, a top folder of home, and the last, the company's own folder. For
    // Documents/Finance/Banks only “Finance” is compared; for Documents/Finance nothing is, so a
    // company folder that is itself called Finance does not count as grouped.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        const std::string name = to_lower(parts[i].native());
        if (name == to_lower(group.folder) || std::ranges::find(group.aliases, name) != group.aliases.end())
            return true;
    }
    return false;
}

}  // namespace

// Needs state.mention to be set, as it is read without a check. It overwrites the destination and
// confidence, and puts its own reasons ahead of those gathered so far.
void company_destination(State& state) {
    const Company& company = *state.mention->company;
    const Classification& c = state.classification;
    const FolderList inventory = state.context.inventory.folders;
    const bool in_name = state.mention->place == MentionPlace::Name;

    const Group group = group_for(c.category, c.kind);
    const std::string plural = to_lower(plural_folder_name(c.category, c.kind));
    const std::string label = to_lower(state.label);
    // Holds views into the two strings above, which therefore have to live as long as the lookup.
    const std::array<std::string_view, 2> own_names{plural, label};
    const FolderEntry* found = find_child_folder(inventory, company.path, own_names);
    // The group's aliases are a second choice: a folder named after the document type itself is
    // preferred to a general one such as “Accounts”.
    if (found == nullptr) found = find_child_folder(inventory, company.path, group.aliases);
    // An existing subfolder comes first. Without one, a company already kept under a matching
    // group takes the file directly, and otherwise a group folder such as “Finance” is added below
    // the company.
    fs::path dest = found != nullptr                                            ? found->path
                    : already_in_group(company.path, state.context.home, group) ? company.path
                                                                                : company.path / group.folder;
    const int folder_confidence = found != nullptr ? COMPANY_FOUND_FOLDER_CONFIDENCE : COMPANY_NEW_FOLDER_CONFIDENCE;

    std::vector<std::string> extra;
    if (state.side) {
        const bool sale = state.side->sale;
        const auto aliases =
            sale ? std::span<const std::string_view>(SALES) : std::span<const std::string_view>(PURCHASES);
        // The folder may not exist yet; listing then yields nothing and the plain “Sales” or
        // “Purchases” is appended.
        auto side_folder = first_listed_folder(state.reads, dest, [&](const std::string& name) {
            return std::find(aliases.begin(), aliases.end(), to_lower(name)) != aliases.end();
        });
        dest = side_folder ? *side_folder : dest / (sale ? "Sales" : "Purchases");
        extra.push_back(sale ? fmt::format("A sale: issued by {}", company.name)
                             : fmt::format("A purchase: addressed to {}", company.name));

        if (state.side->counterparty) {
            const std::string& other = *state.side->counterparty;
            const std::string_view word = sale ? "to" : "from";
            const std::string other_key = name_key(other);
            std::optional<fs::path> other_folder;
            // An empty key would equal that of any folder whose name also reduces to nothing, so
            // the search is skipped for it.
            if (!other_key.empty()) {
                other_folder = first_listed_folder(
                    state.reads, dest, [&](const std::string& name) { return name_key(name) == other_key; });
            }
            const size_t others = state.reads.exchanged_elsewhere(
                state.context, CounterpartyKey{company.key, !sale, other_key}, state.facts.path);
            // A folder the party already has is used whatever the count. Otherwise one is made
            // only from the second document on: with 1 found elsewhere the reason says 2, this
            // file included, and with 0 the file stays directly in the sales or purchases folder.
            if (other_folder) {
                dest = *other_folder;
                extra.push_back(fmt::format("Next to your other documents {} {}", word, other));
            } else if (others >= 1) {
                dest /= safe_file_name(other);
                extra.push_back(fmt::format("{} documents {} {} — they get their own folder", others + 1, word, other));
            } else {
                extra.push_back(fmt::format("First document {} {} — a folder once there's another", word, other));
            }
        }
    }

    const auto date = file_date(state);
    // Date folders come last, so the side and party folders are looked up in the undated path and
    // the years end up inside them.
    dest = with_plain_date_layout(std::move(dest), date, state.context.settings.date_layout);

    std::string headline;
    if (company.person) {
        headline = in_name ? fmt::format("About {} (their name is in the file name)", company.name)
                           : fmt::format("About {} (named in the document)", company.name);
    } else {
        const std::string_view word = company.user_added ? "company" : "project";
        headline = in_name ? fmt::format("About your {} “{}” (in its name)", word, company.name)
                           : fmt::format("About your {} “{}” (found in its contents)", word, company.name);
    }
    std::vector<std::string> reasons{std::move(headline)};
    reasons.insert(reasons.end(), extra.begin(), extra.end());
    reasons.insert(reasons.end(), state.reasons.begin(), state.reasons.end());
    // Asks about the company's own folder, not the destination: new subfolders below an existing
    // company folder are not announced here.
    if (!state.reads.is_folder(company.path)) reasons.push_back(fmt::format("Creates the “{}” folder", company.name));
    state.reasons = std::move(reasons);

    // Set outright rather than raised, so the classification's confidence no longer counts. A
    // person's document outside the personal categories is scored like a company's: 95 or 92 when
    // the name is in the file name, depending on whether a subfolder was found, and 84 when it is
    // only in the text.
    if (company.person && is_personal_category(c.category)) {
        state.confidence = in_name ? PERSON_IN_NAME_CONFIDENCE : PERSON_IN_TEXT_CONFIDENCE;
    } else {
        state.confidence = in_name ? folder_confidence : COMPANY_IN_TEXT_CONFIDENCE;
    }
    state.dest = std::move(dest);
}

// Without a label, or for categories other than code and design files, the state is left alone.
void work_folder_destination(State& state) {
    const Classification& c = state.classification;
    if (!c.label) return;
    const FolderList inventory = state.context.inventory.folders;
    if (c.category == Category::Code) {
        auto folder = code_work_folder(inventory, state.context.home, *c.label);
        // With no folder known for the language, destination, reasons and confidence stay as they
        // were for the later steps.
        if (!folder) return;
        state.reasons.push_back(
            fmt::format("Your {} work lives in “{}”", *c.label, rebuilt_path(*folder).filename().string()));
        state.confidence = std::max(state.confidence, CODE_FOLDER_MIN_CONFIDENCE);
        state.dest = *folder;
    } else if (c.category == Category::DesignFile) {
        // Unlike the code branch, this one has no way out without a folder, and it leaves the
        // confidence unchanged.
        const fs::path folder = design_folder(inventory, state.folders);
        state.reasons.push_back(
            fmt::format("Where your design work lives ({})", rebuilt_path(folder).filename().string()));
        // The label becomes a folder name, so it is first passed through safe_file_name.
        state.dest = folder / safe_file_name(*c.label);
    }
}

}  // namespace vantoli::planner
