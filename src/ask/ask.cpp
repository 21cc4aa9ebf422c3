#include "ask/ask.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/regex.h"
#include "base/text.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "engine/apply.h"
#include "engine/copy_checks.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "engine/proposals.h"
#include "engine/review_commands.h"
#include "engine/scan_commands.h"
#include "engine/sessions.h"
#include "engine/undo_commands.h"
#include "entities/companies.h"
#include "entity_commands/company_add.h"
#include "fsops/safe_file_ops.h"
#include "learn/inventory.h"
#include "learn/rule_sentence.h"
#include "platform/user_dirs.h"
#include "search/company_files.h"
#include "search/query_parse.h"
#include "understand/folder_helpers.h"
#include "understand/name_tokens.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// The patterns see the lower-cased request, so none needs a case flag.
const Regex& make_folder_pattern() {
    return VTL_STATIC_REGEX(
        R"(^(?:please\s+)?(?:make|create|add|start|set up)\s+(?:a\s+)?(?:new\s+)?(?:folder|company|client|project)\s+(?:for|called|named)\s+(.+)$)");
}
const Regex& rule_arrow_pattern() {
    return VTL_STATIC_REGEX(
        R"(\b(?:go|goes|belong|belongs|should go|move|moves)\s+(?:in|into|inside|to|under)\b|->|=>)");
}
const Regex& organize_verb_pattern() {
    return VTL_STATIC_REGEX(R"(\b(?:organi[sz]e|tidy|sort|clean\s*up|clean|arrange|put|move|file|fix|gather)\b)");
}
const Regex& where_did_pattern() {
    return VTL_STATIC_REGEX(R"(^where (?:did|has|have) (?:my |the )?(.+?) (?:go|gone|move|moved|end up)$)");
}
const Regex& find_pattern() {
    return VTL_STATIC_REGEX(R"(^(?:find|show me|show|search(?: for)?|where(?:'s| is| are)?|look for|open)\s+(.+)$)");
}

constexpr std::string_view UNDO_PHRASES[] = {"undo",        "undo that",       "undo last",
                                             "put it back", "undo last batch", "undo the last move"};

struct KnownFolderWord {
    std::string_view word;
    UserDir dir;
    std::string_view name;  // under the home folder when the user has no such folder set
};
constexpr KnownFolderWord KNOWN_FOLDERS[] = {
    {"downloads", UserDir::Downloads, "Downloads"},
    {"desktop", UserDir::Desktop, "Desktop"},
    {"documents", UserDir::Documents, "Documents"},
    {"pictures", UserDir::Pictures, "Pictures"},
    {"photos folder", UserDir::Pictures, "Pictures"},
    {"movies", UserDir::Videos, "Videos"},
    {"music", UserDir::Music, "Music"},
};

std::vector<std::string_view> split_at_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    for (const CodePoint& c : decode_utf8(text)) {
        if (is_whitespace(c.value)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, c.offset - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = c.offset;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

// The tail of `text` from a byte position; none when the position is not on a
// character boundary (lower-casing changed the byte length before it).
std::optional<std::string_view> slice_from(std::string_view text, size_t position) {
    if (position > text.size()) return std::nullopt;
    if (position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) return std::nullopt;
    return text.substr(position);
}

std::string file_name_text(const fs::path& path) {
    const fs::path name = path.filename();
    return name.empty() ? std::string() : to_valid_utf8(name.native());
}

const FolderEntry* shallowest_folder_named(std::span<const FolderEntry> folders, const FolderEntry& first) {
    const FolderEntry* best = &first;
    for (const FolderEntry& entry : folders)
        if (entry.name == first.name && entry.depth < best->depth) best = &entry;
    return best;
}

AskAnswer history_answer(std::string message) {
    return {.message = std::move(message), .view = std::string("history"), .query = std::nullopt};
}

AskAnswer plain_answer(std::string_view message) { return {.message = std::string(message), .view = {}, .query = {}}; }

std::string_view plural(uint64_t count) { return count == 1 ? "" : "s"; }

// "~/Downloads, ~/Desktop or ~/Inbox", with `last` ("or", "and") before the
// last folder.
std::string folder_list(std::span<const fs::path> folders, const fs::path& home, std::string_view last) {
    std::string places;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) places += i + 1 == folders.size() ? fmt::format(" {} ", last) : std::string(", ");
        places += tilde_text(folders[i], home);
    }
    return places;
}

// "~/Downloads or ~/Desktop, the folders Vantoli watches".
std::string watched_places(std::span<const fs::path> folders, const fs::path& home, std::string_view last) {
    return fmt::format("{}, the folder{} Vantoli watches", folder_list(folders, home, last),
                       folders.size() == 1 ? "" : "s");
}

// The answer to a request whose words (`asked`) name nothing in the folders
// it looked in: a file by its name, or (unless `file_only`) a kind of file
// or a company. `watched` when those were the watched folders, where files
// the program filed elsewhere were looked for too.
AskAnswer nothing_called(std::string_view asked, std::span<const fs::path> folders, bool watched, bool file_only,
                         const fs::path& home) {
    const std::string places = watched ? watched_places(folders, home, "or") : folder_list(folders, home, "or");
    return plain_answer(fmt::format("Nothing to move in {}. “{}” names no file there{}{}.", places, asked,
                                    watched ? " or among the files Vantoli filed" : "",
                                    file_only ? "" : ", nor a kind of file or a company"));
}

// Every entry directly inside a folder; a folder that cannot be read has none.
void append_entries(std::vector<fs::path>& paths, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) paths.push_back(it->path());
}

