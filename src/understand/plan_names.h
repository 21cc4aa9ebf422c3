// Small helpers the planner builds its answers from: safe parts of new file
// names, year and language folders in the inventory, the choice among
// candidate folders, word splitting and keyword counts for screenshots, the
// WhatsApp media names, where a company's keys stand in a name or a text, and
// the entry names of a zip archive. None of them keeps state or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "core/company.h"
#include "core/folder_inventory.h"
#include "core/plan.h"

namespace vantoli {

class ZipArchive;

// Where a company was found: in the document text or in the file name.
enum class MentionPlace : uint8_t { Text, Name };

// A company of the caller's list (never null; it points into that list) and
// where it was found.
struct CompanyMention {
    const Company* company = nullptr;
    MentionPlace place = MentionPlace::Name;

    bool operator==(const CompanyMention&) const = default;
};

// One part of a proposed file name: each of / \ : * ? " < > | becomes "-",
// then every run of white space becomes one "-" and white space at either end
// goes ("Q3 report: 10:30" gives "Q3-report--10-30"). Length is not limited.
std::string sanitize_name(std::string_view text);

// The year as decimal digits, "-" first for a negative year.
std::string year_text(int32_t year);

// The workspace folder for a programming language ("Go", "PHP", "HTML",
// "Rust", "Dart", "Python", "JavaScript", "TypeScript", exact text): the first
// of that language's folder names ("golang", "websites", "py" ...) present
// directly inside the projects root. Nothing for any other language.
std::optional<std::filesystem::path> code_work_folder(std::span<const FolderEntry> inventory,
                                                      const std::filesystem::path& home, std::string_view language);

// One step of picking the folder for a category among candidates: `candidate`
// replaces `best` unless `best` holds more of the example paths, or as many
// and lies in the default folder while the candidate does not, or ties on
// both and is shallower. A candidate inside an excluded folder (not the
// folder itself) never replaces. Returns whichever wins.
const FolderEntry& best_folder_candidate(const FolderEntry& candidate, const FolderEntry& best,
                                         std::span<const std::filesystem::path> excluded,
                                         std::span<const std::filesystem::path> examples,
                                         const std::filesystem::path& default_folder);
// The same with the example paths counted by the caller: `examples_in` answers
// how many of them lie inside a folder.
const FolderEntry& best_folder_candidate(const FolderEntry& candidate, const FolderEntry& best,
                                         std::span<const std::filesystem::path> excluded,
                                         const std::function<size_t(const FolderEntry&)>& examples_in,
                                         const std::filesystem::path& default_folder);

// is_inside(folder, path) asked of many paths held as text: the folder is
// split into components once, and no path object is made of each text.
class InsideFolder {
public:
    explicit InsideFolder(const std::filesystem::path& folder);
    bool holds(std::string_view path) const;

private:
    std::vector<std::string> m_components;
};

// Whether a folder directly inside `folder` is named with a year: its name
// starts with four ASCII digits ("2023", "2023-05", "2019 Taxes").
bool has_year_folders(std::span<const FolderEntry> inventory, const std::filesystem::path& folder);

// Whether some folder directly inside `folder` has year folders.
bool has_year_folders_below(std::span<const FolderEntry> inventory, const std::filesystem::path& folder);

// The folder joined with the sub-folder name, or the folder when there is none.
std::filesystem::path join_subfolder(const std::filesystem::path& folder, std::optional<std::string_view> subfolder);

// A plan to organize the item into `dest`, with the company's name as its
// party when there is a match. No duplicate-of or qualifier, flags cleared:
// the caller sets those afterwards.
Plan build_plan(std::optional<std::string> new_name, std::string category, std::string preference_key,
                const std::optional<CompanyMention>& match, std::filesystem::path dest,
                std::vector<std::string> reasons, uint8_t confidence);

// The words of a lower-cased text: the pieces between characters that are
// neither letters nor digits of any script nor "₹". Empty pieces stay, so
// "a,,b" gives "a", "", "b".
std::vector<std::string_view> text_words(std::string_view text);

// How many of the keywords occur in the lower-cased text, each at most once: a
// keyword with a space anywhere in the text, any other as one of its words,
// and one made only of non-ASCII characters ("₹") also inside a word.
size_t count_keywords(std::string_view text, std::span<const std::string_view> words,
                      std::span<const std::string_view> keywords);

// The words of a text split at every character that is not a letter or digit
// of any script (the underscore splits too); empty pieces dropped.
std::vector<std::string_view> alnum_words(std::string_view text);

// The words that mark a screenshot of developer work and of a payment.
std::span<const std::string_view> developer_words();
std::span<const std::string_view> payment_words();

// The names WhatsApp gives its media files ("IMG-20240131-WA0007.jpg"),
// case-insensitive, anchored at the start of the name.
const Regex& whatsapp_name_pattern();

// The pieces of a text between runs of Unicode white space, empty ones dropped.
std::vector<std::string_view> whitespace_words(std::string_view text);

// One of a company's keys and the word of the name where it starts.
struct KeyInName {
    std::string_view key;  // points into the company
    size_t position = 0;

    bool operator==(const KeyInName&) const = default;
};

// The company's first key (its name key, then its aliases in order) that the
// token text of a file name spells as a run of whole words.
std::optional<KeyInName> first_key_in_name(const Company& company, std::string_view name_tokens);

// Of the company's keys in the name, the one starting earliest, the longer on
// equal positions.
std::optional<KeyInName> best_key_in_name(const Company& company, std::string_view name_tokens);

// Whether the company's name key, or an alias key of 4 characters or more,
// occurs once in `first_tokens` (the token text of a document's first 400
// characters) or twice in `second_tokens` (of its first 8,000).
bool company_mentioned(const Company& company, std::string_view first_tokens, std::string_view second_tokens);

// The entry names of a zip archive in central-directory order, as stored,
// leaving out those that begin with "__MACOSX". The names come from a
// downloaded file: compare them, never join them onto a real path.
std::vector<std::string> zip_entry_names(const ZipArchive& archive);

}  // namespace vantoli
