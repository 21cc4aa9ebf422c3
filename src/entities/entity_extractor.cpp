/*
 * Turns the names read from single files into a ranked list of suggested organisations and people.
 * Files come from the database in id order or are put in and taken out by id, and scan_document
 * reads the mentions of each. Per name key the extraction keeps an ascending list of file ids plus
 * a name, kind and counters that equal what one pass over those files in id order would give.
 * Asking for suggestions builds a temporary table from that state, folds variants of a name
 * together in a fixed order of passes, then filters, sorts and cuts the result. That table points
 * into the kept keys, so they must not change while it is in use.
 */
#include "entities/entity_extractor.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "base/text.h"
#include "core/categories.h"
#include "entities/addressees.h"
#include "entities/company_aliases.h"
#include "platform/user_dirs.h"
#include "understand/name_tokens.h"
#include "understand/plan_names.h"
#include "understand/text_signals.h"
#include "understand/vendors.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Counted in bytes of the name key, as are the three limits after it. In both folds of
// organisations no key shorter than this takes part, so a four-letter beginning can't pull
// unrelated names together.
constexpr size_t MIN_FOLD_TARGET = 5;
constexpr size_t MIN_CONTAINED_KNOWN_KEY = 5;
constexpr size_t MIN_VENDOR_PREFIX = 3;
constexpr size_t MIN_OWN_WORD_KEY = 3;
constexpr size_t MAX_EXAMPLES = 3;
// Both limits must be met before a person is dropped: the count protects small collections, where
// two or three files are already a large share.
constexpr uint64_t EVERYWHERE_MIN_FILES = 10;
constexpr uint64_t EVERYWHERE_PERCENT = 40;
constexpr uint64_t AUTO_SPREAD_FILES = 8;
constexpr size_t AUTO_SPREAD_GROUPS = 2;

// Written as name keys already, since known_vendor_keys inserts them as they stand; an entry with
// a capital or a space would match nothing.
constexpr std::array STOCK_PHOTO_SITES = {"unsplash",   "pexels",     "pixabay",  "shutterstock", "freepik",
                                          "istock",     "adobestock", "vecteezy", "pngtree",      "depositphotos",
                                          "dreamstime", "rawpixel",   "envato"};

// Tells a written form such as "Velatech" from "VELATECH" or "velatech". Digits and letters
// without case count for neither side, so a word made only of them gives false.
bool has_mixed_case(std::string_view word) {
    bool lower = false, upper = false;
    for (size_t offset = 0; offset < word.size();) {
        const CodePoint c = decode_utf8_at(word, offset);
        // The step comes before the validity test, so that a broken sequence is passed over and
        // not decoded again and again.
        offset += c.length;
        if (!c.valid) continue;
        lower = lower || u_isULowercase(static_cast<UChar32>(c.value));
        upper = upper || u_isUUppercase(static_cast<UChar32>(c.value));
    }
    return lower && upper;
}

// A candidate as the folds see it: what record_mention made of its key's
// mentions, and the keys folded into it, its own first. Its files are the
// union of theirs.
struct Folded {
    std::string name;
    EntityKind kind = EntityKind::None;
    bool prominent = false;
    bool name_from_text = false;
    std::vector<std::string> aliases;
    // Borrowed from the extraction's key list and valid only while that list is unchanged. A key
    // sits in one candidate at a time, but two parts may share files.
    std::vector<const EntityExtraction::Key*> parts;
};
using FoldTable = std::unordered_map<std::string, Folded>;

// Moves over the parts only. Prominence, kind and aliases are left to the caller, because the
// folds treat them differently.
void unite(Folded& into, Folded&& from) { into.parts.insert(into.parts.end(), from.parts.begin(), from.parts.end()); }

// The ids of the candidate's files, ascending, each once.
std::vector<int64_t> folded_files(const Folded& candidate) {
    // A single part's list is already ascending and without repeats, as take_in and remove_file
    // keep it, so only several parts need the merge below.
    if (candidate.parts.size() == 1) return candidate.parts.front()->files;
    std::vector<int64_t> ids;
    for (const EntityExtraction::Key* part : candidate.parts)
        ids.insert(ids.end(), part->files.begin(), part->files.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Counts a file once however many of the parts it mentions: parts with files {1, 4} and {4, 9}
// give 3, not 4.
uint64_t file_count(const Folded& candidate) {
    if (candidate.parts.size() == 1) return candidate.parts.front()->files.size();
    return folded_files(candidate).size();
}

size_t group_count(const Folded& candidate) {
    // One slot per entry of FILE_GROUPS, in the same order as the counters of a key; a new group
    // needs a change here too.
    std::array<bool, 6> seen = {};
    for (const EntityExtraction::Key* part : candidate.parts)
        for (size_t group = 0; group < seen.size(); ++group) seen[group] = seen[group] || part->groups[group] > 0;
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), true));
}