std::optional<Company> first_company_named(std::span<const Company> companies, std::string_view name) {
    for (const Company& company : companies)
        if (company.name == name) return company;
    return std::nullopt;
}

// A request that reads like a rule ("put payslips in my Finance/Payslips
// folder") stores none; when it moved nothing either, the answer says so and
// how to make one.
AskAnswer with_rule_note(AskAnswer answer, uint64_t done, const AskIntent& intent) {
    if (done == 0 && intent.rule_example) answer.message += fmt::format(ASK_NO_RULE_SAVED, *intent.rule_example);
    return answer;
}

bool is_filler_word(std::string_view lower) {
    constexpr std::string_view FILLERS[] = {"my", "the", "our", "all", "any", "every", "these", "those", "up"};
    return std::find(std::begin(FILLERS), std::end(FILLERS), lower) != std::end(FILLERS);
}

// The keyword without the request's own verb and fillers: "Sort my invoices"
// gives "invoices". Empty when nothing else is left.
std::string_view rule_keyword_of(std::string_view keyword) {
    const std::vector<std::string_view> words = split_at_whitespace(keyword);
    for (const std::string_view word : words) {
        const std::string lower = to_lower(word);
        if (is_filler_word(lower) || organize_verb_pattern().is_match(lower)) continue;
        return keyword.substr(static_cast<size_t>(word.data() - keyword.data()));
    }
    return {};
}

// Words that may stand before a file's name in a request ("put the file
// called ...") and so are passed over when looking for one.
bool comes_before_a_name(std::string_view word) {
    constexpr std::string_view WORDS[] = {"a",     "an",       "this",      "that", "called", "named",
                                          "files", "document", "documents", "just", "only",   "please"};
    return is_filler_word(word) || organize_verb_pattern().is_match(word) ||
           std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS);
}

// Words that may follow a file's name in a request: where it goes or comes
// from ("roof quote.pdf into ...", "notes.txt from my desktop").
bool comes_after_a_name(std::string_view word) {
    constexpr std::string_view WORDS[] = {"in",   "into",  "to",   "inside", "under", "onto", "on",  "from",  "at",
                                          "over", "where", "back", "away",   "with",  "for",  "now", "please"};
    return std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS);
}

// A word of a request or of a file's name, lower-cased, without the quote
// marks around it and the comma after it, which are the sentence's: a
// request and a file's name are read alike, so blanks, quotes and letter
// case never tell them apart. `quoted` when the request set it in quotes
// (“roof quote”, with every word between the marks).
struct NameWord {
    std::string text;
    bool quoted = false;
};

std::vector<NameWord> quoted_name_words(std::string_view text) {
    constexpr std::string_view OPENING[] = {"“", "‘", "«", "\"", "'", "”", "’", "»"};
    constexpr std::string_view CLOSING[] = {"”", "’", "»", "\"", "'", "“", "‘", "«"};
    const std::string lower = to_lower(text);
    std::vector<NameWord> words;
    bool in_quotes = false;
    for (std::string_view word : split_at_whitespace(lower)) {
        bool opens = false, closes = false;
        for (bool trimmed = true; trimmed && !word.empty();) {
            trimmed = false;
            for (const std::string_view quote : OPENING)
                if (word.starts_with(quote)) word.remove_prefix(quote.size()), trimmed = opens = true;
            for (const std::string_view quote : CLOSING)
                if (word.ends_with(quote)) word.remove_suffix(quote.size()), trimmed = closes = true;
            if (!word.empty() && (word.back() == ',' || word.back() == ';' || word.back() == ':'))
                word.remove_suffix(1), trimmed = true;
        }
        const bool quoted = in_quotes || opens;
        if (opens) in_quotes = true;
        if (closes) in_quotes = false;
        if (!word.empty()) words.push_back({std::string(word), quoted});
    }
    return words;
}

std::vector<std::string> name_words(std::string_view text) {
    std::vector<std::string> words;
    for (NameWord& word : quoted_name_words(text)) words.push_back(std::move(word.text));
    return words;
}

// Words that say which files no more than "everything" does.
bool says_every_file(std::string_view word) {
    constexpr std::string_view WORDS[] = {"everything", "anything", "stuff", "things", "something", "loose"};
    return std::find(std::begin(WORDS), std::end(WORDS), word) != std::end(WORDS);
}

// A word that says which kind of file or how many, never which file: the
// search box's kind and category words ("invoices", "pdf"), its stop words,
// the words that may stand before a name ("my", "the", "called") and those
// that say "everything".
bool is_kind_or_common_word(std::string_view word) {
    return find_search_keyword(word) != nullptr || is_search_stop_word(word) || comes_before_a_name(word) ||
           says_every_file(word);
}

// Whether words end with a kind word ("utility bills", "card statements",
// "2024 payslips"): the words before it say which of that kind, and
// together they read a kind of file, not a file's name.
bool reads_a_kind(std::span<const std::string> words) {
    return !words.empty() && find_search_keyword(words.back()) != nullptr;
}

// Whether a word is written as a file's name writes it and a sentence never
// does: joined with "_" ("invoice_0423"), or letters and digits in one word
// ("scan0007", "inv-0042").
bool written_as_a_name(std::string_view word) {
    bool letter = false, digit = false;
    for (const CodePoint& c : decode_utf8(word)) {
        if (c.value == '_') return true;
        if (c.value >= '0' && c.value <= '9')
            digit = true;
        else if (is_alphanumeric(c.value))
            letter = true;
    }
    return letter && digit;
}

