#include "engine/organize_pass.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/regex.h"
#include "base/text.h"
#include "core/categories.h"
#include "core/settings_rows.h"
#include "engine/duplicates.h"
#include "engine/home_paths.h"
#include "engine/recording.h"
#include "entities/own_businesses.h"
#include "extract/ocr_budget.h"
#include "understand/analysis.h"
#include "understand/folder_stats.h"
#include "understand/planner.h"
#include "understand/pref_keys.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Folders are sorted inside at most this many levels below a root.
constexpr int MAX_SORT_DEPTH = 2;

constexpr std::string_view CHOICE_SORT = "sort";
constexpr std::string_view CHOICE_KEEP = "keep";

// What a generic folder holding one of these is: a website, handled whole.
constexpr std::string_view WEBSITE_EXTENSIONS[] = {"html", "htm", "css", "scss", "js", "ts", "jsx", "tsx", "php"};

const Regex& generic_folder_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)^(?:images?|photos?|pictures?|pics?|screenshots?|screen shots|downloads?|new folder|untitled folder|untitled|misc|miscellaneous|stuff|files|export|exports|temp|tmp|unsorted|random|camera|camera roll|dcim|iphone|android|whatsapp(?: images?| media)?|mobile|phone|saved|scans?|documents?|docs)(?:[\s_-]*(?:\(\d+\)|\d+|from \d{4}|\d{4}))?$|^(?:drive-download-|takeout|photos from \d{4}|onedrive_\d))");
}

bool has_project_marker_inside(const fs::path& folder) {
    for (std::string_view marker : PROJECT_MARKER_NAMES) {
        std::error_code ec;
        if (fs::exists(folder / marker, ec)) return true;
    }
    return false;
}

enum class Contents { Unlistable, Website, NoVisibleSubfolder, VisibleSubfolder };

// One reading of a folder's entries: the first web file ends it.
Contents read_contents(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Contents::Unlistable;
    bool subfolder = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The type the listing gives, so that most entries cost no status call.
        std::error_code type_ec;
        const bool link = it->is_symlink(type_ec);
        if (type_ec) continue;
        const bool folder = !link && it->is_directory(type_ec);
        if (type_ec) continue;
        const std::string name = to_lower(it->path().filename().native());
        if (folder) {
            if (name.empty() || !name.starts_with('.')) subfolder = true;
            continue;
        }
        if (link || name.starts_with('.')) continue;
        const size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string_view after = std::string_view(name).substr(dot + 1);
        if (std::ranges::find(WEBSITE_EXTENSIONS, after) != std::end(WEBSITE_EXTENSIONS)) return Contents::Website;
    }
    return subfolder ? Contents::VisibleSubfolder : Contents::NoVisibleSubfolder;
}

struct StackEntry {
    fs::path path;
    int depth = 0;
};

class Walk {
public:
    Walk(const SkipRules& rules, const FolderChoices& choices, bool sort_messy, const fs::path& home)
        : m_rules(rules), m_choices(choices), m_sort_messy(sort_messy), m_home_folders(home_folders_for(home)) {}

    WalkResult run(const std::vector<fs::path>& roots) {
        for (const fs::path& root : roots) m_stack.push_back({root, 0});
        while (!m_stack.empty()) {
            StackEntry entry = std::move(m_stack.back());
            m_stack.pop_back();
            if (should_expand(entry))
                expand(entry);
            else
                m_result.candidates.push_back(std::move(entry.path));
        }
        return std::move(m_result);
    }

private:
    bool should_expand(const StackEntry& entry) const {
        const auto attributes = read_path_attributes(entry.path);
        if (!attributes) return false;
        if (attributes->type == EntryType::Symlink) return false;
        if (entry.depth > MAX_SORT_DEPTH) return false;
        if (attributes->type != EntryType::Directory) return false;
        // A folder that must never be moved is still offered, so that the
        // analysis reports why it stays.
        if (folder_skip_reason(m_rules, entry.path, *attributes)) return false;
        if (auto choice = m_choices.find(entry.path.native()); choice != m_choices.end()) {
            if (choice->second == CHOICE_SORT) return true;
            if (choice->second == CHOICE_KEEP) return false;
        }
        return m_sort_messy && is_messy_folder(entry.path);
    }

    bool is_messy_folder(const fs::path& folder) const {
        if (!folder.has_relative_path() || !folder.has_parent_path()) return false;
        if (!is_not_home_root(folder.parent_path(), m_home_folders)) return false;
        if (!is_generic_folder_name(entry_name(folder))) return false;
        if (has_project_marker_inside(folder)) return false;
        // A generic folder of loose files is handled whole.
        return read_contents(folder) == Contents::VisibleSubfolder;
    }

    void expand(const StackEntry& entry) {
        const std::string name = entry_name(entry.path);
        for (fs::path& inside : folder_entries(entry.path)) {
            m_result.sorted_from.insert_or_assign(inside.native(), name);
            m_stack.push_back({std::move(inside), entry.depth + 1});
        }
        m_result.expanded.push_back(entry.path);
    }

    const SkipRules& m_rules;
    const FolderChoices& m_choices;
    const bool m_sort_messy;
    // Worked out once: the user-dirs file is not read again for every folder.
    const HomeFolders m_home_folders;
    std::vector<StackEntry> m_stack;
    WalkResult m_result;
};

// Hidden and system files and vanished paths are counted, never listed.
bool listed_skip(std::string_view reason) { return !reason.starts_with("Hidden") && !reason.starts_with("No longer"); }