// Whether `shorter` names the first words of the candidate's display name:
// "Mossgiel" those of "Mossgiel Energy", "Quillon" those of "Quillon & Tallow".
bool begins_name(const std::string& shorter, const Folded& candidate) {
    // Whole words are added until the key is as long as the shorter one. For "mossgiel" the first
    // word of "Mossgiel Energy" gives an equal key; for "moss" it already overshoots to
    // "mossgiel", so a beginning inside a word doesn't count.
    std::string key;
    for (std::string_view word : whitespace_words(candidate.name)) {
        if (key.size() >= shorter.size()) break;
        key += name_key(word);
    }
    return key == shorter;
}

// A shorter name folds into the one longer name a document writes whole that
// it begins, word by word ("Mossgiel" into "Mossgiel Energy"): the whole name
// is the name, and the shorter form, from a file's name or elsewhere, one of
// its aliases. A shorter name that begins the names of different firms
// ("Northgate" of "Northgate Dental Clinic" and "Northgate Motors") stays as
// it is. Shortest first, so that chains fold step by step; people neither
// fold nor take folds here.
void fold_into_whole_names(FoldTable& table) {
    // In byte order the keys that begin with a key follow it.
    std::vector<std::string> in_order;
    in_order.reserve(table.size());
    for (const auto& [key, candidate] : table) in_order.push_back(key);
    std::sort(in_order.begin(), in_order.end());
    std::vector<std::string> keys = in_order;
    // Stable, so keys of equal length stay in byte order and the outcome doesn't depend on the
    // order of the hash table.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (const std::string& key : keys) {
        auto found = table.find(key);
        if (found == table.end() || key.size() < MIN_FOLD_TARGET) continue;
        // A school, bank or other specific kind keeps its own entry, even when a longer name
        // begins with it.
        if (found->second.kind != EntityKind::Company && found->second.kind != EntityKind::None) continue;
        std::vector<const std::string*> longer;
        // Starting past the key leaves the key itself out, and the walk can stop at the first one
        // without the prefix because such keys lie side by side. The prefix alone would also
        // accept half a word, which begins_name then rules out.
        for (auto at = std::upper_bound(in_order.begin(), in_order.end(), key);
             at != in_order.end() && at->starts_with(key); ++at) {
            auto other = table.find(*at);
            if (other != table.end() && other->second.kind != EntityKind::Person && other->second.name_from_text &&
                begins_name(key, other->second))
                longer.push_back(&other->first);
        }
        // The nearest of them: those no other of them begins.
        std::vector<const std::string*> nearest;
        // With "Mossgiel Energy" and "Mossgiel Energy Retail" both found for "Mossgiel", the
        // second is dropped here because the first begins it. One target is left, and "Mossgiel
        // Energy" goes on into the longest name at its own turn, taking "Mossgiel" along as an
        // alias.
        for (const std::string* other : longer) {
            const bool after_another = std::any_of(longer.begin(), longer.end(), [&](const std::string* between) {
                return between->size() < other->size() && begins_name(*between, table.at(*other));
            });
            if (!after_another) nearest.push_back(other);
        }
        // None means there is no whole name to join; two or more means different names share the
        // beginning, and choosing one would credit it with the others' files.
        if (nearest.size() != 1) continue;
        Folded folded = std::move(found->second);
        // Erasing from an unordered_map leaves its other elements in place, so the pointers in
        // `nearest` still hold for the lookup that follows.
        table.erase(found);
        Folded& target = table.at(*nearest.front());
        target.prominent = target.prominent || folded.prominent;
        // Only a gap is filled: a kind the longer name already has wins over that of the short
        // form.
        if (target.kind == EntityKind::None) target.kind = folded.kind;
        // The direct short form goes in before the ones it had gathered. The order counts, since
        // to_suggestion stops taking aliases at MAX_ALIASES.
        target.aliases.push_back(std::move(folded.name));
        for (std::string& alias : folded.aliases) target.aliases.push_back(std::move(alias));
        unite(target, std::move(folded));
    }
}

// The longest key that begins `key` (5 characters or more, shorter than it)
// and names a candidate other than a person. Only a beginning: "Velatech" is
// the name "velatechnologies" begins with, but "Dalmoro Telecom" is not a
// "Telecom" it merely ends with.
const std::string* fold_target(const FoldTable& table, const std::string& key) {
    // Tries the longest beginning first, so the nearest shorter name wins. The key must not be
    // empty, or the subtraction would wrap; the caller passes only keys longer than
    // MIN_FOLD_TARGET.
    for (size_t length = key.size() - 1; length >= MIN_FOLD_TARGET; --length) {
        auto found = table.find(key.substr(0, length));
        if (found != table.end() && found->second.kind != EntityKind::Person) return &found->first;
    }
    return nullptr;
}