// Which entries a request's words name (files_named).
class NamedEntries {
public:
    NamedEntries(std::span<const fs::path> entries, std::string_view subject, bool folder_named)
        : m_folder_named(folder_named) {
        for (NameWord& word : quoted_name_words(subject)) {
            m_words.push_back(std::move(word.text));
            m_quoted.push_back(word.quoted);
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string name = file_name_text(entries[i]);
            const NameParts parts = split_file_name(name);
            add_name(name_words(name), i, 1, !parts.extension.empty());
            if (!parts.extension.empty()) add_name(name_words(parts.stem), i, 0, false);
        }
    }

    // The entries named, in the order given; none when the words name none.
    std::vector<size_t> named() const {
        for (size_t start = 0; start < m_words.size(); ++start) {
            if (auto found = list_at(start)) {
                std::ranges::sort(*found);
                found->erase(std::unique(found->begin(), found->end()), found->end());
                return *found;
            }
            if (!comes_before_a_name(m_words[start])) break;
        }
        return {};
    }

private:
    struct Name {
        std::vector<std::string> words;
        size_t entry;
        size_t whole;  // 1 for the whole name, 0 for the name without its extension
        // Whether the words name the file only when the request quotes them:
        // a name without an extension made of kind and common words alone
        // ("invoices" of invoices.csv, "my receipts"), or that ends with a
        // kind word ("utility bills"), leaves them a kind of file.
        bool only_quoted;
    };

    void add_name(std::vector<std::string> words, size_t entry, size_t whole, bool with_extension) {
        const bool only_quoted =
            !with_extension && (reads_a_kind(words) || std::ranges::all_of(words, [](const std::string& w) {
                                    return is_kind_or_common_word(w);
                                }));
        m_names.push_back({std::move(words), entry, whole, only_quoted});
    }

    bool quoted_from(size_t at, size_t length) const {
        return std::all_of(m_quoted.begin() + static_cast<std::ptrdiff_t>(at),
                           m_quoted.begin() + static_cast<std::ptrdiff_t>(at + length), [](bool q) { return q; });
    }
    struct Found {
        size_t length;  // in words
        size_t whole;
        std::vector<size_t> entries;
    };

    // The names that begin at `at`, longest first; of the same length, whole
    // names before names without their extension ("ledger" names the file
    // "ledger" rather than "ledger.xlsx").
    std::vector<Found> names_at(size_t at) const {
        std::vector<Found> found;
        for (const Name& name : m_names) {
            const size_t length = name.words.size();
            if (length == 0 || at + length > m_words.size() ||
                !std::equal(name.words.begin(), name.words.end(), m_words.begin() + static_cast<std::ptrdiff_t>(at)) ||
                (name.only_quoted && !quoted_from(at, length)))
                continue;
            auto same = std::ranges::find_if(
                found, [&](const Found& f) { return f.length == length && f.whole == name.whole; });
            if (same == found.end()) same = found.insert(found.end(), Found{length, name.whole, {}});
            same->entries.push_back(name.entry);
        }
        std::ranges::sort(found, [](const Found& a, const Found& b) {
            return std::tie(a.length, a.whole) > std::tie(b.length, b.whole);
        });
        return found;
    }

