// Turns what the program has stored about the user's files into a short,
// ranked list of organisations and people the user might keep as companies:
// every stored file is scanned (entity_candidates.h), mentions of the same
// entity are merged, and what is already known, dismissed, a well-known
// vendor or the user is dropped. The user is the account's own names and
// the person most of the documents are addressed to.
//
// The stored texts are streamed: callers read them in chunks under the
// database lock and feed each chunk to an EntityExtraction without the lock,
// so neither the lock nor every text at once is held through the walk:
//     EntityExtraction extraction(user_own_names());
//     FileTextCursor cursor;
//     while (true) {
//         auto chunk = VTL_TRY(next_file_texts(*state.lock_db(), cursor, FILE_TEXT_CHUNK));
//         if (chunk.empty()) break;
//         for (const FileText& file : chunk) extraction.add_file(file.path, file.text);
//     }
//     auto suggestions = std::move(extraction).finish(companies, dismissed, known_vendor_keys());
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "core/company.h"
#include "core/database.h"
#include "entities/entity_candidates.h"
#include "platform/user_names.h"

namespace vantoli {

// The suggestions the user is shown at once.
inline constexpr size_t MAX_SUGGESTIONS = 10;
// Every suggestion there is: what the watcher adopts from.
inline constexpr size_t ALL_SUGGESTIONS = SIZE_MAX;
inline constexpr size_t FILE_TEXT_CHUNK = 500;

struct EntitySuggestion {
    std::string name;
    uint64_t files = 0;
    std::vector<std::string> examples;  // up to 3 file names, byte order
    EntityKind kind = EntityKind::Company;
    bool auto_add = false;  // sure enough to be added without asking
    std::string evidence;
    std::optional<std::string> existing;  // a matching folder the user already has
    // Shorter forms of the name met in file names or documents ("Mossgiel" of
    // "Mossgiel Energy"): the company's aliases when it is added.
    std::vector<std::string> aliases;

    bool operator==(const EntitySuggestion&) const = default;
};

// {name, files, examples, kind, auto, evidence, existing, aliases}, in that order.
OrderedJson entity_suggestion_json(const EntitySuggestion& suggestion);

// One stored file: its path, its stored document text, if any, and whether
// it is a statement or payslip (a list of payments).
struct FileText {
    std::string path;
    std::optional<std::string> text;
    bool payment_list = false;
    int64_t id = 0;  // the row's
};

// Every stored file that is not a folder. A path that is not text, or a text
// that is not valid UTF-8, fails the read.
Result<std::vector<FileText>> load_file_texts(Database& db);

// Where a chunked read of the stored files stands.
struct FileTextCursor {
    int64_t after_id = 0;
};

// The next (at most) `limit` stored files after the cursor, by row id; empty
// at the end. The same rows, checks and order as load_file_texts.
Result<std::vector<FileText>> next_file_texts(Database& db, FileTextCursor& cursor, size_t limit);

// The stored files of these ids that are not folders, by id, with the same
// checks as next_file_texts; ids of no such row are passed over.
Result<std::vector<FileText>> file_texts_of(Database& db, std::span<const int64_t> ids);

// Name keys of the well-known vendors and stock-photo sites, never suggested.
std::set<std::string> known_vendor_keys();

// The user's own name keys, sorted and distinct: the account's login and full
// name and the home folder's name, each whole and word by word (words of 3
// characters or more). Read once per process.
std::vector<std::string> user_own_names();

// The same from given names (empty ones are left out).
std::vector<std::string> own_names_from(const AccountNames& account, const std::filesystem::path& home);

// Adds the own-name keys of one name to `keys`: the whole name's and each
// word's of 3 characters or more, and each such part's of a word that joins
// two ("Vasquez-Holm": vasquez and holm too). `keys` is left unsorted.
void add_own_name_keys(std::string_view name, std::vector<std::string>& keys);

// The user is the person the home's documents are addressed to: named as
// the addressee in at least this many of them and in more than half of those
// that name one.
inline constexpr uint64_t MIN_USER_ADDRESSED = 3;

// One extraction run: files in, ranked suggestions out. Each file is kept
// as what its scan found (the names it mentions, by key, and whom it is
// addressed to), not as its text, so that a file can be taken out or
// scanned again and the suggestions are those of a run over the files as
// they are now, in the order of their ids.
class EntityExtraction {
public:
    explicit EntityExtraction(std::vector<std::string> own_names);

