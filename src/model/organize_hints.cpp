/*
 * Asks the local model where uncertain files belong, stores each outcome in ai_hints and runs an
 * organizing pass over the files that got a usable answer. refresh_ai_hints works in two stages:
 * it first builds all questions from the database, then asks them one by one and records each
 * reply before the next is sent. One list of folder choices, fixed at the start of the run, feeds
 * the prompt, the answer schema and the check of the reply, so an accepted folder is one that was
 * offered.
 */
#include "model/organize_hints.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/log.h"
#include "core/skip_rules.h"
#include "engine/engine_state.h"
#include "engine/organize_pass.h"
#include "engine/review_commands.h"
#include "entities/companies.h"
#include "learn/inventory.h"
#include "model/local_http.h"
#include "model/model_chat.h"
#include "model/model_status.h"
#include "model/rule_reading.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Compared with the whole lower-case phrase, not with parts of it: "notes" is refused, while
// "meeting notes" passes.
constexpr std::array<std::string_view, 38> GENERIC_KINDS = {
    "document",      "documents",    "file",        "files",      "pdf",
    "pdf file",      "pdf document", "text",        "text file",  "text document",
    "word document", "docx",         "spreadsheet", "excel file", "excel spreadsheet",
    "presentation",  "powerpoint",   "slides",      "image",      "photo",
    "picture",       "screenshot",   "html",        "html file",  "web page",
    "webpage",       "csv",          "csv file",    "json",       "json file",
    "data",          "data file",    "archive",     "zip file",   "unknown",
    "other",         "misc",         "notes",
};

// Matches path and modification time together. A file stored with time 100 and since changed to
// 200 isn't found, so it is asked about again.
constexpr std::string_view SELECT_ASKED = "SELECT 1 FROM ai_hints WHERE path = ?1 AND modified = ?2";
constexpr std::string_view SELECT_TEXT = "SELECT category, text FROM files WHERE path = ?1";
constexpr std::string_view SELECT_KNOWN = "SELECT 1 FROM files WHERE path = ?1";
// Keeps one row per path: the answer for a newer version replaces the one for the older.
constexpr std::string_view UPSERT_HINT =
    "INSERT INTO ai_hints (path, modified, folder, what, high, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "         ON CONFLICT(path) DO UPDATE SET modified = excluded.modified, folder = excluded.folder, what = "
    "excluded.what, high = excluded.high, at = excluded.at";

// One file to ask about, gathered under the database lock.
struct Question {
    std::string path;
    // Read before the model is asked and stored with the answer. If the file changes meanwhile,
    // the row belongs to the old version and the new one still counts as unasked.
    std::int64_t modified = 0;
    std::string name;
    std::string message;
};

// The first `count` characters.
std::string_view first_chars(std::string_view text, size_t count) {
    // Counts code points, not bytes, so the cut can't fall inside a character: two characters of
    // "añb" are three bytes, "añ".
    size_t offset = 0;
    for (size_t taken = 0; taken < count && offset < text.size(); ++taken)
        offset += decode_utf8_at(text, offset).length;
    return text.substr(0, offset);
}

// The log's own escaping, without the list brackets around it: quotation
// marks, backslashes and control characters escaped, so neither a file name
// nor a model's words can forge a line of the log.
std::string escaped_for_log(std::string_view text) {
    const std::string item(text);
    const std::string list = format_arg_list(std::span<const std::string>(&item, 1));
    // The one-item list has the form ["…"], so dropping two characters at each end leaves just the
    // escaped item.
    return list.substr(2, list.size() - 4);
}

// Control characters would break the one-line reason texts the kind of
// document is shown in.
std::string single_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const CodePoint& c : decode_utf8(text)) {
        // Covers the ASCII and C1 control ranges, DEL, and the Unicode line and paragraph
        // separators. Each becomes one space, so "a\r\nb" ends up with two.
        if (c.value < 0x20 || c.value == 0x7F || (c.value >= 0x80 && c.value < 0xA0) || c.value == 0x2028 ||
            c.value == 0x2029)
            line.push_back(' ');
        else
            append_utf8(line, c.value);
    }
    return line;
}

std::optional<std::int64_t> modified_time(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Whole seconds; times before 1970 become 0.
    return std::max<std::int64_t>(info.st_mtim.tv_sec, 0);
}