    // The entries of names from `at` on, one or several joined by "and",
    // that end where the words may end a name; none when they do not. Each
    // position is read once.
    const std::optional<std::vector<size_t>>& list_at(size_t at) const {
        if (m_lists.size() < m_words.size()) m_lists.resize(m_words.size());
        if (!m_lists[at]) m_lists[at] = read_list_at(at);
        return *m_lists[at];
    }
    std::optional<std::vector<size_t>> read_list_at(size_t at) const {
        for (auto& [length, whole, entries] : names_at(at)) {
            const size_t next = at + length;
            if (next == m_words.size()) {
                if (m_folder_named) continue;
                return entries;
            }
            if (comes_after_a_name(m_words[next])) return entries;
            if (m_words[next] == "and" || m_words[next] == "&") {
                for (size_t more = next + 1; more < m_words.size(); ++more) {
                    if (const auto& rest = list_at(more)) {
                        entries.insert(entries.end(), rest->begin(), rest->end());
                        return entries;
                    }
                    if (!comes_before_a_name(m_words[more])) break;
                }
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> m_words;
    std::vector<bool> m_quoted;
    bool m_folder_named;
    std::vector<Name> m_names;
    mutable std::vector<std::optional<std::optional<std::vector<size_t>>>> m_lists;
};

bool ends_with_word(std::string_view text, std::string_view word) {
    return text.size() > word.size() && text.ends_with(word) &&
           is_whitespace(static_cast<unsigned char>(text[text.size() - word.size() - 1]));
}

// A request that puts every file into a folder, in words the rule grammar
// reads no keyword from ("put all my files into my Documents/All folder",
// "move all files to Documents/All"): the grammar's reading of "put
// everything" into that folder. Where files are ("tidy the files in my
// taxes folder") is no such request: "in" puts files only after "put" or
// "move".
Result<ParsedRule> every_file_into(std::string_view typed, std::span<const FolderEntry> folders,
                                   const HomeFolders& library) {
    const Regex& pattern =
        VTL_STATIC_REGEX(R"((?i)^\s*(?:please\s+)?(\S+)\s+(.+?)\s+(into|in|to|inside|under|onto)\s+(.+)$)");
    const auto match = pattern.find(typed);
    if (!match) return refuse(std::string(RULE_SENTENCE_NOT_UNDERSTOOD));
    const std::string verb = to_lower(match->group_text(1));
    const std::string_view words = match->group_text(2);
    const std::string preposition = to_lower(match->group_text(3));
    const bool places = verb == "put" || verb == "move";
    const auto says_all = [](const std::string& word) {
        return word == "all" || word == "every" || word == "files" || says_every_file(word);
    };
    if (!organize_verb_pattern().is_match(verb) || (preposition == "in" && !places) ||
        !asked_for(fmt::format("{} {}", verb, words)).empty() || std::ranges::none_of(name_words(words), says_all))
        return refuse(std::string(RULE_SENTENCE_NOT_UNDERSTOOD));
    return parse_rule_sentence(fmt::format("put everything {} {}", preposition, match->group_text(4)), folders,
                               library);
}

// The rule grammar's reading of a request that puts files into a folder it
// names: the words before the folder as typed, and the folder. None for any
// other request, and for one that names no folder ("the right folders") or
// leaves no keyword once its verb and fillers are gone ("the files in my
// taxes folder" says where files are, not where they go).
std::optional<ParsedRule> destination_request(std::string_view typed, std::string_view normalized,
                                              std::span<const FolderEntry> folders, const HomeFolders& library) {
    auto parsed = parse_rule_sentence(typed, folders, library);
    if (!parsed || rule_keyword_of(parsed->keyword).size() < 2) {
        parsed = every_file_into(typed, folders, library);
        if (!parsed) return std::nullopt;
    }
    const bool names_folder = ends_with_word(normalized, "folder") || ends_with_word(normalized, "directory") ||
                              normalized.find('/') != std::string_view::npos ||
                              std::any_of(folders.begin(), folders.end(),
                                          [&](const FolderEntry& entry) { return entry.path == parsed->dest; });
    if (!names_folder) return std::nullopt;
    return std::move(*parsed);
}

// The request up to the end of the words the rule grammar read as its
// keyword, with the quote mark that closes them: the words for which files
// of a request that puts files into a folder. `normalized` and as typed
// (trimmed); the typed words are the normalized ones when lower-casing
// changed byte lengths.
std::pair<std::string, std::string> words_before_destination(std::string_view typed, std::string_view normalized,
                                                             std::string_view keyword) {
    const std::string key = to_lower(trim_whitespace(keyword));
    size_t at = key.empty() ? std::string_view::npos : normalized.find(key);
    // Where a word begins: not "ov" inside "move".
    while (at != std::string_view::npos && at > 0 && static_cast<unsigned char>(normalized[at - 1]) < 0x80 &&
           !is_whitespace(static_cast<unsigned char>(normalized[at - 1])) && normalized[at - 1] != '"' &&
           normalized[at - 1] != '\'')
        at = normalized.find(key, at + 1);
    if (at == std::string_view::npos) return {normalize_request(keyword), std::string(trim_whitespace(keyword))};
    size_t end = at + key.size();
    for (const std::string_view quote : {"”", "’", "»", "\"", "'"}) {
        if (normalized.substr(end).starts_with(quote)) {
            end += quote.size();
            break;
        }
    }
    std::string before(normalized.substr(0, end));
    std::string typed_before = before;
    if (end <= typed.size() && to_lower(typed.substr(0, end)) == before) typed_before = typed.substr(0, end);
    return {std::move(before), std::move(typed_before)};
}

// A correction's reasons: the user's choice first, then those of the offer
// that were not about the user's earlier choices.
std::vector<std::string> chosen_reasons(const std::vector<std::string>& offered) {
    std::vector<std::string> reasons{std::string(REASON_USER_CHOSE)};
    for (const std::string& reason : offered)
        if (!reason.starts_with(USER_CHOICE_REASON_PREFIX)) reasons.push_back(reason);
    return reasons;
}

struct Context {
    Settings settings;
    fs::path home;
    FolderInventory inventory;
    std::vector<Company> companies;
};

Result<AskAnswer> organize_on_request(AppState& state, const Context& context, const AskIntent& intent) {
    // The folder a request names is checked as a correction's is: inside the
    // home folder, also once links are followed.
    std::optional<fs::path> destination;
    if (intent.destination)
        destination = VTL_TRY(correction_destination(to_valid_utf8(intent.destination->native()), context.home));
    std::vector<fs::path> candidates;
    const std::vector<fs::path> watched = watched_folders(context.settings);
    // Whether the request names files by their names: then those files alone
    // are what it is about, whatever kind or sender its words also name.
    bool named = false;
    // Whether it named them outright (by extension or in quotes) and none is there.
    bool named_none = false;
    {
        auto db = state.lock_db();
        if (intent.folder) {
            append_entries(candidates, *intent.folder);
        } else if (intent.company) {
            const std::optional<Company> company = first_company_named(context.companies, *intent.company);
            if (company) candidates = VTL_TRY(company_file_candidates(*db, watched, *company));
        } else {
            for (const fs::path& folder : watched) append_entries(candidates, folder);
            if (!intent.filter.empty()) append_moved_files(candidates, VTL_TRY(load_moved_destinations(*db)));
        }
        if (!intent.subject.empty()) {
            // A file named is looked for where the request looks, and, unless
            // it names a folder to look in, in the watched folders and among
            // the files the program moved.
            std::vector<fs::path> entries = candidates;
            if (!intent.folder) {
                for (const fs::path& folder : watched) append_entries(entries, folder);
                append_moved_files(entries, VTL_TRY(load_moved_destinations(*db)));
            }
            std::sort(entries.begin(), entries.end());
            entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
            std::vector<fs::path> files = files_named(entries, intent.subject, intent.folder.has_value());
            named = !files.empty() || names_a_file(intent.subject, intent.company.has_value());
            named_none = named && files.empty();
            if (named) candidates = std::move(files);
        }
    }
    // Where the request looked: the folder it names, else the watched
    // folders and, for files it names, the files the program filed.
    const std::vector<fs::path> looked_in = intent.folder ? std::vector<fs::path>{*intent.folder} : watched;
    if (named_none)
        return with_rule_note(nothing_called(intent.asked_for, looked_in, !intent.folder, true, context.home), 0,
                              intent);
    // Files go into a folder only when the request said which, or said only
    // "everything": words that name no file, kind, company or folder ("put
    // quote in ...", "put .. in ...") move nothing else in their place.
    const bool said_which = named || !intent.filter.empty() || intent.company || intent.folder;
    if (destination && !said_which && !intent.asked_for.empty())
        return with_rule_note(nothing_called(intent.asked_for, looked_in, !intent.folder, false, context.home), 0,
                              intent);

    // What already lies in the folder the request names stays there: the
    // pass does not plan it again.
    if (destination) std::erase_if(candidates, [&](const fs::path& path) { return is_inside(*destination, path); });
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.empty()) return with_rule_note(plain_answer(ASK_NOTHING_TO_ORGANIZE), 0, intent);

    std::unordered_set<std::string> wanted;
    for (const fs::path& path : candidates) wanted.insert(to_valid_utf8(path.native()));

    // The pass takes the database lock only for its reading and writing
    // stages, so its analysis (document readers included) holds no lock.
    // The request names these files: what the program filed is planned again too.
    (void)VTL_TRY(organize_pass(state, context.settings, context.home, candidates, AutoApply::Never,
                                PassThreads::PerCore, {}, OwnFilings::PlanAgain));

    auto db = state.lock_db();
    const ProposalKind kinds[] = {ProposalKind::Organize, ProposalKind::Duplicate, ProposalKind::Cleanup};
    // The files a request names are taken whatever their kind.
    const std::vector<Proposal> kept = filter_request_proposals(VTL_TRY(load_pending_proposals(*db, kinds)), wanted,
                                                                named ? RequestFilter{} : intent.filter);
    // The offers the answer is about, as Review lists them: the organize
    // offers for the files asked for.
    std::unordered_set<std::string> about;
    for (const Proposal& proposal : kept)
        if (proposal.kind == ProposalKind::Organize) about.insert(proposal.id);
    std::vector<std::string> sure;
    if (destination) {
        // Files go where the request says, never where an offer says: those
        // offered elsewhere go into the folder itself. A request that said
        // no more than "everything" ("put all my files in ...") is about
        // every file it looked at.
        const MovesInto moves = moves_into(kept, *destination);
        const std::string dest_text = to_valid_utf8(destination->native());
        for (const Proposal& proposal : kept) {
            if (std::ranges::find(moves.redirected, proposal.id) != moves.redirected.end())
                VTL_TRY(update_proposal_plan(*db, proposal.id, dest_text, proposal.new_name,
                                             chosen_reasons(proposal.reasons), proposal.confidence));
            else if (std::ranges::find(moves.as_offered, proposal.id) == moves.as_offered.end())
                continue;
            sure.push_back(proposal.id);
        }
    } else {
        sure = sure_request_ids(kept);
    }
    uint64_t done = 0;
    if (!sure.empty()) {
        // The copies among them were compared by the pass just made.
        CopyChecks copies(engine_state(state)->verified_copies);
        auto applied = apply_proposals(*db, state.folder_cache(), context.settings, sure, SESSION_REVIEW,
                                       ASK_SESSION_LABEL, &copies);
        done = VTL_TRY(std::move(applied)).done;
    }
    // What the answer counts for Review is what Review then shows for it:
    // the offers it is about that still wait.
    uint64_t review = 0;
    const ProposalKind organize[] = {ProposalKind::Organize};
    for (const Proposal& proposal : VTL_TRY(load_pending_proposals(*db, organize)))
        if (about.contains(proposal.id)) ++review;
    emit_updated();
    // Only the watched folders were looked in: the answer says so rather
    // than that the files asked for are in place, and names them whatever
    // it did.
    if (!said_which) {
        if (done == 0 && review == 0) return with_rule_note(nothing_to_move_in(watched, context.home), done, intent);
        AskAnswer answer = organize_answer(done, review, false);
        answer.message += fmt::format(" Looked in {}.", watched_places(watched, context.home, "and"));
        return with_rule_note(std::move(answer), done, intent);
    }
    return with_rule_note(organize_answer(done, review, named || !intent.filter.empty()), done, intent);
}

Result<AskAnswer> carry_out(AppState& state, const Context& context, const AskIntent& intent,
                            const AskServices& services) {
    switch (intent.kind) {
        case AskIntentKind::Search:
            return AskAnswer{.message = fmt::format("Searching for “{}”", intent.text),
                             .view = std::string("search"),
                             .query = intent.text};
        case AskIntentKind::Company: {
            if (!services.create_company) return fail(std::string(ASK_NO_COMPANIES));
            const PassStats stats =
                VTL_TRY(services.create_company(state, context.settings, context.home, intent.text));
            emit_updated();
            const std::string moved =
                stats.auto_applied == 0
                    ? std::string()
                    : fmt::format(" Moved {} file{} into it.", stats.auto_applied, plural(stats.auto_applied));
            AskAnswer answer =
                plain_answer(fmt::format("Files about “{}” now go into its own folder.{}", intent.text, moved));
            if (stats.review > 0) answer.view = "review";
            return answer;
        }
        case AskIntentKind::Rule: {
            const ParsedRule parsed =
                VTL_TRY(parse_rule_sentence(intent.text, context.inventory.folders, home_folders_for(context.home)));
            const std::string dest = to_valid_utf8(parsed.dest.native());
            auto db = state.lock_db();
            (void)VTL_TRY(insert_rule(*db, intent.text, parsed.keyword, dest, context.home));
            emit_updated();
            return plain_answer(fmt::format("Got it — files mentioning “{}” go to {}.", parsed.keyword,
                                            tilde_text(parsed.dest, context.home)));
        }
        case AskIntentKind::Organize:
            return organize_on_request(state, context, intent);
        case AskIntentKind::Undo: {
            std::optional<std::string> session;
            {
                auto db = state.lock_db();
                session = VTL_TRY(last_undoable_session(*db));
            }
            if (!session) return plain_answer(ASK_NOTHING_TO_UNDO);
            // The history's own undo: it also keeps the undo safe on disk and
            // plans the files that came back.
            const UndoResult undone = VTL_TRY(undo_session(state, *session));
            return history_answer(fmt::format("Put {} file{} back.", undone.restored, plural(undone.restored)));
        }
        case AskIntentKind::Pause:
            // The tray's and the window's own switch: the held settings and
            // the stored row change together, and the windows are told once.
            VTL_TRY(set_paused(state, intent.pause));
            return plain_answer(intent.pause ? ASK_PAUSED : ASK_RESUMED);
        case AskIntentKind::Refused:
            return plain_answer(intent.text);
        case AskIntentKind::Never:
            return AskAnswer{.message = intent.text, .view = "preferences", .query = {}};
        case AskIntentKind::Help:
            break;
    }
    return plain_answer(ASK_HELP);
}

}  // namespace

void to_json(OrderedJson& json, const AskAnswer& answer) {
    json = OrderedJson::object();
    json["message"] = answer.message;
    json["view"] = optional_json(answer.view);
    json["query"] = optional_json(answer.query);
}

std::string normalize_request(std::string_view typed) {
    std::string text = to_lower(trim_whitespace(typed));
    while (!text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?')) text.pop_back();
    return text;
}

RequestFilter read_request_filter(std::string_view normalized) {
    RequestFilter filter;
    size_t start = std::string_view::npos;
    auto look_up = [&](size_t end) {
        if (start == std::string_view::npos) return;
        const SearchKeyword* row = find_search_keyword(normalized.substr(start, end - start));
        start = std::string_view::npos;
        if (row == nullptr) return;
        if (row->kind) {
            if (std::find(filter.kinds.begin(), filter.kinds.end(), *row->kind) == filter.kinds.end())
                filter.kinds.push_back(*row->kind);
        } else if (std::find(filter.categories.begin(), filter.categories.end(), row->category) ==
                   filter.categories.end()) {
            filter.categories.emplace_back(row->category);
        }
    };
    for (const CodePoint& c : decode_utf8(normalized)) {
        if (is_alphanumeric(c.value)) {
            if (start == std::string_view::npos) start = c.offset;
        } else {
            look_up(c.offset);
        }
    }
    look_up(normalized.size());
    return filter;
}

std::optional<fs::path> named_known_folder(std::string_view normalized, const fs::path& home,
                                           const UserDirLookup& user_dirs) {
    for (const KnownFolderWord& known : KNOWN_FOLDERS) {
        if (normalized.find(known.word) == std::string_view::npos) continue;
        if (user_dirs)
            if (std::optional<fs::path> dir = user_dirs(known.dir)) return dir;
        return home / known.name;
    }
    return std::nullopt;
}

std::optional<fs::path> named_folder(std::string_view normalized, const fs::path& home, const UserDirLookup& user_dirs,
                                     std::span<const FolderEntry> folders) {
    if (auto known = named_known_folder(normalized, home, user_dirs)) return known;
    const std::vector<std::string_view> words = split_at_whitespace(normalized);
    const auto folder_word = std::find(words.begin(), words.end(), "folder");
    if (folder_word == words.end() || folder_word == words.begin()) return std::nullopt;
    const std::string_view name = *(folder_word - 1);
    for (const FolderEntry& entry : folders)
        if (entry.name == name) return shallowest_folder_named(folders, entry)->path;
    return std::nullopt;
}

std::vector<Proposal> filter_request_proposals(std::vector<Proposal> pending,
                                               const std::unordered_set<std::string>& candidates,
                                               const RequestFilter& filter) {
    std::vector<Proposal> kept;
    for (Proposal& proposal : pending) {
        if (!candidates.contains(proposal.src)) continue;
        if (!filter.empty()) {
            const bool category = std::any_of(
                filter.categories.begin(), filter.categories.end(),
                [&](const std::string& wanted) { return equals_ignoring_ascii_case(proposal.category, wanted); });
            const bool kind =
                std::find(filter.kinds.begin(), filter.kinds.end(), proposal.file_kind) != filter.kinds.end();
            if (!category && !kind) continue;
        }
        kept.push_back(std::move(proposal));
    }
    return kept;
}

std::vector<fs::path> files_named(std::span<const fs::path> entries, std::string_view subject, bool folder_named) {
    std::vector<fs::path> named;
    for (const size_t entry : NamedEntries(entries, subject, folder_named).named()) named.push_back(entries[entry]);
    return named;
}

bool names_a_file(std::string_view subject, bool company_named) {
    // A name, a dot and an extension that begins with a letter ("quote.pdf",
    // "notes.final.txt"); no pattern ("*.pdf") and no version ("1.2").
    const Regex& file_name = VTL_STATIC_REGEX(R"(^[^*?/\\]*[^*?/\\.]\.[\p{L}][\p{L}\p{N}]{0,4}$)");
    // Only the words before where the files go or come from: "receipts from
    // shop.com" names no file.
    std::vector<std::string> words;
    bool written = false;
    for (NameWord& word : quoted_name_words(subject)) {
        if (!word.quoted && comes_after_a_name(word.text)) break;
        if (word.quoted || file_name.is_match(word.text)) return true;
        written = written || written_as_a_name(word.text);
        words.push_back(std::move(word.text));
    }
    // A word written as a file writes its name ("invoice_0423") names that
    // file, unless a kind word follows and it says which of that kind ("my
    // q3 invoices"), or the request names a company, whose name may be so
    // written ("3M").
    return written && !company_named && !reads_a_kind(words);
}

std::string asked_for(std::string_view subject) {
    const auto says_no_more = [&](std::string_view word) {
        return is_search_stop_word(word) || comes_before_a_name(word) || says_every_file(word);
    };
    const std::vector<std::string_view> words = split_at_whitespace(subject);
    size_t first = 0;
    while (first < words.size() && std::ranges::all_of(name_words(words[first]), comes_before_a_name)) ++first;
    size_t end = first;
    while (end < words.size() && !std::ranges::any_of(name_words(words[end]), comes_after_a_name)) ++end;
    if (first == end) return {};
    const char* from = words[first].data();
    std::string_view own(from, static_cast<size_t>(words[end - 1].data() + words[end - 1].size() - from));
    // The sentence's closing marks, unless they are all the words say ("..").
    if (const std::string_view closed = trim_trailing_punctuation(own); !closed.empty()) own = closed;
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view quote : {"“", "‘", "«", "\"", "'"})
            if (own.starts_with(quote)) own = trim_whitespace(own.substr(quote.size())), trimmed = true;
    }
    const std::vector<std::string> own_words = name_words(own);
    if (own_words.empty() || std::ranges::all_of(own_words, says_no_more)) return {};
    return std::string(own);
}

