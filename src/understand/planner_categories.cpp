// The folder a file's category stands for: the user's own folder for the
// same purpose when there is one, else the default folder, with a vendor
// folder for invoices, date folders by the date layout and a label folder
// for logs, configuration files and stock photos.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "base/paths.h"
#include "base/text.h"
#include "fsops/safe_file_ops.h"
#include "understand/folder_index.h"
#include "understand/plan_names.h"
#include "understand/planner.h"
#include "understand/planner_steps.h"
#include "understand/workspace_folders.h"

namespace vantoli::planner {

namespace fs = std::filesystem;

namespace {

// Consulted only under the Smart date layout; the other layouts treat all categories alike.
// Invoice differs from Year in that the vendor's own folder may decide whether a year is added.
enum class SmartDate : uint8_t { None, Year, Month, Invoice };

// Holds views, not copies, so the text and word lists it refers to must have static storage, as
// the constants below do. Rows that leave out `smart` get no date folder under the Smart layout.
struct CategoryRow {
    std::string_view folder;
    std::span<const std::string_view> synonyms;
    SmartDate smart = SmartDate::None;
};

// N has to equal the number of words: too many fail to compile, but too few leave empty words at
// the end of the list.
template <size_t N>
using Words = std::array<std::string_view, N>;

// Folder names by which the user's own folder for a purpose is recognised, written in lower case.
// When none is found, the row's default path is used instead.
constexpr Words<2> INVOICES{"invoices", "bills"};
constexpr Words<1> RECEIPTS{"receipts"};
constexpr Words<3> PAYSLIPS{"payslips", "salary slips", "salary"};
constexpr Words<2> STATEMENTS{"statements", "bank statements"};
constexpr Words<2> TAX{"tax", "taxes"};
constexpr Words<3> QUOTATIONS{"quotations", "quotes", "estimates"};
constexpr Words<3> CONTRACTS{"contracts", "agreements", "legal"};
constexpr Words<1> PROPOSALS{"proposals"};
// Shared by two rows of the table, so a change here affects both categories.
constexpr Words<4> CAREER{"career", "resumes", "resume", "cv"};
constexpr Words<3> TRAVEL{"travel", "trips", "tickets"};
constexpr Words<1> REPORTS{"reports"};
constexpr Words<4> SPECS{"specs", "specifications", "requirements", "product specs"};
constexpr Words<3> MANUALS{"manuals", "guides", "documentation"};
constexpr Words<6> EDUCATION{"education", "college", "university", "school", "studies", "courses"};
constexpr Words<4> IDS{"ids", "identity", "id proofs", "kyc"};
constexpr Words<2> HEALTH{"health", "medical"};
constexpr Words<2> SCREENSHOTS{"screenshots", "screen shots"};
constexpr Words<2> RECORDINGS{"screen recordings", "recordings"};
constexpr Words<1> PHOTOS{"photos"};
constexpr Words<2> SSH_KEYS{"ssh keys", "ssh"};
constexpr Words<2> SECRETS{"secrets", "credentials"};
constexpr Words<2> CONNECTIONS{"connections", "remote connections"};
constexpr Words<2> CERTIFICATES{"certificates", "certs"};
constexpr Words<2> API_COLLECTIONS{"api collections", "postman"};
constexpr Words<2> API_SPECS{"api specs", "api docs"};
constexpr Words<1> LOGS{"logs"};
constexpr Words<2> NOTEBOOKS{"notebooks", "jupyter"};
constexpr Words<3> BUILDS{"builds", "app builds", "apks"};
constexpr Words<3> DATABASES{"databases", "database backups", "db backups"};
constexpr Words<2> CONFIGS{"config", "configs"};
constexpr Words<2> CODE_SNIPPETS{"code snippets", "snippets"};
constexpr Words<2> DESIGN{"design", "designs"};
constexpr Words<2> DESIGN_EXPORTS{"design exports", "exports"};
constexpr Words<2> STOCK{"stock photos", "stock"};
constexpr Words<1> MOCKUPS{"mockups"};
constexpr Words<1> LOGOS{"logos"};
constexpr Words<1> ICONS{"icons"};

// One row per category in value order, General excluded.
const std::array<CategoryRow, CATEGORY_COUNT - 1> CATEGORY_ROWS{{
    {"Documents/Finance/Invoices", INVOICES, SmartDate::Invoice},
    {"Documents/Finance/Receipts", RECEIPTS, SmartDate::Year},
    {"Documents/Finance/Payslips", PAYSLIPS, SmartDate::Year},
    {"Documents/Finance/Statements", STATEMENTS, SmartDate::Year},
    {"Documents/Finance/Tax", TAX, SmartDate::Year},
    {"Documents/Finance/Quotations", QUOTATIONS, SmartDate::None},
    {"Documents/Contracts", CONTRACTS, SmartDate::None},
    {"Documents/Proposals", PROPOSALS, SmartDate::None},
    {"Documents/Career", CAREER, SmartDate::None},
    {"Documents/Travel", TRAVEL, SmartDate::Year},
    {"Documents/Reports", REPORTS, SmartDate::None},
    {"Documents/Specs", SPECS, SmartDate::None},
    {"Documents/Manuals", MANUALS, SmartDate::None},
    {"Documents/Education", EDUCATION, SmartDate::None},
    {"Documents/Career", CAREER, SmartDate::None},
    {"Documents/Personal/IDs", IDS, SmartDate::None},
    {"Documents/Health", HEALTH, SmartDate::Year},
    {"Pictures/Screenshots", SCREENSHOTS, SmartDate::Month},
    {"Movies/Screen Recordings", RECORDINGS, SmartDate::None},
    {"Pictures/Photos", PHOTOS, SmartDate::Year},
    {"Documents/Security/SSH Keys", SSH_KEYS, SmartDate::None},
    {"Documents/Security/Secrets", SECRETS, SmartDate::None},
    {"Documents/Security/Connections", CONNECTIONS, SmartDate::None},
    {"Documents/Certificates", CERTIFICATES, SmartDate::None},
    {"Documents/Development/API Collections", API_COLLECTIONS, SmartDate::None},
    {"Documents/Development/API Specs", API_SPECS, SmartDate::None},
    {"Documents/Development/Logs", LOGS, SmartDate::None},
    {"Documents/Development/Notebooks", NOTEBOOKS, SmartDate::None},
    {"Documents/Development/Builds", BUILDS, SmartDate::None},
    {"Documents/Backups/Databases", DATABASES, SmartDate::None},
    {"Documents/Development/Config", CONFIGS, SmartDate::None},
    {"Documents/Code Snippets", CODE_SNIPPETS, SmartDate::None},
    {"Documents/Design", DESIGN, SmartDate::None},
    {"Pictures/Design Exports", DESIGN_EXPORTS, SmartDate::Month},
    {"Pictures/Stock Photos", STOCK, SmartDate::None},
    {"Pictures/Mockups", MOCKUPS, SmartDate::None},
    {"Pictures/Logos", LOGOS, SmartDate::None},
    {"Pictures/Icons", ICONS, SmartDate::None},
}};

constexpr Words<1> PDFS{"pdfs"};
constexpr Words<1> DOCS{"docs"};
constexpr Words<2> SHEETS{"spreadsheets", "sheets"};
constexpr Words<3> PRESENTATIONS{"presentations", "slides", "decks"};
constexpr Words<1> IMAGES{"images"};
constexpr Words<1> VIDEOS{"videos"};
constexpr Words<1> AUDIO{"audio"};
constexpr Words<2> ARCHIVES{"archives", "zips"};
constexpr Words<2> SNIPPETS{"snippets", "code snippets"};
constexpr Words<1> FONTS{"fonts"};
constexpr Words<2> BOOKS{"books", "ebooks"};
// Wider than CERTIFICATES, which serves the category of its own: a certificate known just by its
// file kind may also go to a folder called "keys".
constexpr Words<3> CERTIFICATE_KINDS{"certificates", "certs", "keys"};

// The general category by file kind; no row for installer, folder, other.
std::optional<CategoryRow> general_row(FileKind kind) {
    switch (kind) {
        case FileKind::Pdf:
            return CategoryRow{"Documents/PDFs", PDFS};
        case FileKind::Document:
            return CategoryRow{"Documents/Docs", DOCS};
        case FileKind::Spreadsheet:
            return CategoryRow{"Documents/Spreadsheets", SHEETS};
        case FileKind::Presentation:
            return CategoryRow{"Documents/Presentations", PRESENTATIONS};
        case FileKind::Image:
            return CategoryRow{"Pictures/Images", IMAGES};
        case FileKind::Video:
            return CategoryRow{"Movies/Videos", VIDEOS};
        case FileKind::Audio:
            return CategoryRow{"Music/Audio", AUDIO};
        case FileKind::Archive:
            return CategoryRow{"Documents/Archives", ARCHIVES};
        case FileKind::Code:
            return CategoryRow{"Documents/Code Snippets", SNIPPETS};
        case FileKind::Design:
            return CategoryRow{"Documents/Design", DESIGN};
        case FileKind::Font:
            return CategoryRow{"Documents/Fonts", FONTS};
        case FileKind::Ebook:
            return CategoryRow{"Documents/Books", BOOKS};
        case FileKind::Certificate:
            return CategoryRow{"Documents/Certificates", CERTIFICATE_KINDS};
        default:
            return std::nullopt;
    }
}

// The category's numeric value is the table index, so the table and the enum must be kept in the
// same order. The table is one row short of the category count, and a value past its end, General,
// falls through to the file kind.
std::optional<CategoryRow> row_for(Category category, FileKind kind) {
    const auto index = static_cast<size_t>(category);
    if (index < CATEGORY_ROWS.size()) return CATEGORY_ROWS[index];
    return general_row(kind);
}

// The library folder under which the user's existing folders rank first.
std::string_view root_folder(Category category, FileKind kind) {
    switch (category) {
        case Category::ScreenRecording:
            return "Movies";
        case Category::DesignExport:
        case Category::StockPhoto:
        case Category::Mockup:
        case Category::Logo:
        case Category::Icon:
            return "Pictures";
        default:
            break;
    }
    // Tested before Photo and Screenshot, so a video classed as a photo still prefers folders
    // under Movies.
    if (kind == FileKind::Video) return "Movies";
    if (category == Category::Screenshot || category == Category::Photo || kind == FileKind::Image) return "Pictures";
    if (kind == FileKind::Audio) return "Music";
    return "Documents";
}

// The organized root itself passes and only what lies below it is refused: with "Work" as such a
// root, "Work/Invoices" is not offered as a destination but "Work" may be.
bool is_strictly_inside_excluded(const PassContext& context, const fs::path& folder) {
    for (const fs::path& excluded : context.organized_roots) {
        if (is_inside(excluded, folder) && !same_path(excluded, folder)) return true;
    }
    return false;
}

// The wording follows the evidence: with no stored files the match rests on the folder's name
// alone, and with one or more the reason points to the files already there.
std::string existing_folder_reason(const State& state, const FolderEntry& chosen, size_t count) {
    const std::string name = rebuilt_path(chosen.path).filename().string();
    if (count == 0) return fmt::format("Matches your existing “{}” folder", name);
    if (count == 1) return fmt::format("Next to your other {} (“{}”)", to_lower(state.label), name);
    return fmt::format("Where your other {} {} are (“{}”)", count,
                       to_lower(plural_folder_name(state.classification.category, state.classification.kind)), name);
}

}  // namespace

// Chooses the base folder first, then adds vendor, date and label below it in that order. On
// success the result goes into state.dest and nothing is returned; the one ending it produces
// itself is the "leave" for a file without a row.
StepResult category_destination(State& state) {
    const Classification& c = state.classification;
    const PassContext& context = state.context;
    const FolderList inventory = context.inventory.folders;
    // Asked about the folders through the index, a lookup each, so a plan
    // costs the same in a home of a thousand folders as in one of ten.
    std::optional<FolderIndex> indexed_here;
    // The reference is used to the end of the function, so the optional handed in is declared in
    // this same scope and not in a narrower one.
    const FolderIndex& index = index_of(context.inventory, indexed_here);
    const auto row = row_for(c.category, c.kind);
    if (!row) return leave("Not enough signals to decide where it belongs", LeaveCode::Unsure);

    const fs::path root = home_destination(state.folders, platform_folder(root_folder(c.category, c.kind)));
    // The same key serves both the count of stored files and the vendor lookup, so the two look at
    // the same category.
    const std::string category_key = stored_key(state.label);
    // The category's stored files inside a folder: the answer, not the list,
    // is what the decision stands on.
    auto examples_in = [&](const FolderEntry& entry) -> size_t {
        return state.reads.stored_inside(context, category_key, entry.path);
    };

    // Most stored files of the category, then inside the root, then the
    // shallower; on a full tie the later folder in inventory order.
    const FolderEntry* best = nullptr;
    // `best` is read after the loop, so it must point at an inventory entry and not into the
    // temporary list this call returns.
    for (const FolderEntry& entry : find_named_folders(inventory, index, row->synonyms, state.folders)) {
        // Skipped before any comparison, so that an excluded folder cannot win however many files
        // it holds.
        if (is_strictly_inside_excluded(context, entry.path)) continue;
        best =
            best == nullptr ? &entry : &best_folder_candidate(entry, *best, context.organized_roots, examples_in, root);
    }

    fs::path dest;
    bool exists = false;
    if (best != nullptr) {
        dest = best->path;
        exists = true;
        state.reasons.push_back(existing_folder_reason(state, *best, examples_in(*best)));
        // A folder the user already keeps for this purpose is stronger evidence than a default
        // path, which adds neither confidence nor a reason here.
        state.confidence += 3;
    } else {
        // The default folder may exist on disk even though no name match was found, and then its
        // present layout has to be respected below.
        dest = home_destination(state.folders, platform_folder(row->folder));
        exists = state.reads.is_folder(dest);
    }

    const auto date = file_date(state);
    const std::string year = year_folder(date);
    // Keeps to the user's habits: an existing folder gets year folders only if it already has
    // some, while a folder yet to be created can start with them. So a flat "Receipts" stays flat
    // under the Smart layout.
    const bool year_ready = exists ? index.has_year_folders(dest) : true;

    // `base` differs from `dest` only for an invoice of a known vendor; for everything else the
    // two are equal, which is why the Year and Month cases below can extend `dest` directly.
    fs::path base = dest;
    if (c.category == Category::Invoice && c.vendor) {
        const std::string vendor_folder = safe_file_name(*c.vendor);
        // A vendor folder is used when it is on disk or when the stored records know the vendor.
        // Otherwise the invoice goes in the common folder, which avoids a new folder for every
        // one-off vendor.
        bool known = state.reads.is_folder(dest / vendor_folder);
        if (!known)
            known =
                state.reads.stored_elsewhere(context, KeyDest{category_key, stored_key(*c.vendor)}, state.facts.path);
        if (known) base = dest / vendor_folder;
    }

    // Comes before the date switch and is given `dest` without any date. When it answers true, the
    // function ends without a date or label folder and without setting state.dest itself.
    if (state.text && screenshot_text_subfolder(state, dest, date)) return std::nullopt;

    switch (context.settings.date_layout) {
        case DateLayout::Flat:
            dest = base;
            break;
        // The fixed layouts add their date folders whatever the existing folder looks like;
        // `year_ready` plays no part in them.
        case DateLayout::Year:
            dest = base / year;
            break;
        case DateLayout::YearMonth:
            // The month folder is the bare number because the year is its parent: March 2024 gives
            // "2024/03".
            dest = base / year / format_date(date, "%m");
            break;
        case DateLayout::Smart:
            switch (row->smart) {
                case SmartDate::None:
                    break;
                case SmartDate::Year:
                    if (year_ready) dest /= year;
                    break;
                case SmartDate::Month:
                    // Year and month share one level here, as in "2024-03". The test is the same
                    // as for Year: an existing folder without year folders gets none.
                    if (year_ready) dest /= format_date(date, "%Y-%m");
                    break;
                case SmartDate::Invoice:
                    // If the index knows the folder, its own layout decides: "Invoices/Acme" with
                    // a "2023" inside gets "2024" beside it, and one without year folders stays
                    // flat.
                    if (index.lists(base)) {
                        dest = index.has_year_folders(base) ? base / year : base;
                    } else {
                        // A vendor folder the index does not list has no habit of its own, so its
                        // surroundings decide: a year is added if the invoices folder is ready for
                        // years or if folders below it, such as another vendor's, already use
                        // them.
                        dest = year_ready || index.has_year_folders_below(dest) ? base / year : base;
                    }
                    break;
            }
            break;
    }

    // Comes after the date switch, so the label is the innermost folder: under the Year layout a
    // log goes to "Logs/2024/<label>". Under Smart these three categories get no date, which gives
    // "Logs/<label>".
    if (c.label &&
        (c.category == Category::Log || c.category == Category::ConfigFile || c.category == Category::StockPhoto)) {
        dest /= safe_file_name(*c.label);
    }
    // Written only at the very end, so the early returns above do not leave a half-built path
    // behind.
    state.dest = std::move(dest);
    return std::nullopt;
}

}  // namespace vantoli::planner