// The forms met only in file names fold into the shorter names they begin
// with ("velatechnologies_1.pdf" into "Velatech"), longest first, so chains
// fold step by step. A name a document writes whole never folds into a
// shorter one.
void fold_into_name_beginnings(FoldTable& table) {
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& [key, candidate] : table) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        // Longest first, then byte order, so equal lengths don't fall back on the order of the
        // hash table.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const std::string& key : keys) {
        auto found = table.find(key);
        if (found == table.end() || found->second.name_from_text) continue;
        if (found->second.kind != EntityKind::Company && found->second.kind != EntityKind::None) continue;
        // A target needs at least five characters and must be shorter than the key, so six is the
        // least that can fold.
        if (key.size() <= MIN_FOLD_TARGET) continue;
        const std::string* target_key = fold_target(table, key);
        if (!target_key) continue;
        Folded folded = std::move(found->second);
        table.erase(found);
        Folded& target = table.at(*target_key);
        target.prominent = target.prominent || folded.prominent;
        if (target.kind == EntityKind::None) target.kind = folded.kind;
        for (std::string_view word : whitespace_words(folded.name)) {
            if (name_key(word) != *target_key) continue;
            // Two names from file names may differ only in case. If the target is kept as
            // "VELATECH" and the folded form has the word "Velatech", the latter becomes the
            // display name. A spelling read from a document's text is left alone.
            if (!target.name_from_text && has_mixed_case(word)) target.name = std::string(word);
            break;
        }
        // Must stay after the loop above, whose words are views into this string.
        target.aliases.push_back(std::move(folded.name));
        for (std::string& alias : folded.aliases) target.aliases.push_back(std::move(alias));
        unite(target, std::move(folded));
    }
}

// `count` may be at most the number of words. The words "Ravi", "Kumar", "Sharma" with a count of
// 2 give "Ravi Kumar".
std::string joined_prefix(const std::vector<std::string_view>& words, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

// "Ravi Kumar Sharma" folds into "Ravi Kumar" when both are people.
void fold_longer_people(FoldTable& table) {
    // Keys and names are copied, because entries are erased from the table during the loop and the
    // words looked at are views into the name.
    std::vector<std::pair<std::string, std::string>> people;
    for (const auto& [key, candidate] : table) {
        if (candidate.kind == EntityKind::Person) people.emplace_back(key, candidate.name);
    }
    for (const auto& [key, name] : people) {
        auto found = table.find(key);
        if (found == table.end()) continue;
        const std::vector<std::string_view> words = whitespace_words(name);
        // The target must have two words or more, so a name of two has nothing shorter to fold
        // into here.
        if (words.size() < 3) continue;
        // The longest beginning is tried first: a name of four words looks for its first three,
        // then its first two. The order of the people doesn't matter, since a three-word form that
        // has already folded leaves its two-word form to be found.
        for (size_t count = words.size() - 1; count >= 2; --count) {
            auto target = table.find(name_key(joined_prefix(words, count)));
            // The last test covers a name whose final word adds nothing to its key: the beginning
            // then finds the entry itself, which must not be united with itself and erased.
            if (target == table.end() || target->second.kind != EntityKind::Person || target == found) continue;
            target->second.prominent = target->second.prominent || found->second.prominent;
            unite(target->second, std::move(found->second));
            table.erase(found);
            break;
        }
    }
}

// "Ravi" folds into "Ravi Kumar" when that is the only person with the word.
void fold_one_word_people(FoldTable& table) {
    // Word key to the keys of the people with more than one word whose names contain it.
    std::unordered_map<std::string, std::vector<std::string>> by_word;
    std::vector<std::string> single;
    for (const auto& [key, candidate] : table) {
        if (candidate.kind != EntityKind::Person) continue;
        const std::vector<std::string_view> words = whitespace_words(candidate.name);
        if (words.size() <= 1) {
            single.push_back(key);
            continue;
        }
        for (std::string_view word : words) {
            std::vector<std::string>& holders = by_word[name_key(word)];
            // A person whose name repeats a word is listed once for it, or the repeat would look
            // like a second person.
            if (std::find(holders.begin(), holders.end(), key) == holders.end()) holders.push_back(key);
        }
    }
    for (const std::string& key : single) {
        auto holders = by_word.find(key);
        // With both "Ravi Kumar" and "Ravi Mehta" present, "ravi" has two holders and the lone
        // "Ravi" stays a candidate of its own.
        if (holders == by_word.end() || holders->second.size() != 1) continue;
        auto found = table.find(key);
        // Only the files pass to the full name. The holder has several words, so it isn't among
        // those erased in this loop and the lookup finds it.
        unite(table.at(holders->second.front()), std::move(found->second));
        table.erase(found);
    }
}

// Someone named on a large share of the files says little about any of them. Compared in whole
// numbers: 10 files of 25 texts give 1000 against 1000 and the person is dropped; 10 of 26 give
// 1000 against 1040 and the person stays.
void drop_people_everywhere(FoldTable& table, uint64_t texts) {
    std::erase_if(table, [&](const auto& entry) {
        const Folded& candidate = entry.second;
        const uint64_t files = file_count(candidate);
        return candidate.kind == EntityKind::Person && files >= EVERYWHERE_MIN_FILES &&
               files * 100 >= texts * EVERYWHERE_PERCENT;
    });
}

// `text` with "{}" standing for the count and its noun ("3 files", "1 file").
std::string fill_count(std::string_view text, uint64_t count, std::string_view noun) {
    std::string out(text);
    // Only the first "{}" is filled; a text without one comes back unchanged.
    const size_t at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, count_noun(count, noun));
    return out;
}