// Unsure proposals first (surest first, as loaded), then the files still
// lying directly in the watched folders that no pending proposal is about.
std::vector<std::string> candidate_paths(const std::vector<Proposal>& pending, const Settings& settings) {
    std::vector<std::string> candidates;
    std::unordered_set<std::string> proposed;
    for (const Proposal& proposal : pending) {
        // Taken from sure proposals too, so the folder walk below doesn't pick up a file that
        // already has a pending proposal. The order of the result matters, because the question
        // limit cuts off its end.
        proposed.insert(proposal.src);
        if (proposal.confidence < settings.auto_threshold) candidates.push_back(proposal.src);
    }
    for (const fs::path& folder : watched_folders(settings)) {
        std::error_code error;
        // Looks at the folder's own entries without descending. An error, such as a folder that
        // doesn't exist, ends the walk of this folder only.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code kind_error;
            if (!it->is_regular_file(kind_error)) continue;
            const std::string path = it->path().string();
            if (proposed.contains(path) || it->path().filename().string().starts_with('.')) continue;
            candidates.push_back(path);
        }
    }
    return candidates;
}

// The question about one candidate, or none when it is passed over (no
// metadata, asked about in this version already, not indexed, too few
// letters). The caller holds the database lock.
Result<std::optional<Question>> question_for(Database& db, const std::string& path, std::int64_t modified,
                                             std::span<const std::string> choices) {
    auto asked = VTL_TRY(db.query(SELECT_ASKED, path, modified));
    // Checked before the text is loaded, so a version already asked about costs one lookup.
    if (VTL_TRY(asked.step())) return std::nullopt;
    auto row = VTL_TRY(db.query(SELECT_TEXT, path));
    // No row means the path isn't indexed; a null second column means there is no text to send.
    if (!VTL_TRY(row.step()) || row.is_null(1)) return std::nullopt;
    const std::string category = row.text(0);
    const std::string text = row.text(1);
    if (!has_enough_letters(text)) return std::nullopt;
    const fs::path file(path);
    // `path` keeps its raw bytes, as it is the key for the database; only the name shown to the
    // model and in the log is made valid UTF-8.
    Question question{
        .path = path, .modified = modified, .name = to_valid_utf8(file.filename().native()), .message = {}};
    std::string extension = to_valid_utf8(file.extension().native());
    // extension() includes the dot: "Scan.PDF" gives ".PDF", sent as "pdf". A name without an
    // extension gives an empty type.
    if (!extension.empty()) extension.erase(0, 1);
    question.message =
        hint_question(question.name, to_lower(extension), category, first_chars(text, HINT_TEXT_CHARS), choices);
    return question;
}

// Answers nullopt alike for no choices, no backend, a failed request and an unusable reply. The
// caller stores a marker row for each of these unless requests were cancelled.
std::optional<HintReply> ask_model(const Question& question, std::span<const std::string> choices) {
    if (choices.empty()) return std::nullopt;
    // Fetched anew for each question: fifteen questions of up to three minutes can take 45
    // minutes, longer than a status lives, so the backend may change during a run.
    const ModelBackend backend = current_backend();
    if (!backend) return std::nullopt;
    const auto answer = chat_with_model(backend->address, backend->model, question.message, hint_schema(choices));
    if (!answer) return std::nullopt;
    return read_hint_reply(*answer, choices);
}

// Writes the row of one file asked about; false when the file left its path
// while the model was asked (a move through the program re-points rows, so
// a row for the old path would be stale).
Result<bool> record(Database& db, const Question& question, const std::optional<HintReply>& reply) {
    // The check and the write below share the caller's one hold of the database lock, so no other
    // holder can re-point the row in between.
    auto known = VTL_TRY(db.query(SELECT_KNOWN, question.path));
    if (!VTL_TRY(known.step())) return false;
    // Without a reply, folder and what are stored empty and high as 0. Such a row still matches
    // SELECT_ASKED, which keeps the file from being asked about again in this version.
    VTL_TRY(db.execute(UPSERT_HINT, question.path, question.modified, reply ? reply->folder : std::string(),
                       reply ? reply->what : std::string(), static_cast<std::int64_t>(reply && reply->high ? 1 : 0),
                       unix_now()));
    return true;
}

OrderedJson choice_enum(std::span<const std::string> choices) {
    OrderedJson values = OrderedJson::array();
    for (const std::string& choice : choices) values.push_back(choice);
    // Gives the model a way to decline. read_hint_reply then refuses the answer, as long as "none"
    // isn't itself an offered choice.
    values.push_back("none");
    return values;
}

}  // namespace