    // Adds a file after every file added so far.
    void add_file(std::string_view path, const std::optional<std::string>& text, bool payment_list = false);
    // Adds the file of id `id`, in its place among the others by id, or
    // scans it again when the extraction holds it already.
    void put_file(int64_t id, std::string_view path, const std::optional<std::string>& text, bool payment_list = false);
    // Takes out the file of id `id`; nothing when it holds none.
    void remove_file(int64_t id);
    // The highest id put so far, or 0.
    int64_t last_id() const { return m_last_id; }

    // The user as the files added so far show them, when they do: the
    // person most of their documents are addressed to (business documents,
    // whose addressee is a party of the user's business, left out).
    std::optional<std::string> addressed_user() const;

    // At most `limit`, sure ones first, then by files, then by name. The
    // extraction is left as it was: more files can be put and taken out.
    std::vector<EntitySuggestion> suggestions(std::span<const Company> companies,
                                              const std::set<std::string>& dismissed,
                                              const std::set<std::string>& vendor_keys,
                                              size_t limit = MAX_SUGGESTIONS) const;
    std::vector<EntitySuggestion> finish(std::span<const Company> companies, const std::set<std::string>& dismissed,
                                         const std::set<std::string>& vendor_keys, size_t limit = MAX_SUGGESTIONS) && {
        return suggestions(companies, dismissed, vendor_keys, limit);
    }

    // What the extraction holds, as its ranking reads it.
    // One name key's mentions (entity_candidates.h) over the files that hold it.
    struct Key {
        std::string key;
        std::vector<std::string> names;  // as the files write it, each once
        std::vector<int64_t> files;      // ids, ascending
        // What record_mention would have made of the mentions in that order.
        uint32_t name = 0;  // of names
        bool name_from_text = false;
        EntityKind kind = EntityKind::None;
        uint32_t prominent = 0;               // files with a prominent mention
        std::array<uint32_t, 6> groups = {};  // files by group, in file_group's order
    };
    // What the scan of one file found.
    struct Mention {
        uint32_t key = 0;   // of m_keys
        uint32_t name = 0;  // of that key's names
        EntityKind kind = EntityKind::None;
        bool prominent = false;
        bool name_from_text = false;
    };
    struct File {
        std::string name;  // the file's name, for the examples
        uint8_t group = 0;
        std::vector<Mention> mentions;
        std::vector<std::pair<std::string, std::string>> addressees;  // person_key, name as read
    };

private:
    struct Addressee {
        std::vector<int64_t> files;  // ids, ascending, once for each time a file names them
        std::string name;            // as first read
    };

    void take_in(int64_t id, std::string_view path, const std::optional<std::string>& text, bool payment_list);
    // Works out the key's fields again from every file that mentions it.
    void settle(uint32_t key);

    std::vector<Key> m_keys;
    std::unordered_map<std::string, uint32_t> m_key_at;
    std::unordered_map<int64_t, File> m_files;  // only files that mention a name or an addressee
    std::vector<int64_t> m_with_text;           // ids of the files with a text, ascending
    std::vector<std::string> m_own_names;
    int64_t m_last_id = 0;
    uint64_t m_texts = 0;                                     // files with a text, even an empty one
    std::unordered_map<std::string, Addressee> m_addressees;  // by person_key
    uint64_t m_addressed = 0;                                 // documents that name an addressee
};

// The whole run over files already in memory.
std::vector<EntitySuggestion> extract_entities(std::span<const FileText> files, std::span<const Company> companies,
                                               const std::set<std::string>& dismissed,
                                               const std::set<std::string>& vendor_keys,
                                               std::vector<std::string> own_names);

}  // namespace vantoli