// Nothing is returned for a candidate that is too rare, already known, dismissed, a vendor or the
// user. `own_names` must be sorted, as names_the_user expects.
std::optional<EntitySuggestion> to_suggestion(const std::string& key, const Folded& candidate,
                                              const std::set<std::string>& known,
                                              const std::set<std::string>& dismissed,
                                              const std::set<std::string>& vendor_keys,
                                              std::span<const std::string> own_names,
                                              const std::unordered_map<int64_t, EntityExtraction::File>& scanned) {
    const bool person = candidate.kind == EntityKind::Person;
    const bool full_name = whitespace_words(candidate.name).size() > 1;
    const uint64_t files = file_count(candidate);
    // The whole condition before the question mark chooses between 2 and 3. "Ravi Kumar" needs two
    // files; a lone "Ravi" that was never prominent needs three, as does an organisation that was
    // never prominent.
    const uint64_t min_files = candidate.prominent || (person && full_name) ? 2 : 3;
    if (files < min_files) return std::nullopt;
    if (known.contains(key) || dismissed.contains(key)) return std::nullopt;
    for (const std::string& vendor : vendor_keys) {
        // A beginning is enough, so a vendor's key also hides longer names built on it. Vendor
        // keys under three characters are passed over, as they would hide too much.
        if (vendor.size() >= MIN_VENDOR_PREFIX && key.starts_with(vendor)) return std::nullopt;
    }
    for (std::string_view word : whitespace_words(candidate.name)) {
        // A whole word that is a known key counts at any length, while the search inside the
        // joined name below asks for five characters, because a short key turns up in unrelated
        // words by chance.
        if (known.contains(name_key(word))) return std::nullopt;
    }
    const std::string whole = name_key(candidate.name);
    for (const std::string& known_key : known) {
        if (known_key.size() >= MIN_CONTAINED_KNOWN_KEY && whole.find(known_key) != std::string::npos) {
            return std::nullopt;
        }
    }
    if (names_the_user(candidate.name, own_names)) return std::nullopt;

    EntitySuggestion suggestion;
    // Views into the kept files, copied into strings once the examples are chosen.
    std::vector<std::string_view> names;
    for (const int64_t id : folded_files(candidate)) names.push_back(scanned.at(id).name);
    const size_t shown = std::min(names.size(), MAX_EXAMPLES);
    // The examples are the first three names in byte order, not those of the lowest ids, and only
    // that many are put in order.
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown), names.end());
    std::vector<std::string> examples(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown));

    if (!person && candidate.prominent) {
        suggestion.auto_add = files >= 2;
        suggestion.evidence = "its registered name appears in your documents";
    } else if (!person) {
        // Without a prominent mention, number alone isn't enough: twelve files that are all in the
        // document group are suggested but not added automatically; eight spread over documents
        // and images are.
        suggestion.auto_add = files >= AUTO_SPREAD_FILES && group_count(candidate) >= AUTO_SPREAD_GROUPS;
        suggestion.evidence = fill_count("it appears in {} of different kinds", files, "file");
    } else if (candidate.prominent) {
        suggestion.auto_add = files >= 2;
        suggestion.evidence = fill_count("they're named as the person in {}", files, "document");
    } else {
        // A single first name can reach this point with three files, but it is left for the user
        // to decide.
        suggestion.auto_add = files >= 2 && full_name;
        suggestion.evidence = fill_count("their name is on {}", files, "personal document");
    }
    suggestion.name = candidate.name;
    for (const std::string& alias : candidate.aliases) {
        // The refusal comes before the limit on aliases, so a dismissed or known short form counts
        // even when it would not have been kept.
        const std::string alias_key = name_key(alias);
        // A short form the user dismissed, or keeps as a company, keeps the name away.
        if (dismissed.contains(alias_key) || known.contains(alias_key)) return std::nullopt;
        const bool repeated = std::any_of(suggestion.aliases.begin(), suggestion.aliases.end(),
                                          [&](const std::string& kept) { return name_key(kept) == alias_key; });
        // Only what adding the company would keep: a short form that names a
        // kind of document ("Invoice" of "Invoice Ninja") stays a word.
        const bool acceptable = suggestion.aliases.size() < MAX_ALIASES && !alias_refusal(alias, key);
        // Compared by key and not by spelling: "Velatech" and "VELATECH" would be the same alias,
        // and one with the candidate's own key adds nothing.
        if (alias_key != key && !repeated && acceptable) suggestion.aliases.push_back(alias);
    }
    suggestion.files = files;
    suggestion.examples = std::move(examples);
    // None is allowed only inside a candidate table, so it must not leave with a suggestion.
    suggestion.kind = candidate.kind == EntityKind::None ? EntityKind::Company : candidate.kind;
    return suggestion;
}