bool is_invoice_or_receipt(const Analysed& analysis) {
    const Category category = analysis.classification.category;
    return category == Category::Invoice || category == Category::Receipt;
}

std::optional<std::string_view> readable_text(const Analysed& analysis) {
    if (!analysis.text || analysis.text->empty()) return std::nullopt;
    return std::string_view(*analysis.text);
}

std::string joined_keys(const std::set<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) {
        if (!text.empty()) text += ',';
        text += key;
    }
    return text;
}

// Brings the context's own businesses up to date with the invoices and
// receipts just read, and plans those documents again when they changed.
Result<void> update_own_businesses(Database& db, PassContext& context, std::vector<Analysed>& analyses) {
    std::vector<InvoiceText> fresh;
    for (const Analysed& analysis : analyses)
        if (is_invoice_or_receipt(analysis))
            if (auto text = readable_text(analysis))
                fresh.push_back({to_valid_utf8(analysis.facts.path.native()), std::string(*text)});

    if (!fresh.empty()) {
        std::vector<InvoiceText> texts = VTL_TRY(load_invoice_texts(db));
        std::erase_if(texts, [&](const InvoiceText& stored) {
            return std::ranges::any_of(fresh, [&](const InvoiceText& read) { return read.path == stored.path; });
        });
        texts.insert(texts.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        const auto answers = VTL_TRY(load_businesses(db));
        OwnBusinesses detected = detect_own_businesses(texts, context.companies, answers);
        if (detected.keys != context.own_businesses.keys) {
            context.own_businesses = std::move(detected);
            for (Analysed& analysis : analyses)
                if (is_invoice_or_receipt(analysis))
                    analysis.outcome =
                        plan_file(analysis.facts, analysis.classification, readable_text(analysis), context);
        }
    }
    // Only this one write of the pass may fail without ending it.
    (void)set_setting_value(db, "own_businesses", joined_keys(context.own_businesses.keys));
    return {};
}

std::vector<fs::path> walk_roots_of(const Settings& settings, const std::optional<std::vector<fs::path>>& paths) {
    if (paths) return *paths;
    std::vector<fs::path> roots;
    for (const fs::path& watched : settings.watched) {
        auto entries = folder_entries(watched);
        roots.insert(roots.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
    return roots;
}

}  // namespace

void to_json(OrderedJson& json, const KnownCopy& copy) {
    json = OrderedJson::object();
    json["name"] = copy.name;
    json["path"] = copy.path;
    json["original"] = copy.original;
}

void to_json(OrderedJson& json, const PassStats& stats) {
    json = OrderedJson::object();
    json["scanned"] = stats.scanned;
    json["proposals"] = stats.proposals;
    json["autoApplied"] = stats.auto_applied;
    json["review"] = stats.review;
    json["untouched"] = stats.untouched;
    json["duplicates"] = stats.duplicates;
    json["cleanup"] = stats.cleanup;
    json["reclaimableBytes"] = stats.reclaimable_bytes;
    json["sessionId"] = stats.session_id ? OrderedJson(*stats.session_id) : OrderedJson(nullptr);
    OrderedJson categories = OrderedJson::array();
    for (const auto& [category, count] : stats.by_category) {
        OrderedJson item = OrderedJson::object();
        item["category"] = category;
        item["count"] = count;
        categories.push_back(std::move(item));
    }
    json["byCategory"] = std::move(categories);
    json["skipped"] = stats.skipped;
    json["alreadyHave"] = stats.already_have;
    json["moveFailures"] = stats.move_failures;
}

bool is_generic_folder_name(std::string_view name) { return generic_folder_pattern().is_match(trim_whitespace(name)); }

WalkResult walk_roots(const std::vector<fs::path>& roots, const SkipRules& rules, const FolderChoices& choices,
                      bool sort_messy_folders, const fs::path& home) {
    return Walk(rules, choices, sort_messy_folders, home).run(roots);
}

Result<PassStats> organize_pass(Database& db, const Settings& settings, const fs::path& home,
                                const std::optional<std::vector<fs::path>>& paths, AutoApply automatic) {
    WriteBatch writes(db);
    VTL_TRY(delete_vanished_pending_proposals(db));
    reset_ocr_budget();
    PassContext context = VTL_TRY(build_pass_context(db, settings, home));
    const SkipRules rules = SkipRules::from(settings);
    const PassLookups lookups = VTL_TRY(load_pass_lookups(db, context.now));

    const WalkResult walk =
        walk_roots(walk_roots_of(settings, paths), rules, lookups.folder_choices, settings.sort_messy_folders, home);

    PassStats stats;
    stats.scanned = walk.candidates.size();
    std::vector<Analysed> analyses;
    analyses.reserve(walk.candidates.size());
    for (const fs::path& candidate : walk.candidates) {
        FileAnalysis analysis = analyze_file(db, candidate, context, rules);
        if (Analysed* analysed = analysed_of(analysis)) {
            analyses.push_back(std::move(*analysed));
            continue;
        }
        const Skip& skip = *skip_of(analysis);
        ++stats.untouched;
        if (listed_skip(skip.reason)) stats.skipped.push_back({skip.name, skip.reason});
    }

    VTL_TRY(update_own_businesses(db, context, analyses));

    mark_duplicates(db, analyses, context);
    mark_versions(analyses);
    mark_returned_files(db, analyses);

    const RecordingInput input{.context = context,
                               .lookups = lookups,
                               .sorted_from = walk.sorted_from,
                               .expanded = walk.expanded,
                               .automatic = automatic,
                               .writes = &writes};
    VTL_TRY(record_pass(db, analyses, input, stats));
    return stats;
}

}  // namespace vantoli
