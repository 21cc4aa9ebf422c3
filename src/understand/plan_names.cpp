/*
 * Cuts names and texts into words, answers questions about folders in an inventory, and finds
 * companies in token texts, so that the planner can combine the results. The word splitters share
 * split_text and the company searches share company_keys, so a change to either reaches all of its
 * users. Words and keys come back as views into the caller's text or Company, which must outlive
 * them. count_keywords depends on the caller passing the words that text_words cut from the same
 * lower-cased text.
 */
#include "understand/plan_names.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "core/pass_context.h"
#include "extract/zip_members.h"
#include "understand/folder_helpers.h"
#include "understand/folder_index.h"
#include "understand/word_match.h"
#include "understand/workspace_folders.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 32> DEVELOPER_WORDS{
    "error",  "exception", "traceback", "stack trace", "undefined", "uncaught", "failed",   "warning",
    "npm",    "yarn",      "cargo",     "git",         "localhost", "console",  "terminal", "syntax",
    "null",   "404",       "500",       "sql",         "query",     "function", "const",    "import",
    "return", "debug",     "compile",   "build",       "server",    "api",      "http",     "json",
};

constexpr std::array<std::string_view, 17> PAYMENT_WORDS{
    "upi",
    "paid",
    "payment successful",
    "payment",
    "transaction id",
    "transaction",
    "debited",
    "credited",
    "amount",
    "bank",
    "₹",
    "rs",
    "inr",
    "gpay",
    "phonepe",
    "paytm",
    "received",
};

struct LanguageFolders {
    std::string_view language;
    std::array<std::string_view, 3> names;  // empty names end the list
};

constexpr std::array<LanguageFolders, 8> LANGUAGE_FOLDERS{{
    {"Go", {"go", "golang"}},
    {"Rust", {"rust"}},
    {"PHP", {"php"}},
    {"Dart", {"flutter", "dart"}},
    {"TypeScript", {"typescript", "ts"}},
    {"JavaScript", {"javascript", "js"}},
    {"HTML", {"html", "websites", "sites"}},
    {"Python", {"python", "py"}},
}};

constexpr std::string_view FORBIDDEN_NAME_CHARS = "/\\:*?\"<>|";
constexpr char32_t RUPEE_SIGN = U'\u20B9';
constexpr std::string_view MAC_METADATA_PREFIX = "__MACOSX";

