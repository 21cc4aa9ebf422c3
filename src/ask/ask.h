// The ask box: one plain-English request ("Organize my Desktop", "Invoices go
// into Finance", "undo", "pause") read by fixed phrases and patterns into one
// intent, carried out at once, and answered with a sentence and, where it
// helps, the view to open. A search is handed back to the page, which runs it
// through search_files; everything else is done here. No language model.
//   ask {text} -> {"message": ..., "view": "search"|"review"|"history"|null, "query": ...|null}
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/dispatcher.h"
#include "core/app_state.h"
#include "core/categories.h"
#include "core/company.h"
#include "core/folder_inventory.h"
#include "core/home_folders.h"
#include "core/proposal.h"
#include "core/settings.h"
#include "engine/pass_stats.h"
#include "platform/user_dirs.h"

namespace vantoli {

inline constexpr std::string_view ASK_HELP =
    "Try “Put my invoices into the right folders”, “Organize my Desktop”, “Make a folder for Corvanta” or “Find my "
    "laptop invoice”.";
inline constexpr std::string_view ASK_NOTHING_TO_ORGANIZE = "Nothing to organize there.";
inline constexpr std::string_view ASK_NOTHING_TO_UNDO = "There's nothing to undo.";
inline constexpr std::string_view ASK_PAUSED = "Paused — nothing will move until you resume.";
inline constexpr std::string_view ASK_RESUMED = "Resumed.";
// Added to an organize answer that moved nothing when the request named a
// folder: no rule came of it, and where one is made.
inline constexpr std::string_view ASK_NO_RULE_SAVED =
    " No rule was saved. To make one, add “{}” in Preferences → Rules & limits.";
// The answer to a request that says what never to do: Ask makes no such
// promise itself; "Never touch" in Preferences keeps it. A name the request
// gives ("called todo") is offered as the pattern to add there.
inline constexpr std::string_view ASK_NEVER_NAMED =
    "To keep files called “{}” where they are, add *{}* under Never touch in Preferences → Rules & limits.";
inline constexpr std::string_view ASK_NEVER =
    "To keep something where it is, add its folder, name or file type under Never touch in Preferences → Rules & "
    "limits.";
// The rule offered when the request's own words make none the grammar reads
// back the same.
inline constexpr std::string_view ASK_RULE_EXAMPLE = "Anything related to Acme goes inside my Clients/Acme folder";
// Proposals the request applies by itself need at least this confidence,
// whatever the organize mode.
inline constexpr uint8_t ASK_SURE_CONFIDENCE = 75;
inline constexpr std::string_view ASK_SESSION_LABEL = "Organized on request";

struct AskAnswer {
    std::string message;
    std::optional<std::string> view;   // "search", "review" or "history"
    std::optional<std::string> query;  // only with view "search"

    bool operator==(const AskAnswer&) const = default;
};

// {"message", "view", "query"} in that order, absent values as null.
void to_json(OrderedJson& json, const AskAnswer& answer);

// Which categories and kinds a request names, each once, first mention first.
struct RequestFilter {
    std::vector<std::string> categories;
    std::vector<FileKind> kinds;

