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

constexpr size_t MIN_FOLD_TARGET = 5;
constexpr size_t MIN_CONTAINED_KNOWN_KEY = 5;
constexpr size_t MIN_VENDOR_PREFIX = 3;
constexpr size_t MIN_OWN_WORD_KEY = 3;
constexpr size_t MAX_EXAMPLES = 3;
constexpr uint64_t EVERYWHERE_MIN_FILES = 10;
constexpr uint64_t EVERYWHERE_PERCENT = 40;
constexpr uint64_t AUTO_SPREAD_FILES = 8;
constexpr size_t AUTO_SPREAD_GROUPS = 2;

constexpr std::array STOCK_PHOTO_SITES = {"unsplash",   "pexels",     "pixabay",  "shutterstock", "freepik",
                                          "istock",     "adobestock", "vecteezy", "pngtree",      "depositphotos",
                                          "dreamstime", "rawpixel",   "envato"};

bool has_mixed_case(std::string_view word) {
    bool lower = false, upper = false;
    for (size_t offset = 0; offset < word.size();) {
        const CodePoint c = decode_utf8_at(word, offset);
        offset += c.length;
        if (!c.valid) continue;
        lower = lower || u_isULowercase(static_cast<UChar32>(c.value));
        upper = upper || u_isUUppercase(static_cast<UChar32>(c.value));
    }
    return lower && upper;
}

void unite(EntityCandidate& into, EntityCandidate&& from) {
    into.files.merge(from.files);
    into.groups.merge(from.groups);
}

// Whether `shorter` names the first words of the candidate's display name:
// "Mossgiel" those of "Mossgiel Energy", "Quillon" those of "Quillon & Tallow".
bool begins_name(const std::string& shorter, const EntityCandidate& candidate) {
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
void fold_into_whole_names(CandidateTable& table) {
    // In byte order the keys that begin with a key follow it.
    std::vector<std::string> in_order;
    in_order.reserve(table.size());
    for (const auto& [key, candidate] : table) in_order.push_back(key);
    std::sort(in_order.begin(), in_order.end());
    std::vector<std::string> keys = in_order;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (const std::string& key : keys) {
        auto found = table.find(key);
        if (found == table.end() || key.size() < MIN_FOLD_TARGET) continue;
        if (found->second.kind != EntityKind::Company && found->second.kind != EntityKind::None) continue;
        std::vector<const std::string*> longer;
        for (auto at = std::upper_bound(in_order.begin(), in_order.end(), key);
             at != in_order.end() && at->starts_with(key); ++at) {
            auto other = table.find(*at);
            if (other != table.end() && other->second.kind != EntityKind::Person && other->second.name_from_text &&
                begins_name(key, other->second))
                longer.push_back(&other->first);
        }
        // The nearest of them: those no other of them begins.
        std::vector<const std::string*> nearest;
        for (const std::string* other : longer) {
            const bool after_another = std::any_of(longer.begin(), longer.end(), [&](const std::string* between) {
                return between->size() < other->size() && begins_name(*between, table.at(*other));
            });
            if (!after_another) nearest.push_back(other);
        }
        if (nearest.size() != 1) continue;
        EntityCandidate folded = std::move(found->second);
        table.erase(found);
        EntityCandidate& target = table.at(*nearest.front());
        target.prominent = target.prominent || folded.prominent;
        if (target.kind == EntityKind::None) target.kind = folded.kind;
        target.aliases.push_back(std::move(folded.name));
        for (std::string& alias : folded.aliases) target.aliases.push_back(std::move(alias));
        unite(target, std::move(folded));
    }
}

// The longest key that begins `key` (5 characters or more, shorter than it)
// and names a candidate other than a person. Only a beginning: "Velatech" is
// the name "velatechnologies" begins with, but "Dalmoro Telecom" is not a
// "Telecom" it merely ends with.
const std::string* fold_target(const CandidateTable& table, const std::string& key) {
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
void fold_into_name_beginnings(CandidateTable& table) {
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& [key, candidate] : table) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    for (const std::string& key : keys) {
        auto found = table.find(key);
        if (found == table.end() || found->second.name_from_text) continue;
        if (found->second.kind != EntityKind::Company && found->second.kind != EntityKind::None) continue;
        if (key.size() <= MIN_FOLD_TARGET) continue;
        const std::string* target_key = fold_target(table, key);
        if (!target_key) continue;
        EntityCandidate folded = std::move(found->second);
        table.erase(found);
        EntityCandidate& target = table.at(*target_key);
        target.prominent = target.prominent || folded.prominent;
        if (target.kind == EntityKind::None) target.kind = folded.kind;
        for (std::string_view word : whitespace_words(folded.name)) {
            if (name_key(word) != *target_key) continue;
            if (!target.name_from_text && has_mixed_case(word)) target.name = std::string(word);
            break;
        }
        target.aliases.push_back(std::move(folded.name));
        for (std::string& alias : folded.aliases) target.aliases.push_back(std::move(alias));
        unite(target, std::move(folded));
    }
}

std::string joined_prefix(const std::vector<std::string_view>& words, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

// "Ravi Kumar Sharma" folds into "Ravi Kumar" when both are people.
void fold_longer_people(CandidateTable& table) {
    std::vector<std::pair<std::string, std::string>> people;
    for (const auto& [key, candidate] : table) {
        if (candidate.kind == EntityKind::Person) people.emplace_back(key, candidate.name);
    }
    for (const auto& [key, name] : people) {
        auto found = table.find(key);
        if (found == table.end()) continue;
        const std::vector<std::string_view> words = whitespace_words(name);
        if (words.size() < 3) continue;
        for (size_t count = words.size() - 1; count >= 2; --count) {
            auto target = table.find(name_key(joined_prefix(words, count)));
            if (target == table.end() || target->second.kind != EntityKind::Person || target == found) continue;
            target->second.prominent = target->second.prominent || found->second.prominent;
            unite(target->second, std::move(found->second));
            table.erase(found);
            break;
        }
    }
}

// "Ravi" folds into "Ravi Kumar" when that is the only person with the word.
void fold_one_word_people(CandidateTable& table) {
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
            if (std::find(holders.begin(), holders.end(), key) == holders.end()) holders.push_back(key);
        }
    }
    for (const std::string& key : single) {
        auto holders = by_word.find(key);
        if (holders == by_word.end() || holders->second.size() != 1) continue;
        auto found = table.find(key);
        unite(table.at(holders->second.front()), std::move(found->second));
        table.erase(found);
    }
}