Result<std::optional<std::string>> stored_text_column(const Statement& row, int index) {
    // A null column means the file has no stored text, which is not an error and not the same as
    // an empty text: take_in counts an empty one among the texts.
    if (row.is_null(index)) return std::nullopt;
    std::string text = VTL_TRY(row.checked_text(index));
    // Checked here, at the point of reading, so that bad bytes end the load with an error and
    // don't reach the scan.
    if (!is_valid_utf8(text)) return fail("a stored document text is not valid UTF-8");
    return text;
}

// One row of "SELECT id, path, text, category IN (statement, payslip)".
Result<FileText> file_text_row(const Statement& row) {
    FileText file;
    // Columns are read by position, so both queries below must select the same four in the same
    // order.
    file.id = row.int64(0);
    file.path = VTL_TRY(row.checked_text(1));
    file.text = VTL_TRY(stored_text_column(row, 2));
    file.payment_list = row.int64(3) != 0;
    return file;
}

}  // namespace

OrderedJson entity_suggestion_json(const EntitySuggestion& suggestion) {
    // The field names are what readers of the JSON rely on; auto_add goes out as "auto".
    OrderedJson json = OrderedJson::object();
    json["name"] = suggestion.name;
    json["files"] = suggestion.files;
    json["examples"] = suggestion.examples;
    json["kind"] = std::string(entity_kind_key(suggestion.kind));
    json["auto"] = suggestion.auto_add;
    json["evidence"] = suggestion.evidence;
    json["existing"] = optional_json(suggestion.existing);
    json["aliases"] = suggestion.aliases;
    return json;
}

Result<std::vector<FileText>> next_file_texts(Database& db, FileTextCursor& cursor, size_t limit) {
    // Each page starts after the last id seen, not at a row offset, so rows added or removed
    // between two calls don't make a page repeat or skip others. An empty result means the end.
    auto rows = VTL_TRY(
        db.query("SELECT id, path, text, category IN (?3, ?4) FROM files WHERE kind != 'folder' AND id > ?1 ORDER BY "
                 "id LIMIT ?2",
                 cursor.after_id, static_cast<int64_t>(limit), category_label(Category::Statement, FileKind::Pdf),
                 category_label(Category::Payslip, FileKind::Pdf)));
    std::vector<FileText> files;
    while (VTL_TRY(rows.step())) {
        // Moved on before the row is read: after a row that fails, a further call with the same
        // cursor starts behind it.
        cursor.after_id = rows.int64(0);
        files.push_back(VTL_TRY(file_text_row(rows)));
    }
    return files;
}