std::vector<std::string> sure_request_ids(std::span<const Proposal> kept) {
    std::vector<std::string> ids;
    for (const Proposal& proposal : kept)
        if (proposal.kind == ProposalKind::Organize && proposal.confidence >= ASK_SURE_CONFIDENCE)
            ids.push_back(proposal.id);
    return ids;
}

MovesInto moves_into(std::span<const Proposal> kept, const fs::path& destination) {
    MovesInto moves;
    for (const Proposal& proposal : kept) {
        if (proposal.kind != ProposalKind::Organize || proposal.confidence < ASK_SURE_CONFIDENCE) continue;
        if (is_inside(destination, fs::path(proposal.src))) continue;
        if (is_inside(destination, fs::path(proposal.dest_dir)))
            moves.as_offered.push_back(proposal.id);
        else
            moves.redirected.push_back(proposal.id);
    }
    return moves;
}

AskAnswer organize_answer(uint64_t done, uint64_t review, bool filtered) {
    const auto counted = [filtered](uint64_t count) {
        return fmt::format("{} {}{}", count, filtered ? "matching file" : "file", plural(count));
    };
    const auto need = [](uint64_t count) { return count == 1 ? "needs" : "need"; };
    if (done == 0 && review == 0)
        return plain_answer(
            fmt::format("All {} there are already in the right place.", filtered ? "matching files" : "files"));
    AskAnswer answer;
    if (done == 0)
        answer.message = fmt::format("{} {} a quick look in Review before moving.", counted(review), need(review));
    else if (review == 0)
        answer.message = fmt::format("Organized {}.", counted(done));
    else
        answer.message =
            fmt::format("Organized {}; {} {} a quick look in Review.", counted(done), review, need(review));
    if (review > 0) answer.view = "review";
    return answer;
}