void drop_people_everywhere(CandidateTable& table, uint64_t texts) {
    std::erase_if(table, [&](const auto& entry) {
        const EntityCandidate& candidate = entry.second;
        const uint64_t files = candidate.files.size();
        return candidate.kind == EntityKind::Person && files >= EVERYWHERE_MIN_FILES &&
               files * 100 >= texts * EVERYWHERE_PERCENT;
    });
}

// `text` with "{}" standing for the count and its noun ("3 files", "1 file").
std::string fill_count(std::string_view text, uint64_t count, std::string_view noun) {
    std::string out(text);
    const size_t at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, count_noun(count, noun));
    return out;
}

std::optional<EntitySuggestion> to_suggestion(const std::string& key, const EntityCandidate& candidate,
                                              const std::set<std::string>& known,
                                              const std::set<std::string>& dismissed,
                                              const std::set<std::string>& vendor_keys,
                                              std::span<const std::string> own_names) {
    const bool person = candidate.kind == EntityKind::Person;
    const bool full_name = whitespace_words(candidate.name).size() > 1;
    const uint64_t files = candidate.files.size();
    const uint64_t min_files = candidate.prominent || (person && full_name) ? 2 : 3;
    if (files < min_files) return std::nullopt;
    if (known.contains(key) || dismissed.contains(key)) return std::nullopt;
    for (const std::string& vendor : vendor_keys) {
        if (vendor.size() >= MIN_VENDOR_PREFIX && key.starts_with(vendor)) return std::nullopt;
    }
    for (std::string_view word : whitespace_words(candidate.name)) {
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
    std::vector<std::string> examples;
    for (const std::string& path : candidate.files) {
        const size_t slash = path.rfind('/');
        examples.push_back(to_valid_utf8(slash == std::string::npos ? path : path.substr(slash + 1)));
    }
    std::sort(examples.begin(), examples.end());
    if (examples.size() > MAX_EXAMPLES) examples.resize(MAX_EXAMPLES);

    if (!person && candidate.prominent) {
        suggestion.auto_add = files >= 2;
        suggestion.evidence = "its registered name appears in your documents";
    } else if (!person) {
        suggestion.auto_add = files >= AUTO_SPREAD_FILES && candidate.groups.size() >= AUTO_SPREAD_GROUPS;
        suggestion.evidence = fill_count("it appears in {} of different kinds", files, "file");
    } else if (candidate.prominent) {
        suggestion.auto_add = files >= 2;
        suggestion.evidence = fill_count("they're named as the person in {}", files, "document");
    } else {
        suggestion.auto_add = files >= 2 && full_name;
        suggestion.evidence = fill_count("their name is on {}", files, "personal document");
    }
    suggestion.name = candidate.name;
    for (const std::string& alias : candidate.aliases) {
        const std::string alias_key = name_key(alias);
        // A short form the user dismissed, or keeps as a company, keeps the name away.
        if (dismissed.contains(alias_key) || known.contains(alias_key)) return std::nullopt;
        const bool repeated = std::any_of(suggestion.aliases.begin(), suggestion.aliases.end(),
                                          [&](const std::string& kept) { return name_key(kept) == alias_key; });
        // Only what adding the company would keep: a short form that names a
        // kind of document ("Invoice" of "Invoice Ninja") stays a word.
        const bool acceptable = suggestion.aliases.size() < MAX_ALIASES && !alias_refusal(alias, key);
        if (alias_key != key && !repeated && acceptable) suggestion.aliases.push_back(alias);
    }
    suggestion.files = files;
    suggestion.examples = std::move(examples);
    suggestion.kind = candidate.kind == EntityKind::None ? EntityKind::Company : candidate.kind;
    return suggestion;
}

Result<std::optional<std::string>> stored_text_column(const Statement& row, int index) {
    if (row.is_null(index)) return std::nullopt;
    std::string text = VTL_TRY(row.checked_text(index));
    if (!is_valid_utf8(text)) return fail("a stored document text is not valid UTF-8");
    return text;
}

}  // namespace