Result<std::vector<FileText>> file_texts_of(Database& db, std::span<const int64_t> ids) {
    // The ids travel as one JSON array, for example "[3,7]", so the statement has the same three
    // parameters for any number of them. No ids give "[]" and no rows. A repeated id gives its row
    // once, and rows come back by id, not in the order asked for.
    std::string list = "[";
    for (const int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
    list += "]";
    auto rows = VTL_TRY(db.query(
        "SELECT id, path, text, category IN (?2, ?3) FROM files WHERE kind != 'folder' AND id IN (SELECT "
        "value FROM json_each(?1)) ORDER BY id",
        list, category_label(Category::Statement, FileKind::Pdf), category_label(Category::Payslip, FileKind::Pdf)));
    std::vector<FileText> files;
    while (VTL_TRY(rows.step())) files.push_back(VTL_TRY(file_text_row(rows)));
    return files;
}

Result<std::vector<FileText>> load_file_texts(Database& db) {
    std::vector<FileText> files;
    FileTextCursor cursor;
    while (true) {
        std::vector<FileText> chunk = VTL_TRY(next_file_texts(db, cursor, FILE_TEXT_CHUNK));
        // The end is an empty chunk, not a short one, so one more query runs after the last rows.
        // An error in any chunk gives up the whole load.
        if (chunk.empty()) return files;
        std::move(chunk.begin(), chunk.end(), std::back_inserter(files));
    }
}

std::set<std::string> known_vendor_keys() {
    std::set<std::string> keys;
    // Turned into name keys, because to_suggestion compares them with the keys of candidates.
    for (const KnownVendor& vendor : known_vendors()) keys.insert(name_key(vendor.keyword));
    keys.insert(STOCK_PHOTO_SITES.begin(), STOCK_PHOTO_SITES.end());
    return keys;
}

std::vector<std::string> own_names_from(const AccountNames& account, const fs::path& home) {
    std::vector<std::string> names;
    // An empty login means that the account gave nothing usable, and its full name is then passed
    // over too; the home folder's name still counts.
    if (!account.login.empty()) {
        names.push_back(account.full_name);
        names.push_back(account.login);
    }
    // A path that ends in a slash has an empty last part: for "/home/tomas/" the parent is
    // "/home/tomas", whose last part is "tomas".
    const fs::path folder = home.filename().empty() ? home.parent_path().filename() : home.filename();
    names.push_back(to_valid_utf8(folder.native()));

    std::vector<std::string> keys;
    for (const std::string& name : names) add_own_name_keys(name, keys);
    // The lookups in the own names need them sorted, and add_own_name_keys appends in no order and
    // with repeats.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void add_own_name_keys(std::string_view name, std::vector<std::string>& keys) {
    if (name.empty()) return;
    // The whole name goes in at any length, its words only from three characters: "Tomas de
    // Ellery" adds the joined key, "tomas" and "ellery", but not "de", which would match far too
    // much.
    keys.push_back(name_key(name));
    for (std::string_view word : whitespace_words(name)) {
        std::string key = name_key(word);
        if (key.size() >= MIN_OWN_WORD_KEY) keys.push_back(std::move(key));
        // "Vasquez-Holm" is also written "Vasquez" alone.
        const std::string tokens = tokenize_name(word);
        // The parts are views into `tokens`, which therefore has to be a variable that outlives
        // them.
        const std::vector<std::string_view> parts = split_words(tokens);
        if (parts.size() < 2) continue;
        for (std::string_view part : parts)
            if (part.size() >= MIN_OWN_WORD_KEY) keys.emplace_back(part);
    }
}

std::vector<std::string> user_own_names() {
    // Worked out at the first call and kept while the program runs, so a later change to the
    // account isn't seen. Callers get their own copy.
    static const std::vector<std::string> names = own_names_from(account_names(), home_dir());
    return names;
}

namespace {

// file_group's groups, in the order a key counts its files by group.
constexpr std::array<std::string_view, 6> FILE_GROUPS = {"document", "image", "media", "archive", "code", "other"};

uint8_t group_index(std::string_view group) {
    for (size_t at = 0; at < FILE_GROUPS.size(); ++at)
        if (FILE_GROUPS[at] == group) return static_cast<uint8_t>(at);
    // A group that isn't in the list counts as "other", which must stay the last entry.
    return static_cast<uint8_t>(FILE_GROUPS.size() - 1);
}

// Takes in one file's mention of a key after those before it, as
// record_mention would.
void take_mention(EntityExtraction::Key& key, const EntityExtraction::Mention& mention, uint8_t group, bool first) {
    // The caller has to say which mention is the first, since name index 0 is both the reset value
    // and a valid spelling. After that only a first spelling from a document's text replaces one
    // from a file's name.
    if (first || (mention.name_from_text && !key.name_from_text)) {
        key.name = mention.name;
        key.name_from_text = mention.name_from_text;
    }
    const bool specific = key.kind != EntityKind::Company && key.kind != EntityKind::None;
    // The order of mentions decides: None, Company, School, Bank ends as School, because Company
    // gives way but a specific kind does not.
    if (!specific && mention.kind != EntityKind::None) key.kind = mention.kind;
    // A count and not a flag like the one in Folded, which is set when this is above zero.
    key.prominent += mention.prominent ? 1 : 0;
    ++key.groups[group];
}

const EntityExtraction::Mention& mention_of(const EntityExtraction::File& file, uint32_t key) {
    // The result is used without a test, so the file must mention the key. settle keeps to that by
    // asking only about files in the key's own list.
    return *std::find_if(file.mentions.begin(), file.mentions.end(),
                         [&](const EntityExtraction::Mention& mention) { return mention.key == key; });
}

}  // namespace

EntityExtraction::EntityExtraction(std::vector<std::string> own_names) : m_own_names(std::move(own_names)) {
    // scan_document takes the list as sorted, and callers may pass it in any order.
    std::sort(m_own_names.begin(), m_own_names.end());
}

void EntityExtraction::add_file(std::string_view path, const std::optional<std::string>& text, bool payment_list) {
    // An id above all earlier ones puts the file at the end of its keys' lists, so nothing has to
    // be replayed.
    take_in(m_last_id + 1, path, text, payment_list);
}

void EntityExtraction::put_file(int64_t id, std::string_view path, const std::optional<std::string>& text,
                                bool payment_list) {
    // Without this a file scanned again would count twice. For an id that isn't held it changes
    // nothing.
    remove_file(id);
    take_in(id, path, text, payment_list);
}

void EntityExtraction::take_in(int64_t id, std::string_view path, const std::optional<std::string>& text,
                               bool payment_list) {
    // Kept as the highest id so far and not lowered by remove_file, so add_file can't reuse an id
    // that put_file was given.
    m_last_id = std::max(m_last_id, id);
    if (text) {
        ++m_texts;
        // Files without any mention aren't kept in m_files, yet their texts count towards the
        // share in drop_people_everywhere. This list lets remove_file take such a text off the
        // count again.
        m_with_text.insert(std::upper_bound(m_with_text.begin(), m_with_text.end(), id), id);
    }
    // The file's own mentions, as record_mention makes them: taken in after
    // those of the files before it, they give what one table of every
    // file's mentions in that order would.
    CandidateTable table;
    const bool business = scan_document(table, path, text ? std::optional<std::string_view>(*text) : std::nullopt,
                                        m_own_names, payment_list);
    File file;
    for (const auto& [key, candidate] : table) {
        // The index of a key is its place in m_keys and is stored in mentions, so entries are
        // never moved or taken out, only emptied.
        const auto [at, added] = m_key_at.try_emplace(key, static_cast<uint32_t>(m_keys.size()));
        if (added) m_keys.push_back(Key{.key = key});
        // Taken after the push_back above, which may move the whole vector and leave an earlier
        // reference dangling.
        Key& entry = m_keys[at->second];
        // The key lists its different spellings once, and mentions refer to them by position, so
        // spellings are only added at the end while files use them.
        auto name = std::find(entry.names.begin(), entry.names.end(), candidate.name);
        if (name == entry.names.end()) name = entry.names.insert(entry.names.end(), candidate.name);
        file.mentions.push_back({.key = at->second,
                                 .name = static_cast<uint32_t>(name - entry.names.begin()),
                                 .kind = candidate.kind,
                                 .prominent = candidate.prominent,
                                 .name_from_text = candidate.name_from_text});
        // The table holds this one file's mentions, so each candidate has just this file's group.
        if (!candidate.groups.empty()) file.group = group_index(*candidate.groups.begin());
    }
    if (text && !business) {
        // A statement is addressed above its payment lines; those name payees.
        const std::vector<std::string> addressees =
            document_addressees(payment_list ? text_before_payments(*text) : std::string_view(*text));
        // Counts documents, not names: a letter to two people adds one. addressed_user measures
        // its majority against this.
        if (!addressees.empty()) ++m_addressed;
        for (const std::string& name : addressees) {
            std::string key = person_key(name);
            Addressee& addressee = m_addressees[key];
            const auto at = std::upper_bound(addressee.files.begin(), addressee.files.end(), id);
            // The name shown is the one written in the file with the lowest id, so a file that
            // goes in at the front brings its own spelling.
            if (at == addressee.files.begin()) addressee.name = name;
            addressee.files.insert(at, id);
            file.addressees.emplace_back(std::move(key), name);
        }
    }
    // Nothing to keep for such a file; its text, if it has one, has already been counted above.
    if (file.mentions.empty() && file.addressees.empty()) return;
    const std::string valid_path = to_valid_utf8(path);
    const size_t slash = valid_path.rfind('/');
    file.name = slash == std::string::npos ? valid_path : valid_path.substr(slash + 1);

    std::vector<uint32_t> unsettled;
    for (const Mention& mention : file.mentions) {
        Key& key = m_keys[mention.key];
        // A file newer than all of the key's files can be added to the running result. One that
        // falls between them, say 5 into {3, 9}, can change which name or kind came first, so the
        // key is worked out again.
        if (key.files.empty() || key.files.back() < id) {
            key.files.push_back(id);
            take_mention(key, mention, file.group, key.files.size() == 1);
        } else {
            key.files.insert(std::upper_bound(key.files.begin(), key.files.end(), id), id);
            // Put off until the file is in m_files, because settle looks up every file of the key
            // there, this one included.
            unsettled.push_back(mention.key);
        }
    }
    m_files.emplace(id, std::move(file));
    for (const uint32_t key : unsettled) settle(key);
}

// Starts the key's summary afresh and replays its files in ascending id order, which is the order
// add_file would have met them in. The file list and the spellings must be right beforehand.
void EntityExtraction::settle(uint32_t at) {
    Key& key = m_keys[at];
    key.name = 0;
    key.name_from_text = false;
    key.kind = EntityKind::None;
    key.prominent = 0;
    key.groups = {};
    for (size_t i = 0; i < key.files.size(); ++i) {
        const File& file = m_files.at(key.files[i]);
        take_mention(key, mention_of(file, at), file.group, i == 0);
    }
}

void EntityExtraction::remove_file(int64_t id) {
    // Done before the lookup in m_files, since a file can have a text without being kept there.
    if (const auto at = std::lower_bound(m_with_text.begin(), m_with_text.end(), id);
        at != m_with_text.end() && *at == id) {
        m_with_text.erase(at);
        --m_texts;
    }
    const auto found = m_files.find(id);
    if (found == m_files.end()) return;
    // Moved out first, because its mentions are still needed after the entry is gone.
    const File file = std::move(found->second);
    m_files.erase(found);
    for (const Mention& mention : file.mentions) {
        Key& key = m_keys[mention.key];
        key.files.erase(std::lower_bound(key.files.begin(), key.files.end(), id));
        // A key without files keeps its slot, so the indexes held by other files stay valid. Its
        // spellings can go, as no mention refers to them any more. A key with files left is
        // replayed, since the removed file may have set its name or kind.
        if (key.files.empty())
            key = Key{.key = std::move(key.key)};
        else
            settle(mention.key);
    }
    if (!file.addressees.empty()) --m_addressed;
    for (const auto& [person, name] : file.addressees) {
        const auto held = m_addressees.find(person);
        if (held == m_addressees.end()) continue;
        std::vector<int64_t>& files = held->second.files;
        const auto at = std::lower_bound(files.begin(), files.end(), id);
        if (at == files.end() || *at != id) continue;
        const bool first = at == files.begin();
        files.erase(at);
        if (files.empty()) {
            // The displayed spelling came from the removed file, so it is taken from the one now
            // lowest. If the front is still this id, the file listed the key twice; it is already
            // out of m_files, and the next round removes the second entry.
            m_addressees.erase(held);
        } else if (first && files.front() != id) {
            for (const auto& [other, other_name] : m_files.at(files.front()).addressees)
                if (other == person) {
                    held->second.name = other_name;
                    break;
                }
        }
    }
}

std::optional<std::string> EntityExtraction::addressed_user() const {
    // More than half of the addressed documents: no one else can be named as often.
    for (const auto& [key, addressee] : m_addressees) {
        // Of 10 addressed documents, 6 are enough (12 > 10) and 5 are not (10 > 10 fails),
        // provided MIN_USER_ADDRESSED is met as well.
        const uint64_t documents = addressee.files.size();
        if (documents >= MIN_USER_ADDRESSED && documents * 2 > m_addressed) return addressee.name;
    }
    return std::nullopt;
}

std::vector<EntitySuggestion> EntityExtraction::suggestions(std::span<const Company> companies,
                                                            const std::set<std::string>& dismissed,
                                                            const std::set<std::string>& vendor_keys,
                                                            size_t limit) const {
    // The person the documents are addressed to is the user, as the account is.
    std::vector<std::string> own_names = m_own_names;
    if (const auto user = addressed_user()) {
        add_own_name_keys(*user, own_names);
        std::sort(own_names.begin(), own_names.end());
        own_names.erase(std::unique(own_names.begin(), own_names.end()), own_names.end());
    }
    FoldTable table;
    table.reserve(m_keys.size());
    for (const Key& key : m_keys) {
        // Keys emptied by remove_file keep their slot but have no spelling to show.
        if (key.files.empty()) continue;
        table.emplace(key.key, Folded{.name = key.names[key.name],
                                      .kind = key.kind,
                                      .prominent = key.prominent > 0,
                                      .name_from_text = key.name_from_text,
                                      .aliases = {},
                                      .parts = {&key}});
    }
    // The order of the passes matters. Short forms join whole names before forms from file names
    // are cut back to their beginnings. Longer people go before single words: once "Ravi Kumar
    // Sharma" is part of "Ravi Kumar", the word "Ravi" has one holder, not two. The last pass
    // needs the file counts of the finished folds.
    fold_into_whole_names(table);
    fold_into_name_beginnings(table);
    fold_longer_people(table);
    fold_one_word_people(table);
    drop_people_everywhere(table, m_texts);

    std::set<std::string> known;
    for (const Company& company : companies) {
        known.insert(company.key);
        // The aliases of a company count as known too, so a candidate that is only a short form of
        // it isn't suggested again.
        known.insert(company.aliases.begin(), company.aliases.end());
    }
    std::vector<EntitySuggestion> suggestions;
    for (const auto& [key, candidate] : table) {
        if (auto suggestion = to_suggestion(key, candidate, known, dismissed, vendor_keys, own_names, m_files)) {
            suggestions.push_back(std::move(*suggestion));
        }
    }
    // The table gives its candidates in no fixed order; this ranks automatic ones first, then
    // those with more files, then by name.
    std::sort(suggestions.begin(), suggestions.end(), [](const EntitySuggestion& a, const EntitySuggestion& b) {
        if (a.auto_add != b.auto_add) return a.auto_add;
        if (a.files != b.files) return a.files > b.files;
        return a.name < b.name;
    });
    // Cut only after sorting, so that the lowest ranked are the ones lost.
    if (suggestions.size() > limit) suggestions.resize(limit);
    return suggestions;
}

std::vector<EntitySuggestion> extract_entities(std::span<const FileText> files, std::span<const Company> companies,
                                               const std::set<std::string>& dismissed,
                                               const std::set<std::string>& vendor_keys,
                                               std::vector<std::string> own_names) {
    EntityExtraction extraction(std::move(own_names));
    // Files get rising ids in the order of the span, and that order decides which spelling and
    // kind of a name come first.
    for (const FileText& file : files) extraction.add_file(file.path, file.text, file.payment_list);
    return std::move(extraction).finish(companies, dismissed, vendor_keys);
}

}  // namespace vantoli
