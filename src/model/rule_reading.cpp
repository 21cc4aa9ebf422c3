/*
 * Turns a sentence into a keyword-and-folder rule by asking a language model, with checks before
 * and after the call. The folder inventory is first filtered into a short sorted list of
 * home-relative choices. That one list goes into the question, into the enum of the answer schema
 * and into the check of the reply, so all three must be given the same list. A reply counts only
 * when its folder is an exact member of it. A missing model and an unusable reply both end in an
 * empty optional, not in an error.
 */
#include "model/rule_reading.h"

#include <algorithm>
#include <array>

#include "base/paths.h"
#include "base/text.h"
#include "core/skip_rules.h"
#include "entities/companies.h"
#include "model/model_chat.h"
#include "model/model_status.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Compared byte for byte with the first component below home, so "documents" does not match.
constexpr std::array<std::string_view, 6> TOP_FOLDERS = {"Documents", "Pictures", "Music",
                                                         "Movies",    "Videos",   "Workspace"};

// Entries must be lower case, because the name is lower-cased before the lookup. Keep the array
// size equal to the number of entries: a larger one would add empty names that match an empty
// folder name.
constexpr std::array<std::string_view, 33> CATCH_ALL_NAMES = {
    "pdfs",        "pdf",           "spreadsheets",    "documents", "docs",    "images", "pictures",
    "photos",      "videos",        "audio",           "music",     "text",    "texts",  "word",
    "excel",       "presentations", "archives",        "archive",   "backups", "backup", "other",
    "other files", "misc",          "miscellaneous",   "downloads", "desktop", "temp",   "tmp",
    "old",         "new folder",    "untitled folder", "html",      "zips",
};

constexpr size_t MIN_KEYWORD_ALPHANUMERICS = 3;

bool same_folder(const fs::path& a, const fs::path& b) { return is_inside(a, b) && is_inside(b, a); }

// The path's components, leaving out the empty and "." ones that extra
// separators make.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const fs::path& part : path)
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

// True for "2024-03" and false for "2024-03 trip". An empty text also gives true, but the caller
// tests for that first.
bool date_like(std::string_view component) {
    return std::all_of(component.begin(), component.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; });
}

// The components below the home folder as text, when the entry is a folder
// the model may be offered.
std::optional<std::vector<std::string>> offered_components(const FolderEntry& entry, const fs::path& home,
                                                           std::span<const Company> companies,
                                                           const fs::path& archive) {
    // Must come before the skip below, which drops as many leading components as home has and
    // would cut an unrelated path at a meaningless place.
    if (!is_inside(home, entry.path)) return std::nullopt;
    const std::vector<fs::path> all = components(entry.path);
    // The root counts as a component: "/home/u" has three, so "/home/u/Documents/Taxes" leaves
    // "Documents" and "Taxes".
    const size_t skip = components(home).size();
    std::vector<std::string> parts;
    for (size_t i = skip; i < all.size(); ++i) parts.push_back(to_valid_utf8(all[i].native()));

    // A top folder alone has one part and is refused, as is anything four or more levels below
    // home.
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    if (std::find(TOP_FOLDERS.begin(), TOP_FOLDERS.end(), parts.front()) == TOP_FOLDERS.end()) return std::nullopt;
    for (const std::string& part : parts)
        if (part.empty() || part.starts_with('.') || date_like(part)) return std::nullopt;
    if (same_folder(entry.path, archive)) return std::nullopt;
    for (const Company& company : companies)
        if (same_folder(entry.path, company.path)) return std::nullopt;
    if (is_catch_all_folder_name(parts.back())) return std::nullopt;
    // The middle of three parts is tested too: "Documents/Misc/Taxes" is refused, while
    // "Pictures/Photos/Alps" stays through the exception. "Pictures/Photos" itself has already
    // been refused by its last part.
    if (parts[1] != "Photos" && is_catch_all_folder_name(parts[1])) return std::nullopt;
    if (entry.project) return std::nullopt;
    return parts;
}

// Testing the text so far for the separator works because offered_components refuses empty parts.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) text.push_back('/');
        text.append(part);
    }
    return text;
}

// Walks decoded code points rather than bytes, so a letter of several bytes counts at most once
// and broken sequences add nothing.
size_t alphanumerics(std::string_view text) {
    size_t count = 0;
    for (const CodePoint& c : decode_utf8(text))
        if (c.valid && is_alphanumeric(c.value)) ++count;
    return count;
}

OrderedJson folder_enum(std::span<const std::string> choices) {
    OrderedJson values = OrderedJson::array();
    for (const std::string& choice : choices) values.push_back(choice);
    // Gives the model a way to say that no folder fits. It cannot clash with a choice from
    // prompt_folders, since those have at least one "/".
    values.push_back("none");
    return values;
}

}  // namespace

bool is_catch_all_folder_name(std::string_view name) {
    const std::string lower = to_lower(name);
    return std::find(CATCH_ALL_NAMES.begin(), CATCH_ALL_NAMES.end(), lower) != CATCH_ALL_NAMES.end();
}