AskAnswer nothing_to_move_in(std::span<const fs::path> folders, const fs::path& home) {
    return plain_answer(fmt::format("Nothing to move in {}.", watched_places(folders, home, "or")));
}

void append_moved_files(std::vector<fs::path>& paths, const std::unordered_set<std::string>& moved) {
    for (const std::string& text : moved) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(text), ec)) paths.emplace_back(text);
    }
}

std::optional<std::string> rule_example_for(std::string_view typed, std::string_view normalized,
                                            std::span<const FolderEntry> folders, const HomeFolders& library) {
    const auto parsed = destination_request(typed, normalized, folders, library);
    if (!parsed) return std::nullopt;
    const std::string_view keyword = rule_keyword_of(parsed->keyword);
    // A keyword with no letter or digit ("..") mentions nothing a rule could
    // match, and one that says no more than "everything" ("all my files")
    // is about no file's words.
    if (std::ranges::none_of(decode_utf8(keyword), [](const CodePoint& c) { return is_alphanumeric(c.value); }) ||
        asked_for(keyword).empty())
        return std::nullopt;
    // The folder as the home's own path ("Documents/Finance/Payslips"), kept
    // only when the grammar reads the sentence back to the same rule.
    if (const auto parts = parts_inside(library.home, parsed->dest); parts && !parts->empty()) {
        std::string folder;
        for (const std::string& part : *parts) folder += (folder.empty() ? "" : "/") + to_valid_utf8(part);
        const std::string example = fmt::format("Anything mentioning {} goes into {}", keyword, folder);
        const auto again = parse_rule_sentence(example, folders, library);
        if (again && again->keyword == keyword && again->dest == parsed->dest) return example;
    }
    return std::string(ASK_RULE_EXAMPLE);
}