OrderedJson entity_suggestion_json(const EntitySuggestion& suggestion) {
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
    auto rows = VTL_TRY(
        db.query("SELECT id, path, text, category IN (?3, ?4) FROM files WHERE kind != 'folder' AND id > ?1 ORDER BY "
                 "id LIMIT ?2",
                 cursor.after_id, static_cast<int64_t>(limit), category_label(Category::Statement, FileKind::Pdf),
                 category_label(Category::Payslip, FileKind::Pdf)));
    std::vector<FileText> files;
    while (VTL_TRY(rows.step())) {
        cursor.after_id = rows.int64(0);
        FileText file;
        file.path = VTL_TRY(rows.checked_text(1));
        file.text = VTL_TRY(stored_text_column(rows, 2));
        file.payment_list = rows.int64(3) != 0;
        files.push_back(std::move(file));
    }
    return files;
}

Result<std::vector<FileText>> load_file_texts(Database& db) {
    std::vector<FileText> files;
    FileTextCursor cursor;
    while (true) {
        std::vector<FileText> chunk = VTL_TRY(next_file_texts(db, cursor, FILE_TEXT_CHUNK));
        if (chunk.empty()) return files;
        std::move(chunk.begin(), chunk.end(), std::back_inserter(files));
    }
}

std::set<std::string> known_vendor_keys() {
    std::set<std::string> keys;
    for (const KnownVendor& vendor : known_vendors()) keys.insert(name_key(vendor.keyword));
    keys.insert(STOCK_PHOTO_SITES.begin(), STOCK_PHOTO_SITES.end());
    return keys;
}