bool has_enough_letters(std::string_view text) {
    size_t letters = 0;
    for (size_t offset = 0; offset < text.size();) {
        const CodePoint c = decode_utf8_at(text, offset);
        offset += c.length;
        // Setting bit 0x20 folds A–Z onto a–z: 'Q' (0x51) becomes 'q' (0x71), while '@' and '['
        // land just outside the range. Other characters count only if validly encoded, above
        // U+00A9 and letters.
        const bool letter = c.value < 0x80 ? ((c.value | 0x20) >= 'a' && (c.value | 0x20) <= 'z')
                                           : c.valid && c.value > 0xA9 && is_letter(c.value);
        // Stops at the 80th letter, so a long text isn't read to its end. Digits and signs don't
        // count: 79 letters among thousands of digits are too few.
        if (letter && ++letters >= HINT_MIN_LETTERS) return true;
    }
    return false;
}

bool is_generic_kind_phrase(std::string_view phrase) {
    while (phrase.starts_with("a ")) phrase.remove_prefix(2);
    while (phrase.starts_with("an ")) phrase.remove_prefix(3);
    // An empty phrase counts as generic as well. "a pdf document" is looked up as "pdf document"
    // and found; "a rent agreement" isn't.
    phrase = trim_whitespace(phrase);
    return phrase.empty() || std::find(GENERIC_KINDS.begin(), GENERIC_KINDS.end(), phrase) != GENERIC_KINDS.end();
}

std::string hint_question(std::string_view name, std::string_view extension, std::string_view category,
                          std::string_view text, std::span<const std::string> choices) {
    std::string message = "File name: ";
    message.append(name).append("\nType: ").append(extension).append(" (").append(category).append(")\n");
    // The blank line separates the file's own text from the folder list.
    message.append("Beginning of its text: ").append(text).append("\n\nFolders:\n").append(bullet_list(choices));
    message.append(
        "\n\nWhat specific kind of document is this, and which folder is meant for that kind of document? Say none "
        "if no folder is clearly meant for it.");
    return message;
}

// The member order written here doesn't reach the server: chat_request_body sorts the schema's
// objects, so the properties go out as certainty, folder, what. The `required` array keeps its
// order.
OrderedJson hint_schema(std::span<const std::string> choices) {
    OrderedJson properties = OrderedJson::object();
    properties["what"] = {
        {"type", "string"},
        {"description",
         "The specific kind of document, e.g. rent agreement, boarding pass, recipe, salary slip — or unclear"}};
    properties["folder"] = {{"type", "string"}, {"enum", choice_enum(choices)}};
    // Three levels are offered, but only "high" is told apart later; "medium" and "low" both give
    // high = false.
    properties["certainty"] = {{"type", "string"}, {"enum", OrderedJson::array({"high", "medium", "low"})}};
    OrderedJson schema = OrderedJson::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = OrderedJson::array({"what", "folder", "certainty"});
    return schema;
}

// Turns either accepted shape into three texts, then normalizes and checks them in one place. For
// example, ["Leases", "high", "Rent Agreement."] with "Leases" offered gives folder "Leases", what
// "rent agreement" and high = true.
std::optional<HintReply> read_hint_reply(const OrderedJson& answer, std::span<const std::string> choices) {
    std::string folder, certainty, what;
    if (answer.is_object()) {
        const auto text_of = [&](const char* key) -> std::optional<std::string> {
            const auto found = answer.find(key);
            if (found == answer.end() || !found->is_string()) return std::nullopt;
            return found->get<std::string>();
        };
        // "what" and "reason" are one member under two names: both given is
        // the member twice.
        if (answer.contains("what") && answer.contains("reason")) return std::nullopt;
        const auto f = text_of("folder");
        const auto c = text_of("certainty");
        const auto w = answer.contains("what") ? text_of("what") : text_of("reason");
        // One missing or non-text member refuses the whole answer; nothing is filled in with a
        // default.
        if (!f || !c || !w) return std::nullopt;
        folder = *f, certainty = *c, what = *w;
    } else if (answer.is_array() && answer.size() == 3 &&
               std::all_of(answer.begin(), answer.end(), [](const OrderedJson& v) { return v.is_string(); })) {
        folder = answer[0].get<std::string>(), certainty = answer[1].get<std::string>();
        what = answer[2].get<std::string>();
    } else {
        return std::nullopt;
    }
    const std::string line = single_line(what);
    // A view into `line`, which therefore has to be a named variable that outlives it.
    std::string_view kind = trim_whitespace(line);
    while (kind.ends_with('.')) kind.remove_suffix(1);
    // Lower-cased before the checks below, since they compare with lower-case words. Certainty is
    // compared as it came, so "High" doesn't count as high.
    HintReply reply{.folder = std::move(folder), .what = to_lower(kind), .high = certainty == "high"};
    // The schema asks for an offered folder, but the reply is checked all the same, byte for byte.
    if (std::find(choices.begin(), choices.end(), reply.folder) == choices.end()) return std::nullopt;
    // "unclear" is the word the schema's description gives the model for a document it can't name.
    // A text of full stops alone is empty by now and refused too.
    if (reply.what.empty() || reply.what == "unclear" || is_generic_kind_phrase(reply.what)) return std::nullopt;
    return reply;
}