namespace {

std::string never_answer(std::string_view typed) {
    const Regex& named = VTL_STATIC_REGEX(R"((?i)\b(?:called|named)\s+(.+)$)");
    if (const auto match = named.find(typed)) {
        std::string_view name = trim_trailing_punctuation(match->group_text(1));
        // Quotes around the name are the sentence's, not the name's.
        for (std::string_view quote : {"“", "\"", "‘", "'"})
            if (name.starts_with(quote)) name.remove_prefix(quote.size());
        name = trim_trailing_punctuation(name);
        if (!name.empty() && name.find_first_of("*?[") == std::string_view::npos)
            return fmt::format(fmt::runtime(ASK_NEVER_NAMED), name, name);
    }
    return std::string(ASK_NEVER);
}

}  // namespace

AskIntent classify_request(std::string_view typed, std::string_view normalized, const FolderInventory& inventory,
                           std::span<const Company> companies, const fs::path& home, const HomeFolders& library,
                           const UserDirLookup& user_dirs) {
    AskIntent intent;
    if (normalized.empty()) return intent;
    // "Never move anything called todo" asks for the opposite of organizing;
    // what to leave alone is kept in Preferences, where the answer points.
    if (opens_with_negation(normalized)) {
        intent.kind = AskIntentKind::Never;
        intent.text = never_answer(typed);
        return intent;
    }
    if (std::find(std::begin(UNDO_PHRASES), std::end(UNDO_PHRASES), normalized) != std::end(UNDO_PHRASES)) {
        intent.kind = AskIntentKind::Undo;
        return intent;
    }
    if (normalized.starts_with("pause") || normalized.starts_with("stop organi")) {
        intent.kind = AskIntentKind::Pause;
        intent.pause = true;
        return intent;
    }
    if (normalized.starts_with("resume") || normalized.starts_with("start organi") || normalized == "continue") {
        intent.kind = AskIntentKind::Pause;
        intent.pause = false;
        return intent;
    }

    const std::string_view trimmed = trim_whitespace(typed);
    if (const auto made = make_folder_pattern().find(normalized)) {
        const RegexCapture name = *made->group(1);
        // The name keeps the letter case it was typed in, unless lower-casing
        // changed the byte lengths before it and the offsets no longer agree.
        std::string_view typed_name = name.text;
        if (const auto tail = slice_from(trimmed, name.start); tail && to_lower(*tail).starts_with(name.text))
            typed_name = *tail;
        typed_name = trim_trailing_punctuation(typed_name);
        for (const std::string_view quote : {"“", "‘", "«", "\"", "'"})
            if (typed_name.starts_with(quote)) typed_name = trim_whitespace(typed_name.substr(quote.size()));
        intent.kind = AskIntentKind::Company;
        intent.text = std::string(typed_name);
        return intent;
    }

    const std::vector<std::string_view> words = split_at_whitespace(normalized);
    const bool opens_with_verb = !words.empty() && organize_verb_pattern().is_match(words.front());
    if (rule_arrow_pattern().is_match(normalized) && !opens_with_verb) {
        if (auto parsed = parse_rule_sentence(typed, inventory.folders, library)) {
            if (name_key(file_name_text(parsed->dest)) == name_key(parsed->keyword)) {
                intent.kind = AskIntentKind::Company;
                intent.text = parsed->keyword;
            } else {
                intent.kind = AskIntentKind::Rule;
                intent.text = std::string(trimmed);
            }
            return intent;
        }
    }

    for (const Regex* pattern : {&where_did_pattern(), &find_pattern()}) {
        if (const auto found = pattern->find(normalized)) {
            intent.kind = AskIntentKind::Search;
            intent.text = std::string(trim_whitespace(found->group_text(1)));
            return intent;
        }
    }

    if (organize_verb_pattern().is_match(normalized)) {
        intent.kind = AskIntentKind::Organize;
        // "Move receipts from my Desktop to Documents/Receipts": which files
        // and from where are read before the folder they go into.
        std::optional<ParsedRule> destination = destination_request(typed, normalized, inventory.folders, library);
        auto [before, typed_before] = destination ? words_before_destination(trimmed, normalized, destination->keyword)
                                                  : std::pair{std::string(normalized), std::string(trimmed)};
        if (destination) intent.destination = std::move(destination->dest);
        intent.subject = before;
        intent.asked_for = asked_for(typed_before);
        intent.filter = read_request_filter(before);
        intent.folder = named_folder(before, home, user_dirs, inventory.folders);
        intent.rule_example = rule_example_for(typed, normalized, inventory.folders, library);
        const std::string request_words = tokenize_name(before);
        for (const Company& company : companies) {
            if (count_phrase_matches(request_words, company.key) > 0) {
                intent.company = company.name;
                break;
            }
        }
    }
    return intent;
}