    bool empty() const { return categories.empty() && kinds.empty(); }
    bool operator==(const RequestFilter&) const = default;
};

// Refused: a sentence that says what not to do; it is answered with the rule
// grammar's refusal and nothing runs.
enum class AskIntentKind { Search, Company, Rule, Organize, Undo, Pause, Help, Refused, Never };

struct AskIntent {
    AskIntentKind kind = AskIntentKind::Help;
    // Search: the query; Company: the name as typed; Rule: the sentence,
    // trimmed; Refused and Never: the answer. Empty otherwise.
    std::string text;
    // Organize only.
    RequestFilter filter;
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> company;
    // Organize only: when the request reads like a rule naming a folder ("put
    // payslips in my Finance/Payslips folder"), a rule sentence that stores
    // it, offered when nothing moves, since asking stores no rule.
    std::optional<std::string> rule_example;
    // Organize only: the folder such a request puts files into. Files move
    // into it (or below it) and nowhere else, and what is already inside it
    // stays; one outside the home folder is refused as a correction's is.
    // `filter`, `folder` and `company` are then read from the words before
    // it, so that its own name picks neither the files nor where they come
    // from.
    std::optional<std::filesystem::path> destination;
    // Organize only: the request's words for which files, normalized (quote
    // marks kept), before the folder they go into: they may name a file ("put
    // Roof Quote.pdf in ...") rather than a kind or a sender (files_named).
    std::string subject;
    // Organize only: the subject's own words as typed (asked_for). A request
    // that puts files into a folder and whose words name no file, kind,
    // company or folder moves nothing and says so.
    std::string asked_for;
    // Pause only: on (pause) or off (resume).
    bool pause = false;

    bool operator==(const AskIntent&) const = default;
};

// Where a standard folder is (user_dir in the program); none falls back to
// the home folder joined with its English name.
using UserDirLookup = std::function<std::optional<std::filesystem::path>(UserDir)>;

// Trimmed, lower-cased (full Unicode rules), the trailing run of ".", "!"
// and "?" removed.
std::string normalize_request(std::string_view typed);

// The intent of a request. `typed` is the text as typed (names and rule
// sentences keep its letter case), `normalized` its normalize_request.
// Reads the rule grammar only as a test; changes nothing.
AskIntent classify_request(std::string_view typed, std::string_view normalized, const FolderInventory& inventory,
                           std::span<const Company> companies, const std::filesystem::path& home,
                           const HomeFolders& library, const UserDirLookup& user_dirs);

// The category and kind words of the search box found in the request.
RequestFilter read_request_filter(std::string_view normalized);

// Home joined with the first standard folder the request names ("downloads",
// "desktop", ...), or none.
std::optional<std::filesystem::path> named_known_folder(std::string_view normalized, const std::filesystem::path& home);

// named_known_folder, else the shallowest inventory folder named by the word
// before "folder" ("tidy the taxes folder"), else none.
std::optional<std::filesystem::path> named_folder(std::string_view normalized, const std::filesystem::path& home,
                                                  std::span<const FolderEntry> folders);

// The proposals for the candidates that the filter lets through (all of
// them for an empty filter), in the given order.
std::vector<Proposal> filter_request_proposals(std::vector<Proposal> pending,
                                               const std::unordered_set<std::string>& candidates,
                                               const RequestFilter& filter);

// The entries among `entries` that a request's words (AskIntent::subject)
// name. Past the request's verb and words like "my", "the" or "called", the
// words name an entry when they begin with its name, with or without its
// extension, in any letter case and however many blanks lie between its
// words, and either end there or go on with a word like "in", "into" or
// "from" ("put roof quote in Documents/House"). An entry whose name is only
// the start of the words ("roof quote" of "roof quote 2") is not named.
// When several are named, those with the longest name the words give. When
// the request names a folder to look in (`folder_named`), the name must be
// followed by such a word, so "tidy my desktop" never names a file "desktop".
// A name made only of kind and common words ("invoices", "my receipts",
// "everything"), or one that ends with a kind word ("utility bills", "card
// statements"), names its file only with its extension or in quotes:
// unquoted, such words stay a kind of file, the words before the kind word
// saying which of that kind ("put my invoices into the right folders" beside
// invoices.csv, "tidy my utility bills" beside utility bills.ods).
std::vector<std::filesystem::path> files_named(std::span<const std::filesystem::path> entries, std::string_view subject,
                                               bool folder_named);

// Whether a request's words name a file outright: by its whole name,
// extension and all ("quote.pdf"), in quotes ("“invoices”"), or with a word
// written as only a file's name writes it, joined with "_" or of letters and
// digits together ("invoice_0423", "scan0007"), unless a kind word follows
// and that word says which of the kind ("my q3 invoices") or the request
// names a company (`company_named`: "put 3M files in ..."). Such a request is
// about that file alone, so when no such file is there, nothing else is taken
// in its place. Without quotes, a kind word stays a kind ("invoices", "my
// receipts", "utility bills"), whatever files are named after it.
bool names_a_file(std::string_view subject, bool company_named = false);

// The request's own words for which files, as typed: past its verb and
// words like "my", "the" or "called", before where they go or come from,
// without the quote marks around them ("Roof Quote.pdf", "quote", "..").
// Empty when they say no more than "everything" or "all the files".
std::string asked_for(std::string_view subject);

// Ids of the organize proposals sure enough to apply at once, in order.
std::vector<std::string> sure_request_ids(std::span<const Proposal> kept);

// What a request that names a destination moves, among the kept proposals:
// the sure ones (sure_request_ids) that go into the destination or below it,
// and the sure ones that go elsewhere, which then go into the destination
// itself. A proposal for a file already inside the destination is never
// among them.
struct MovesInto {
    std::vector<std::string> as_offered;
    std::vector<std::string> redirected;