std::string hint_log_line(std::string_view name, const std::optional<HintReply>& reply) {
    std::string line = "ai: " + escaped_for_log(name) + " → ";
    if (!reply) return line + "None";
    return line + "Some((\"" + escaped_for_log(reply->folder) + "\", \"" + escaped_for_log(reply->what) + "\", " +
           (reply->high ? "true" : "false") + "))";
}

Result<std::vector<fs::path>> refresh_ai_hints(AppState& state, const Settings& settings, const fs::path& home) {
    std::vector<fs::path> answered;
    // The availability check comes before any database or folder work, so a run without a model
    // costs at most one model-list request.
    if (!settings.use_ai || !probe_ai_engine().available) return answered;

    const std::array organize{ProposalKind::Organize};
    std::vector<Proposal> pending;
    {
        // The block ends the lock before the watched folders are walked and the inventory is
        // loaded.
        auto db = state.lock_db();
        pending = VTL_TRY(load_pending_proposals(*db, organize));
    }
    const std::vector<std::string> candidates = candidate_paths(pending, settings);

    const fs::path archive = expand_home(settings.archive_dir.native());
    const FolderInventory inventory = load_folder_inventory(state.folder_cache(), home, archive);
    std::vector<Company> companies;
    {
        auto db = state.lock_db();
        // Needs the work folders from the inventory, so it can't be loaded together with the
        // proposals above.
        companies = VTL_TRY(load_companies(*db, inventory.work_folders));
    }
    const std::vector<std::string> choices = prompt_folders(inventory.folders, home, companies, archive);

    // Gathered under the lock, one candidate at a time, with the file's
    // metadata read outside it.
    std::vector<Question> questions;
    for (const std::string& path : candidates) {
        // Counts questions, not candidates: files passed over take no place, so later candidates
        // move up until fifteen questions are gathered.
        if (questions.size() == MAX_HINT_QUESTIONS) break;
        const auto modified = modified_time(path);
        if (!modified) continue;
        // Taken anew for each candidate and released at the end of the round, which lets other
        // threads reach the database in between.
        auto db = state.lock_db();
        if (auto question = VTL_TRY(question_for(*db, path, *modified, choices)))
            questions.push_back(std::move(*question));
    }

    for (const Question& question : questions) {
        // No lock while the model thinks: commands and passes go on.
        const std::optional<HintReply> reply = ask_model(question, choices);
        // A question cut short by quitting was not answered: no marker row,
        // so the file is asked about again next time.
        if (model_requests_cancelled()) break;
        write_log(hint_log_line(question.name, reply));
        bool recorded = false;
        {
            auto db = state.lock_db();
            recorded = VTL_TRY(record(*db, question, reply));
        }
        // Both are required: without a row the pass would find no hint for the file, and without a
        // reply the row holds none.
        if (recorded && reply) answered.emplace_back(question.path);
    }
    return answered;
}

void organize_with_model_hints(AppState& state) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    const auto answered = refresh_ai_hints(state, settings, home);
    // An error from the run ends here without a pass, though rows already written stay. Cancelling
    // skips the pass even when some files were answered.
    if (!answered || answered->empty() || model_requests_cancelled()) return;

    Settings pass_settings = settings;
    // The same folders that candidate_paths walked, set on a copy because the settings read above
    // are const.
    pass_settings.watched = watched_folders(settings);
    // Only the answered files are handed over. Until onboarding is finished the pass runs with
    // AutoApply::Never.
    const auto stats = organize_pass(state, pass_settings, home, *answered,
                                     settings.onboarded ? AutoApply::Allowed : AutoApply::Never);
    if (!stats) return;
    if (settings.notify_moves) {
        const PassNotices notices = pass_notices(state);
        // Either notice callback may be unset, so each is tested before it is called. The database
        // lock is held for the moves notice only and released before the duplicates notice.
        if (stats->session_id && notices.announce_moves) {
            auto db = state.lock_db();
            notices.announce_moves(*db, *stats->session_id);
        }
        if (notices.announce_duplicates) notices.announce_duplicates(stats->already_have);
    }
    // Sent even when move notices are switched off, so the front end still learns of the pass.
    emit_event(EVENT_UPDATED, OrderedJson(*stats));
    state.shell()->refresh_tray();
}

}  // namespace vantoli
