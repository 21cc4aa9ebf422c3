/*
 * Turns a typed sentence into a keyword and a destination, and stores rules whose destination
 * passes the checks. parse_rule_sentence turns away negated sentences, matches one regular
 * expression, and then resolves the destination as a written path, a known folder or a place
 * derived from the home's folders, in that order. Parsing does not judge where the destination
 * lies. insert_rule does so through rule_destination_problem before it writes, so a sentence that
 * parsed can still be refused there.
 */
#include "learn/rule_sentence.h"

#include "base/paths.h"
#include "base/refusal.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/time.h"
#include "core/skip_rules.h"
#include "platform/own_data_folder.h"
#include "understand/pref_keys.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Counted in bytes, so a single letter such as "é", two bytes in UTF-8, is long enough.
constexpr size_t MIN_KEYWORD_BYTES = 2;
constexpr std::string_view TRAILING_FILES = " files";

// Extended mode: the line breaks and indentation carry no meaning. Neither
// group may hold a double quote or an apostrophe, so "Bob's invoices" is no
// rule sentence.
const Regex& rule_sentence_pattern() {
    // Both groups are lazy, so each ends as early as the rest of the pattern allows. "Put invoices
    // into the Finance folder." gives kw "invoices" and dest "Finance"; the article, the word
    // "folder" and the full stop stay outside the groups.
    return VTL_STATIC_REGEX(
        "(?ix)^\\s*\n"
        "        (?:put\\s+|move\\s+|send\\s+)?\n"
        "        (?:anything|everything|all\\s+files|all|files|stuff)?\\s*\n"
        "        (?:that\\s+(?:is|are)\\s+)?\n"
        "        "
        "(?:related\\s+to|relating\\s+to|about|with|containing|mentioning|named|called|from|for|matching)?\\s*\n"
        "        [\"“']?(?P<kw>[^\"”']+?)[\"”']?\\s+\n"
        "        (?:files?\\s+)?\n"
        "        (?:(?:should|must|always)\\s+)?\n"
        "        (?:(?:goes|go|move|moves|belongs?|lives?|lands?)\\s+)?\n"
        "        (?:->|=>|into|inside|in|to|under|within)\\s+\n"
        "        (?:my\\s+|the\\s+)?\n"
        "        [\"“']?(?P<dest>[^\"”']+?)[\"”']?\n"
        "        (?:\\s+folder|\\s+directory)?\\s*\\.?\\s*$");
}

// Needed for quoted keywords, where the pattern cannot split off the word itself: "invoice files"
// in quotes arrives whole and becomes "invoice". The suffix begins with a space, so a keyword that
// is just "files" is kept.
std::string keyword_of(std::string_view group) {
    std::string_view keyword = trim_whitespace(group);
    while (keyword.ends_with(TRAILING_FILES)) keyword.remove_suffix(TRAILING_FILES.size());
    return std::string(trim_whitespace(keyword));
}

bool is_written_as_path(std::string_view dest) {
    // The last test takes text with a drive letter, such as C:\Bills, as a path, so it is not
    // looked up among the folders.
    return dest.starts_with('~') || dest.starts_with('/') || dest.find(":\\") != std::string_view::npos;
}

std::string lower_path_text(const fs::path& path) { return to_lower(to_valid_utf8(path.native())); }

// A destination no existing folder matched. Typed from one of the home's own
// folders ("Documents/Finance/Utilities") it goes there, not into a second
// Documents inside the first; anything else goes under Documents as typed.
fs::path unknown_folder(std::string_view dest, const HomeFolders& home) {
    // No leading slash can occur here, since parse_rule_sentence has already returned for written
    // paths. Without a slash the whole text is the first part and rest is empty, so "Pictures"
    // gives that library folder itself.
    const size_t slash = dest.find('/');
    const std::string_view rest = slash == std::string_view::npos ? std::string_view{} : dest.substr(slash + 1);
    if (const auto library = library_folder_named(home, dest.substr(0, slash)))
        return rest.empty() ? *library : *library / fs::path(std::string(rest));
    return home.documents / fs::path(std::string(dest));
}

}  // namespace