Result<AskAnswer> ask(AppState& state, std::string_view text, const AskServices& services) {
    Context context{.settings = current_settings(state), .home = home_dir(), .inventory = {}, .companies = {}};
    // The walk runs before the database is locked.
    context.inventory =
        load_folder_inventory(state.folder_cache(), context.home, expand_home(context.settings.archive_dir.native()));
    AskIntent intent;
    {
        auto db = state.lock_db();
        context.companies = VTL_TRY(load_companies(*db, context.inventory.work_folders));
        intent = classify_request(text, normalize_request(text), context.inventory, context.companies, context.home,
                                  home_folders_for(context.home), user_dir);
    }
    return carry_out(state, context, intent, services);
}

void register_ask_commands(CommandTable& table) {
    register_ask_commands(table, {.create_company = [](AppState& state, const Settings& settings,
                                                       const std::filesystem::path& home, std::string_view name) {
                              return create_company(state, settings, home, name, std::nullopt);
                          }});
}

void register_ask_commands(CommandTable& table, AskServices services) {
    auto shared = std::make_shared<const AskServices>(std::move(services));
    table.add("ask", CommandKind::Async,
              [shared](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string text = VTL_TRY(args.text("text"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(ask(state, text, *shared)));
              });
}

}  // namespace vantoli