    bool operator==(const MovesInto&) const = default;
};
MovesInto moves_into(std::span<const Proposal> kept, const std::filesystem::path& destination);

// The answer to an organize request: `done` applied, `review` kept for a
// person to look at, the noun "files" or, with a filter, "matching files",
// each count with its own number ("Organized 1 matching file."). `review`
// is what Review then lists for what the request is about: the organize
// offers for its files that still wait (a copy offered for clean-up is not
// counted). A request that looked only in the watched folders adds
// "Looked in ~/Downloads and ~/Desktop, the folders Vantoli watches."
AskAnswer organize_answer(uint64_t done, uint64_t review, bool filtered);

// The answer to a request that looked only in the watched `folders` (no
// folder, company or kind of file named, so nothing the program filed
// elsewhere) and found nothing to move: where it looked, never that the
// files asked for are in place. "Nothing to move in ~/Downloads or
// ~/Desktop, the folders Vantoli watches."
AskAnswer nothing_to_move_in(std::span<const std::filesystem::path> folders, const std::filesystem::path& home);

// A rule sentence for a request that reads like a rule naming a folder, which
// the grammar reads back to the same keyword and folder; none for any other
// request. `typed` is the request as typed, `normalized` its
// normalize_request.
std::optional<std::string> rule_example_for(std::string_view typed, std::string_view normalized,
                                            std::span<const FolderEntry> folders, const HomeFolders& library);

// Appends each path of `moved` that names an existing file.
void append_moved_files(std::vector<std::filesystem::path>& paths, const std::unordered_set<std::string>& moved);

// What the ask box sets off in the companies' commands: the program's own
// (register_ask_commands(table)) unless a test hands in others. Without
// create_company, a request for a company's folder fails with
// ASK_NO_COMPANIES.
struct AskServices {
    // Stores the company (folder chosen there) and gathers its files; takes
    // the locks it needs itself.
    std::function<Result<PassStats>(AppState& state, const Settings& settings, const std::filesystem::path& home,
                                    std::string_view name)>
        create_company;
};
inline constexpr std::string_view ASK_NO_COMPANIES = "Company folders can't be made from here yet.";

// The command's body. The folder walk runs before the database lock is
// taken, and the organizing pass and company gathering run without it (they
// take it in their own stages). Only a pause or resume touches the settings
// (through set_paused); the windows are told to reload only when something
// stored changed.
Result<AskAnswer> ask(AppState& state, std::string_view text, const AskServices& services);

// `ask` {text}, asynchronous, over the program's company commands.
void register_ask_commands(CommandTable& table);
// The same over `services` (tests).
void register_ask_commands(CommandTable& table, AskServices services);

}  // namespace vantoli