bool opens_with_negation(std::string_view sentence) {
    const std::string lower = to_lower(trim_whitespace(sentence));
    // The words returned below are views into lower, which therefore has to live until the last
    // comparison.
    std::string_view rest = lower;
    auto next_word = [&rest] {
        rest = trim_whitespace(rest);
        const size_t end = rest.find_first_of(" \t\r\n,;:!");
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        return word;
    };
    const std::string_view first = next_word();
    if (first == "never" || first == "don't" || first == "don’t" || first == "dont") return true;
    // The second word is read only after "do". A sentence of just "do" yields an empty second word
    // and is no negation.
    return first == "do" && next_word() == "not";
}

bool rule_folder_matches(const FolderEntry& entry, std::string_view last, std::string_view lower) {
    // The name test keeps "bills" from matching a folder called old-bills, which the suffix test
    // alone would accept. The suffix test brings in the parents: "finance/bills" matches
    // Finance/Bills but not a Bills elsewhere. Both arguments are expected in lower case.
    return entry.name == last && lower_path_text(entry.path).ends_with(lower);
}

Result<ParsedRule> parse_rule_sentence(std::string_view sentence, std::span<const FolderEntry> folders,
                                       const HomeFolders& home) {
    const std::string_view trimmed = trim_whitespace(sentence);
    // Has to come before the match, because the pattern would accept "never move invoices to
    // Finance" with "never move invoices" as its keyword.
    if (opens_with_negation(trimmed)) return refuse(std::string(RULE_SENTENCE_NOT_UNDERSTOOD));
    const auto match = rule_sentence_pattern().find(trimmed);
    if (!match) return refuse(std::string(RULE_SENTENCE_NOT_UNDERSTOOD));

    ParsedRule rule{.keyword = keyword_of(match->group_text("kw")), .dest = {}};
    if (rule.keyword.size() < MIN_KEYWORD_BYTES) return refuse(std::string(RULE_KEYWORD_TOO_SHORT));

    const std::string_view dest = trim_whitespace(match->group_text("dest"));
    if (is_written_as_path(dest)) {
        rule.dest = expand_home(dest);
        return rule;
    }

    const std::string lower = to_lower(dest);
    const size_t slash = lower.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    const FolderEntry* best = nullptr;
    for (const FolderEntry& entry : folders) {
        if (!rule_folder_matches(entry, last, lower)) continue;
        // The folder nearest the top wins, and the strict comparison keeps the earlier entry on a
        // tie: of depths 2, 1 and 1 the second entry is chosen.
        if (!best || entry.depth < best->depth) best = &entry;
    }
    rule.dest = best ? best->path : unknown_folder(dest, home);
    return rule;
}

std::optional<std::string> rule_destination_problem(const fs::path& dest, const fs::path& home) {
    // Looks at the path as written, so a parent step is refused even when the path would end
    // inside the home folder.
    for (const fs::path& part : dest)
        if (part == "..") return std::string(RULE_DEST_PARENT_STEP);
    // A relative path would be read against wherever the program runs.
    if (!dest.is_absolute() || !is_inside(home, dest)) return std::string(RULE_DEST_OUTSIDE_HOME);
    std::error_code ec_dest, ec_home;
    // Resolves links, so a folder that is inside the home as written but leads out of it is
    // refused. The weak form also accepts a destination whose last parts do not exist yet.
    const fs::path real_dest = fs::weakly_canonical(dest, ec_dest);
    const fs::path real_home = fs::weakly_canonical(home, ec_home);
    if (!ec_dest && !ec_home && !is_inside(real_home, real_dest)) return std::string(RULE_DEST_OUTSIDE_HOME);
    return data_folder_refusal(dest, home);
}

Result<Rule> insert_rule(Database& db, std::string_view text, std::string_view keyword, std::string_view dest,
                         const fs::path& home) {
    // Checked here as well as wherever the destination came from, so this function stores no row
    // for a refused one.
    if (auto problem = rule_destination_problem(fs::path(dest), home)) return refuse(std::move(*problem));
    Rule rule{.id = 0,
              .text = std::string(text),
              .keyword = std::string(keyword),
              .dest = std::string(dest),
              .created_at = unix_now()};
    VTL_TRY(db.execute("INSERT INTO rules (text, keyword, dest, created_at) VALUES (?1, ?2, ?3, ?4)", rule.text,
                       rule.keyword, rule.dest, rule.created_at));
    // The id stays 0 until the row exists. SQLite keeps the last row id per connection, so it must
    // be read before another insert on this one.
    rule.id = db.last_insert_rowid();
    return rule;
}

}  // namespace vantoli
