// Rules the user writes as one sentence ("Anything related to Acme goes
// inside my Clients/Acme folder"): reading the sentence with a fixed grammar
// into a keyword and a destination folder, and storing the rule.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/database.h"
#include "core/folder_inventory.h"
#include "core/home_folders.h"
#include "core/pass_context.h"

namespace vantoli {

// The two refusals of the grammar; each reaches the user as it is.
inline constexpr std::string_view RULE_SENTENCE_NOT_UNDERSTOOD =
    "Try a sentence like “Anything related to Acme goes inside my Clients/Acme folder”.";
inline constexpr std::string_view RULE_KEYWORD_TOO_SHORT = "The keyword is too short to match safely.";
// Refusals of a destination that would send files out of the home folder:
// rules apply by themselves in later passes, so the check is made when the
// rule is stored.
inline constexpr std::string_view RULE_DEST_PARENT_STEP =
    "A rule’s folder can’t contain “..” — name a folder inside your home folder.";
inline constexpr std::string_view RULE_DEST_OUTSIDE_HOME =
    "A rule can only send files to a folder inside your home folder.";

// Whether a sentence opens by saying what not to do ("Never move …", "Don't
// put …", "Do not …"). Such a sentence is no rule: read as one, its keyword
// would send files where the user said they must not go.
bool opens_with_negation(std::string_view sentence);

struct ParsedRule {
    std::string keyword;  // as typed, letter case kept, at least 2 bytes
    std::filesystem::path dest;

    bool operator==(const ParsedRule&) const = default;
};

// Reads a rule sentence. A destination written as a path ("~/Taxes",
// "/srv/work", "D:\Work") is taken as written, "~" meaning the home folder;
// any other destination names one of the user's folders: the shallowest
// inventory folder whose name is its last piece and whose path ends with it
// (letter case ignored); else, when its first piece names a library folder
// ("Documents/Finance", "pictures/Shots"), that folder of `home` joined with
// the rest; else the Documents folder joined with it as typed. A sentence
// that opens with a negation is not understood. Pure: touches neither the
// database nor the disk. Fails with one of the two refusal texts above.
Result<ParsedRule> parse_rule_sentence(std::string_view sentence, std::span<const FolderEntry> folders,
                                       const HomeFolders& home);

// Whether an inventory folder is the one a destination names: `last` is the
// destination's last "/"-separated piece and `lower` the whole destination,
// both lower-cased.
bool rule_folder_matches(const FolderEntry& entry, std::string_view last, std::string_view lower);

// Why files may not be sent to `dest` by a rule, or none: it must be an
// absolute path without ".." components inside `home` (the home folder
// itself counts), and where its existing part leads through a link, the
// place the link reaches must be inside the home folder too; nor may it lie
// in the program's own data folder (data_folder_refusal,
// platform/own_data_folder.h).
std::optional<std::string> rule_destination_problem(const std::filesystem::path& dest,
                                                    const std::filesystem::path& home);

// Stores a rule stamped now and answers it with its new id. Refuses, with
// the sentence of rule_destination_problem, a destination outside `home`.
Result<Rule> insert_rule(Database& db, std::string_view text, std::string_view keyword, std::string_view dest,
                         const std::filesystem::path& home);

}  // namespace vantoli