std::vector<std::string> prompt_folders(std::span<const FolderEntry> inventory, const fs::path& home,
                                        std::span<const Company> companies, const fs::path& archive) {
    std::vector<std::string> choices;
    for (const FolderEntry& entry : inventory)
        if (auto parts = offered_components(entry, home, companies, archive)) choices.push_back(joined(*parts));
    // std::unique removes only neighbouring duplicates, so the list has to be sorted first.
    std::sort(choices.begin(), choices.end());
    choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
    // The shallowest folders win when there are too many.
    std::stable_sort(choices.begin(), choices.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    if (choices.size() > MAX_PROMPT_FOLDERS) choices.resize(MAX_PROMPT_FOLDERS);
    // Back to plain byte order, since the list was grouped by depth for the cut.
    std::sort(choices.begin(), choices.end());
    return choices;
}

std::string rule_question(std::string_view sentence, std::span<const std::string> choices) {
    std::string message = "The user wrote this instruction for organizing their files:\n\"";
    message.append(sentence).append("\"\n\nTheir folders:\n").append(bullet_list(choices));
    message.append("\n\nTurn it into a rule: what identifies the files, and which folder they go to (or none).");
    return message;
}

// The properties are added in the order in which read_rule_reply takes the texts of an array
// answer; keep the two in step.
OrderedJson rule_schema(std::span<const std::string> choices) {
    OrderedJson properties = OrderedJson::object();
    properties["keyword"] = {{"type", "string"},
                             {"description", "Word or short phrase that identifies matching files, lowercase"}};
    properties["folder"] = {{"type", "string"}, {"enum", folder_enum(choices)}};
    properties["reason"] = {{"type", "string"}, {"description", "The rule restated in one short plain sentence"}};
    OrderedJson schema = OrderedJson::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = OrderedJson::array({"keyword", "folder", "reason"});
    return schema;
}

std::optional<RuleReply> read_rule_reply(const OrderedJson& answer, std::span<const std::string> choices) {
    RuleReply reply;
    if (answer.is_object()) {
        // Duplicate members were refused when the answer was parsed.
        for (auto [key, field] : {std::pair{"keyword", &reply.keyword}, std::pair{"folder", &reply.folder},
                                  std::pair{"reason", &reply.reason}}) {
            // A missing member or one that is not text refuses the whole reply; additional members
            // are ignored.
            const auto found = answer.find(key);
            if (found == answer.end() || !found->is_string()) return std::nullopt;
            *field = found->get<std::string>();
        }
    } else if (answer.is_array() && answer.size() == 3 &&
               std::all_of(answer.begin(), answer.end(), [](const OrderedJson& v) { return v.is_string(); })) {
        // Filled by position, so this depends on the order of the fields in RuleReply.
        reply = {answer[0].get<std::string>(), answer[1].get<std::string>(), answer[2].get<std::string>()};
    } else {
        return std::nullopt;
    }
    reply.keyword = to_lower(trim_whitespace(reply.keyword));
    // The folder is compared as it came, without trimming or a change of case. "none" is refused
    // here because it is in the schema but not in the choices.
    if (std::find(choices.begin(), choices.end(), reply.folder) == choices.end()) return std::nullopt;
    // Counted after trimming and lower-casing: " AB1 " becomes "ab1" and passes with three, while
    // "a-b" has only two and is refused.
    if (alphanumerics(reply.keyword) < MIN_KEYWORD_ALPHANUMERICS) return std::nullopt;
    return reply;
}

std::optional<RuleReply> ai_rule_from_sentence(std::string_view sentence, std::span<const std::string> choices) {
    const ModelBackend backend = current_backend();
    if (!backend) return std::nullopt;
    const auto answer =
        chat_with_model(backend->address, backend->model, rule_question(sentence, choices), rule_schema(choices));
    if (!answer) return std::nullopt;
    return read_rule_reply(*answer, choices);
}

std::optional<ParsedRule> read_rule_with_model(AppState& state, const Settings& settings, std::string_view sentence,
                                               const FolderInventory& inventory, const fs::path& home) {
    // The setting is tested first, so the engine is not probed when the user has switched AI off.
    if (!settings.use_ai || !probe_ai_engine().available) return std::nullopt;
    // Declared outside the block so that the list outlives the database lock. It stays empty when
    // loading fails.
    std::vector<Company> companies;
    {
        auto db = state.lock_db();
        // A failure only narrows what is kept out of the choices.
        if (auto loaded = load_companies(*db, inventory.work_folders)) companies = std::move(*loaded);
    }
    const std::vector<std::string> choices =
        prompt_folders(inventory.folders, home, companies, expand_home(settings.archive_dir.native()));
    // No lock is held while the model thinks.
    const auto reply = ai_rule_from_sentence(sentence, choices);
    if (!reply) return std::nullopt;
    // The chosen folder is relative, so "/" appends it to home; an absolute path would replace
    // home instead.
    return ParsedRule{.keyword = reply->keyword, .dest = home / reply->folder};
}

}  // namespace vantoli