// Splits at every character for which `separates` holds, keeping empty pieces
// when `keep_empty` says so. Ill-formed bytes decode to U+FFFD.
template <class Separates>
std::vector<std::string_view> split_text(std::string_view text, Separates separates, bool keep_empty) {
    std::vector<std::string_view> pieces;
    size_t piece_start = 0;
    size_t at = 0;
    while (at < text.size()) {
        const CodePoint c = decode_utf8_at(text, at);
        if (separates(c.value)) {
            // With `keep_empty`, “a,,b” pushes “a” at offset 1, an empty piece at offset 2 and “b”
            // after the loop. An empty text then still gives one empty piece, and without
            // `keep_empty` it gives none.
            if (keep_empty || at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = at + c.length;
        }
        at += c.length;
    }
    if (keep_empty || text.size() > piece_start) pieces.push_back(text.substr(piece_start));
    return pieces;
}

bool same_folder(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

bool directly_inside(const FolderEntry& entry, const fs::path& folder) {
    std::optional<fs::path> parent = holding_folder(entry.path);
    return parent && same_folder(*parent, folder);
}

bool only_non_ascii(std::string_view text) {
    // UTF-8 uses bytes from 0x80 up only in multi-byte characters, so “₹” passes and “rs” does
    // not. The empty check is needed because all_of holds on an empty range.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The keys a company is known by, in the order they are tried.
std::vector<std::string_view> company_keys(const Company& company) {
    std::vector<std::string_view> keys;
    keys.reserve(company.aliases.size() + 1);
    // The name key goes first because first_key_in_name stops at the first match. The views point
    // into `company`, so it must outlive them.
    keys.push_back(company.key);
    for (const std::string& alias : company.aliases) keys.push_back(alias);
    return keys;
}

}  // namespace

std::string sanitize_name(std::string_view text) {
    std::string replaced(text);
    for (char& c : replaced) {
        if (FORBIDDEN_NAME_CHARS.find(c) != std::string_view::npos) c = '-';
    }
    std::string out;
    // Dashes put in above count as ordinary characters and are not merged: “a / b” becomes “a - b”
    // and then “a---b”. White space alone gives an empty string.
    for (std::string_view word : whitespace_words(replaced)) {
        if (!out.empty()) out += '-';
        out += word;
    }
    return out;
}

std::string year_text(int32_t year) { return std::to_string(year); }

std::optional<fs::path> code_work_folder(std::span<const FolderEntry> inventory, const fs::path& home,
                                         std::string_view language) {
    for (const LanguageFolders& entry : LANGUAGE_FOLDERS) {
        if (entry.language != language) continue;
        // Unfilled slots are empty views, so the first one marks the end: after one name for Rust,
        // after two for Go. HTML fills all three, so the search returns end() and the whole array
        // is used.
        auto end = std::find(entry.names.begin(), entry.names.end(), std::string_view());
        return find_workspace_folder(inventory, home, std::span(entry.names.begin(), end));
    }
    return std::nullopt;
}

const FolderEntry& best_folder_candidate(const FolderEntry& candidate, const FolderEntry& best,
                                         std::span<const fs::path> excluded, std::span<const fs::path> examples,
                                         const fs::path& default_folder) {
    auto examples_in = [&](const FolderEntry& entry) {
        return static_cast<size_t>(std::count_if(
            examples.begin(), examples.end(), [&](const fs::path& example) { return is_inside(entry.path, example); }));
    };
    return best_folder_candidate(candidate, best, excluded, examples_in, default_folder);
}

const FolderEntry& best_folder_candidate(const FolderEntry& candidate, const FolderEntry& best,
                                         std::span<const fs::path> excluded,
                                         const std::function<size_t(const FolderEntry&)>& examples_in,
                                         const fs::path& default_folder) {
    // With “Work” excluded, “Work/Acme” loses at once while “Work” itself still competes. Only the
    // candidate is tested, so the caller must choose the starting `best` with the exclusions in
    // mind.
    for (const fs::path& folder : excluded) {
        if (is_inside(folder, candidate.path) && !same_folder(folder, candidate.path)) return best;
    }
    const auto candidate_examples = examples_in(candidate);
    const auto best_examples = examples_in(best);
    if (best_examples != candidate_examples) return best_examples > candidate_examples ? best : candidate;
    const bool candidate_default = is_inside(default_folder, candidate.path);
    const bool best_default = is_inside(default_folder, best.path);
    if (best_default != candidate_default) return best_default ? best : candidate;
    // On equal depth the candidate wins, so among full equals the last one tried stays. The result
    // refers to one of the two arguments and lives no longer than they do.
    return candidate.depth > best.depth ? best : candidate;
}

InsideFolder::InsideFolder(const fs::path& folder) : m_components(folder_components(folder)) {}

bool InsideFolder::holds(std::string_view path) const {
    if (m_components.empty()) return false;
    size_t matched = 0;
    bool differs = false;
    each_path_component(path, [&](std::string_view part) {
        // Returning false has to end the walk, since after the last match `matched` is one past
        // the end of the list. For folder “docs/tax”, “docs/tax/2023” matches after two
        // components, “docs/taxes” differs at the second, and “docs” runs out after one match and
        // fails the final test.
        differs = part != m_components[matched];
        if (!differs) ++matched;
        return !differs && matched < m_components.size();
    });
    return !differs && matched == m_components.size();
}

bool has_year_folders(std::span<const FolderEntry> inventory, const fs::path& folder) {
    return std::any_of(inventory.begin(), inventory.end(), [&](const FolderEntry& entry) {
        return is_year_name(entry.name) && directly_inside(entry, folder);
    });
}

bool has_year_folders_below(std::span<const FolderEntry> inventory, const fs::path& folder) {
    return std::any_of(inventory.begin(), inventory.end(), [&](const FolderEntry& entry) {
        // Every folder directly inside may start another pass over the whole inventory; the
        // containment test comes first so that other entries start none.
        return directly_inside(entry, folder) && has_year_folders(inventory, entry.path);
    });
}

fs::path join_subfolder(const fs::path& folder, std::optional<std::string_view> subfolder) {
    // The path operator/ drops its left side when the right one is absolute, so the sub-folder has
    // to be a relative name.
    return subfolder ? folder / *subfolder : folder;
}

Plan build_plan(std::optional<std::string> new_name, std::string category, std::string preference_key,
                const std::optional<CompanyMention>& match, fs::path dest, std::vector<std::string> reasons,
                uint8_t confidence) {
    Plan plan;
    plan.dest = std::move(dest);
    plan.reasons = std::move(reasons);
    plan.category = std::move(category);
    plan.preference_key = std::move(preference_key);
    plan.new_name = std::move(new_name);
    if (match && match->company != nullptr) plan.party = match->company->name;
    plan.kind = ProposalKind::Organize;
    plan.confidence = confidence;
    return plan;
}

std::vector<std::string_view> text_words(std::string_view text) {
    return split_text(
        text, [](char32_t c) { return !is_alphanumeric(c) && c != RUPEE_SIGN; }, true);
}

size_t count_keywords(std::string_view text, std::span<const std::string_view> words,
                      std::span<const std::string_view> keywords) {
    size_t count = 0;
    // Overlapping keywords count separately. With the payment words, “upi payment successful ₹500”
    // scores 4: “upi” and “payment” as words, “payment successful” as a phrase, and “₹” inside the
    // word “₹500”. “users” adds nothing for “rs”.
    for (std::string_view keyword : keywords) {
        const bool found_in_text = text.find(keyword) != std::string_view::npos;
        if (keyword.find(' ') != std::string_view::npos) {
            count += found_in_text ? 1 : 0;
        } else if (std::find(words.begin(), words.end(), keyword) != words.end()) {
            ++count;
        } else if (only_non_ascii(keyword) && found_in_text) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string_view> alnum_words(std::string_view text) {
    return split_text(
        text, [](char32_t c) { return !is_alphanumeric(c); }, false);
}

std::span<const std::string_view> developer_words() { return DEVELOPER_WORDS; }
std::span<const std::string_view> payment_words() { return PAYMENT_WORDS; }

const Regex& whatsapp_name_pattern() { return VTL_STATIC_REGEX(R"((?i)^(IMG|VID|AUD|PTT|STK)-\d{8}-WA\d+)"); }

std::vector<std::string_view> whitespace_words(std::string_view text) {
    return split_text(
        text, [](char32_t c) { return is_whitespace(c); }, false);
}

std::optional<KeyInName> first_key_in_name(const Company& company, std::string_view name_tokens) {
    for (std::string_view key : company_keys(company)) {
        // Key order decides, not place: with an alias at word 0 and the name key at word 2, this
        // returns the name key, whereas best_key_in_name picks the alias.
        if (std::optional<size_t> at = joined_words_match(name_tokens, key)) return KeyInName{key, *at};
    }
    return std::nullopt;
}

std::optional<KeyInName> best_key_in_name(const Company& company, std::string_view name_tokens) {
    std::optional<KeyInName> best;
    for (std::string_view key : company_keys(company)) {
        std::optional<size_t> at = joined_words_match(name_tokens, key);
        if (!at) continue;
        // Of two keys starting at word 0, one of 9 bytes beats one of 4. If the lengths tie too,
        // the key tried earlier stays.
        if (!best || *at < best->position || (*at == best->position && key.size() > best->key.size())) {
            best = KeyInName{key, *at};
        }
    }
    return best;
}

bool company_mentioned(const Company& company, std::string_view first_tokens, std::string_view second_tokens) {
    for (std::string_view key : company_keys(company)) {
        // Short aliases (initials, abbreviations) turn up by chance in running
        // text; the company's own name is trusted at any length.
        if (key.size() < 4 && key != company.key) continue;
        // Counts are not added up across keys: two aliases found once each in `second_tokens` make
        // no mention, while one key found there twice does.
        if (count_phrase_matches(first_tokens, key) >= 1 || count_phrase_matches(second_tokens, key) >= 2) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> zip_entry_names(const ZipArchive& archive) {
    std::vector<std::string> names;
    for (ZipMember& member : archive.members()) {
        // Only the start of the stored name is compared, so a “__MACOSX” folder deeper in the
        // archive stays in the list.
        if (!member.name.starts_with(MAC_METADATA_PREFIX)) names.push_back(std::move(member.name));
    }
    return names;
}

}  // namespace vantoli