std::vector<std::string> own_names_from(const AccountNames& account, const fs::path& home) {
    std::vector<std::string> names;
    if (!account.login.empty()) {
        names.push_back(account.full_name);
        names.push_back(account.login);
    }
    const fs::path folder = home.filename().empty() ? home.parent_path().filename() : home.filename();
    names.push_back(to_valid_utf8(folder.native()));

    std::vector<std::string> keys;
    for (const std::string& name : names) add_own_name_keys(name, keys);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

void add_own_name_keys(std::string_view name, std::vector<std::string>& keys) {
    if (name.empty()) return;
    keys.push_back(name_key(name));
    for (std::string_view word : whitespace_words(name)) {
        std::string key = name_key(word);
        if (key.size() >= MIN_OWN_WORD_KEY) keys.push_back(std::move(key));
        // "Vasquez-Holm" is also written "Vasquez" alone.
        const std::string tokens = tokenize_name(word);
        const std::vector<std::string_view> parts = split_words(tokens);
        if (parts.size() < 2) continue;
        for (std::string_view part : parts)
            if (part.size() >= MIN_OWN_WORD_KEY) keys.emplace_back(part);
    }
}

std::vector<std::string> user_own_names() {
    static const std::vector<std::string> names = own_names_from(account_names(), home_dir());
    return names;
}

EntityExtraction::EntityExtraction(std::vector<std::string> own_names) : m_own_names(std::move(own_names)) {
    std::sort(m_own_names.begin(), m_own_names.end());
}

void EntityExtraction::add_file(std::string_view path, const std::optional<std::string>& text, bool payment_list) {
    if (text) ++m_texts;
    const bool business = scan_document(m_table, path, text ? std::optional<std::string_view>(*text) : std::nullopt,
                                        m_own_names, payment_list);
    if (!text || business) return;
    // A statement is addressed above its payment lines; those name payees.
    const std::vector<std::string> addressees =
        document_addressees(payment_list ? text_before_payments(*text) : std::string_view(*text));
    if (addressees.empty()) return;
    ++m_addressed;
    for (const std::string& name : addressees) {
        Addressee& addressee = m_addressees[person_key(name)];
        if (addressee.documents++ == 0) addressee.name = name;
    }
}

std::optional<std::string> EntityExtraction::addressed_user() const {
    // More than half of the addressed documents: no one else can be named as often.
    for (const auto& [key, addressee] : m_addressees) {
        if (addressee.documents >= MIN_USER_ADDRESSED && addressee.documents * 2 > m_addressed) return addressee.name;
    }
    return std::nullopt;
}

std::vector<EntitySuggestion> EntityExtraction::finish(std::span<const Company> companies,
                                                       const std::set<std::string>& dismissed,
                                                       const std::set<std::string>& vendor_keys, size_t limit) && {
    // The person the documents are addressed to is the user, as the account is.
    if (const auto user = addressed_user()) {
        add_own_name_keys(*user, m_own_names);
        std::sort(m_own_names.begin(), m_own_names.end());
        m_own_names.erase(std::unique(m_own_names.begin(), m_own_names.end()), m_own_names.end());
    }
    fold_into_whole_names(m_table);
    fold_into_name_beginnings(m_table);
    fold_longer_people(m_table);
    fold_one_word_people(m_table);
    drop_people_everywhere(m_table, m_texts);

    std::set<std::string> known;
    for (const Company& company : companies) {
        known.insert(company.key);
        known.insert(company.aliases.begin(), company.aliases.end());
    }
    std::vector<EntitySuggestion> suggestions;
    for (const auto& [key, candidate] : m_table) {
        if (auto suggestion = to_suggestion(key, candidate, known, dismissed, vendor_keys, m_own_names)) {
            suggestions.push_back(std::move(*suggestion));
        }
    }
    std::sort(suggestions.begin(), suggestions.end(), [](const EntitySuggestion& a, const EntitySuggestion& b) {
        if (a.auto_add != b.auto_add) return a.auto_add;
        if (a.files != b.files) return a.files > b.files;
        return a.name < b.name;
    });
    if (suggestions.size() > limit) suggestions.resize(limit);
    return suggestions;
}

std::vector<EntitySuggestion> extract_entities(std::span<const FileText> files, std::span<const Company> companies,
                                               const std::set<std::string>& dismissed,
                                               const std::set<std::string>& vendor_keys,
                                               std::vector<std::string> own_names) {
    EntityExtraction extraction(std::move(own_names));
    for (const FileText& file : files) extraction.add_file(file.path, file.text, file.payment_list);
    return std::move(extraction).finish(companies, dismissed, vendor_keys);
}

}  // namespace vantoli
