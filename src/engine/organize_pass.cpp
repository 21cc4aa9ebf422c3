#include "engine/organize_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/paths.h"
#include "base/regex.h"
#include "base/text.h"
#include "core/categories.h"
#include "core/proposal.h"
#include "core/settings_rows.h"
#include "core/threads.h"
#include "core/wal_folder.h"
#include "engine/duplicates.h"
#include "engine/home_paths.h"
#include "engine/ledger.h"
#include "engine/memo_file.h"
#include "engine/recording.h"
#include "engine/stored_files.h"
#include "engine/stored_state.h"
#include "engine/waiting.h"
#include "entities/own_businesses.h"
#include "understand/analysis.h"
#include "understand/folder_stats.h"
#include "understand/folder_understanding.h"
#include "understand/identical.h"
#include "understand/planner.h"
#include "understand/pref_keys.h"
#include "understand/skip_reasons.h"
#include "understand/thread_memo.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Folders are sorted inside at most this many levels below a root.
constexpr int MAX_SORT_DEPTH = 2;

constexpr std::string_view CHOICE_SORT = "sort";
constexpr std::string_view CHOICE_KEEP = "keep";

// What a generic folder holding one of these is: a website, handled whole.
constexpr std::string_view WEBSITE_EXTENSIONS[] = {"html", "htm", "css", "scss", "js", "ts", "jsx", "tsx", "php"};

const Regex& generic_folder_pattern() {
    return VTL_STATIC_REGEX(
        R"((?i)^(?:images?|photos?|pictures?|pics?|screenshots?|screen shots|downloads?|new folder|untitled folder|untitled|misc|miscellaneous|stuff|files|export|exports|temp|tmp|unsorted|random|camera|camera roll|dcim|iphone|android|whatsapp(?: images?| media)?|mobile|phone|saved|scans?|documents?|docs)(?:[\s_-]*(?:\(\d+\)|\d+|from \d{4}|\d{4}))?$|^(?:drive-download-|takeout|photos from \d{4}|onedrive_\d))");
}

bool has_project_marker_inside(const fs::path& folder) {
    for (std::string_view marker : PROJECT_MARKER_NAMES) {
        std::error_code ec;
        if (fs::exists(folder / marker, ec)) return true;
    }
    return false;
}

enum class Contents { Unlistable, Website, NoVisibleSubfolder, VisibleSubfolder };

// One reading of a folder's entries: the first web file ends it.
Contents read_contents(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return Contents::Unlistable;
    bool subfolder = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The type the listing gives, so that most entries cost no status call.
        std::error_code type_ec;
        const bool link = it->is_symlink(type_ec);
        if (type_ec) continue;
        const bool folder = !link && it->is_directory(type_ec);
        if (type_ec) continue;
        const std::string name = to_lower(it->path().filename().native());
        if (folder) {
            if (name.empty() || !name.starts_with('.')) subfolder = true;
            continue;
        }
        if (link || name.starts_with('.')) continue;
        const size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string_view after = std::string_view(name).substr(dot + 1);
        if (std::ranges::find(WEBSITE_EXTENSIONS, after) != std::end(WEBSITE_EXTENSIONS)) return Contents::Website;
    }
    return subfolder ? Contents::VisibleSubfolder : Contents::NoVisibleSubfolder;
}

struct StackEntry {
    fs::path path;
    int depth = 0;
    // The listing that found it said it is a file or a link: never
    // expanded, so its status need not be asked.
    bool listed_not_folder = false;
};

class Walk {
public:
    Walk(const SkipRules& rules, const FolderChoices& choices, bool sort_messy, const fs::path& home)
        : m_rules(rules), m_choices(choices), m_sort_messy(sort_messy), m_home_folders(home_folders_for(home)) {}

    WalkResult run(std::vector<StackEntry> roots) {
        m_stack = std::move(roots);
        while (!m_stack.empty()) {
            StackEntry entry = std::move(m_stack.back());
            m_stack.pop_back();
            if (should_expand(entry))
                expand(entry);
            else
                m_result.candidates.push_back(std::move(entry.path));
        }
        return std::move(m_result);
    }

private:
    bool should_expand(const StackEntry& entry) const {
        if (entry.listed_not_folder) return false;
        // Offered whole instead, so that the analysis says why it stays.
        if (!is_text_path(entry.path)) return false;
        const auto attributes = read_path_attributes(entry.path);
        if (!attributes) return false;
        if (attributes->type == EntryType::Symlink) return false;
        if (entry.depth > MAX_SORT_DEPTH) return false;
        if (attributes->type != EntryType::Directory) return false;
        // A folder that must never be moved is still offered, so that the
        // analysis reports why it stays.
        if (folder_skip_reason(m_rules, entry.path, *attributes)) return false;
        if (auto choice = m_choices.find(entry.path.native()); choice != m_choices.end()) {
            if (choice->second == CHOICE_SORT) return true;
            if (choice->second == CHOICE_KEEP) return false;
        }
        return m_sort_messy && is_messy_folder(entry.path);
    }

    bool is_messy_folder(const fs::path& folder) const {
        if (!folder.has_relative_path() || !folder.has_parent_path()) return false;
        if (!is_not_home_root(folder.parent_path(), m_home_folders)) return false;
        if (!is_generic_folder_name(entry_name(folder))) return false;
        if (has_project_marker_inside(folder)) return false;
        // A generic folder of loose files is handled whole.
        return read_contents(folder) == Contents::VisibleSubfolder;
    }

    void expand(const StackEntry& entry) {
        const std::string name = entry_name(entry.path);
        for (fs::path& inside : folder_entries(entry.path)) {
            m_result.sorted_from.insert_or_assign(inside.native(), name);
            m_stack.push_back({std::move(inside), entry.depth + 1});
        }
        m_result.expanded.push_back(entry.path);
    }

    const SkipRules& m_rules;
    const FolderChoices& m_choices;
    const bool m_sort_messy;
    // Worked out once: the user-dirs file is not read again for every folder.
    const HomeFolders m_home_folders;
    std::vector<StackEntry> m_stack;
    WalkResult m_result;
};

// Hidden and system files and vanished paths are counted, never listed.
bool listed_skip(SkipCode code) { return code != SkipCode::Hidden && code != SkipCode::Vanished; }

bool is_invoice_or_receipt(const Analysed& analysis) {
    const Category category = analysis.classification.category;
    return category == Category::Invoice || category == Category::Receipt;
}

std::optional<std::string_view> readable_text(const Analysed& analysis) {
    if (!analysis.text || analysis.text->empty()) return std::nullopt;
    return std::string_view(*analysis.text);
}

std::string joined_keys(const std::set<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) {
        if (!text.empty()) text += ',';
        text += key;
    }
    return text;
}

// What the own-business step reads of the store: the stored invoice and
// receipt texts (kept, not copied) and the user's answers, with the texts the
// pass just read.
struct BusinessInputs {
    std::vector<InvoiceText> fresh;
    KeptInvoiceTexts stored;
    std::map<std::string, bool> answers;
};

// A stored invoice or receipt the pass found to be something else counts no
// more: it gives way to no text, as the store will once the pass records it.
// None when the pass read no invoice or receipt and found none to be
// something else: the businesses stay as the context has them.
Result<std::optional<BusinessInputs>> read_business_inputs(Database& db, const std::vector<Analysed>& analyses) {
    BusinessInputs inputs;
    std::vector<std::string> others;
    for (const Analysed& analysis : analyses) {
        if (!is_invoice_or_receipt(analysis))
            others.push_back(to_valid_utf8(analysis.facts.path));
        else if (auto text = readable_text(analysis))
            inputs.fresh.push_back({to_valid_utf8(analysis.facts.path), std::string(*text)});
    }
    inputs.stored = VTL_TRY(kept_invoice_texts(db));
    if (!others.empty() && !inputs.stored.texts->empty()) {
        std::unordered_set<std::string_view> stored;
        stored.reserve(inputs.stored.texts->size());
        for (const InvoiceText& invoice : *inputs.stored.texts) stored.insert(invoice.path);
        for (std::string& path : others)
            if (stored.contains(path)) inputs.fresh.push_back({std::move(path), std::string()});
    }
    if (inputs.fresh.empty()) return std::nullopt;
    inputs.answers = VTL_TRY(load_businesses(db));
    return inputs;
}

// The own businesses with the invoices and receipts just read, when they
// differ from the context's: which companies are own businesses, or which
// invoices each exchanged with a party (an invoice to a party billed before
// makes the earlier one the second of two).
std::shared_ptr<const OwnBusinesses> changed_own_businesses(const BusinessInputs& inputs, const PassContext& context) {
    OwnBusinesses now = detect_own_businesses(inputs.stored, inputs.fresh, context.companies, inputs.answers);
    if (now == *context.own_businesses) return nullptr;
    return std::make_shared<const OwnBusinesses>(std::move(now));
}

// Brings the context's own businesses up to date as `changed` (with the
// invoices and receipts just read) and plans those documents again.
void update_own_businesses(std::shared_ptr<const OwnBusinesses> changed, PassContext& context,
                           std::vector<Analysed>& analyses, PassStamps& stamps) {
    context.own_businesses = std::move(changed);
    for (Analysed& analysis : analyses)
        if (is_invoice_or_receipt(analysis)) {
            Reads reads(context.now, &stamps);
            analysis.outcome = unless_filed_here(
                plan_file(analysis.facts, analysis.classification, readable_text(analysis), context, reads),
                analysis.filed_here, context.rules);
            stamps.note_again(reads.record(), path_print(analysis.facts.path));
        }
}

std::vector<StackEntry> root_entries(const std::vector<fs::path>& roots) {
    std::vector<StackEntry> entries;
    entries.reserve(roots.size());
    for (const fs::path& root : roots) entries.push_back({root, 0});
    return entries;
}

// Whether the listed entry is a file or a link, by the type the listing
// gives; a file system that gives none is asked for the entry's status.
bool listed_not_folder(int folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG || entry.d_type == DT_LNK;
    struct stat info {};
    if (::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
}

// The entries of the watched folders (or the handed paths), each with what
// the listing says of its type, so that a file costs no status call here.
// Each path is made once, from its folder's text and its name.
std::vector<StackEntry> walk_roots_of(const Settings& settings, const fs::path& home,
                                      const std::optional<std::vector<fs::path>>& paths) {
    if (paths) return root_entries(*paths);
    std::vector<StackEntry> roots;
    for (const fs::path& watched : watched_folders(settings, home)) {
        DIR* listing = ::opendir(watched.c_str());
        if (listing == nullptr) continue;
        std::string prefix = watched.native();
        if (!prefix.empty() && prefix.back() != '/') prefix += '/';
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path;
            path.reserve(prefix.size() + name.size());
            path.append(prefix).append(name);
            roots.push_back({fs::path(std::move(path)), 0, listed_not_folder(::dirfd(listing), *entry)});
        }
        ::closedir(listing);
    }
    return roots;
}

}  // namespace

bool is_generic_folder_name(std::string_view name) { return generic_folder_pattern().is_match(trim_whitespace(name)); }

WalkResult walk_roots(const std::vector<fs::path>& roots, const SkipRules& rules, const FolderChoices& choices,
                      bool sort_messy_folders, const fs::path& home) {
    return Walk(rules, choices, sort_messy_folders, home).run(root_entries(roots));
}

namespace {

// The database as one stage of a pass holds it: under the state's lock, or a
// connection whose lock the caller already holds.
class StoreHold {
public:
    explicit StoreHold(Guarded<Database>::Locked locked) : m_locked(std::move(locked)), m_db(&**m_locked) {}
    explicit StoreHold(Database& db) : m_db(&db) {}
    Database& operator*() const { return *m_db; }

private:
    std::optional<Guarded<Database>::Locked> m_locked;
    Database* m_db;
};
using HoldStore = std::function<StoreHold()>;

// A thread that waits for an extraction worker's answer gives its turn to
// another: a pass starts this many analysis threads per core, as many of
// them as there are cores computing at once.
constexpr unsigned ANALYSIS_THREADS_PER_TURN = 2;

unsigned analysis_threads(PassThreads threads, size_t candidates) {
    if (threads == PassThreads::One) return 1;
    const unsigned cores = usable_cores();
    return static_cast<unsigned>(std::min<size_t>(cores, std::max<size_t>(candidates, 1)));
}

// What the analysis made of the candidates, by candidate index: each is
// either analysed (a default Analysed stands in the other slots) or skipped.
// The analyses are kept in the one array the pass goes on with, so that no
// second array of them is needed.
struct CandidateAnalyses {
    std::vector<Analysed> analysed;
    std::vector<std::optional<Skip>> skipped;
    // The candidates before this one were analysed; those from it on were
    // not reached before the program quit.
    size_t reached = 0;
};

// Analyses every candidate, in candidate order of the results, on up to one
// computing thread per core, and as many again that compute while others
// wait for an extraction worker. Each thread takes the next candidate in
// order, so the recognition budget goes to the earliest candidates much as it
// would on one thread. A thread that cannot be started leaves its share to
// the others. Once `quitting` answers true no thread takes another
// candidate: the ones taken are finished, so what was analysed is a prefix.
CandidateAnalyses analyze_candidates(const std::vector<fs::path>& candidates, const PassContext& context,
                                     const SkipRules& rules, std::optional<std::vector<StoredFile>>& stored,
                                     AnalysisMemory& memory, PassStamps& stamps, PassThreads threads,
                                     const ProgressSink& progress, const std::function<bool()>& quitting) {
    CandidateAnalyses results;
    results.analysed.resize(candidates.size());
    results.skipped.resize(candidates.size());
    ProgressCounter read(progress, PROGRESS_READ, candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        results.skipped[i] = Skip{entry_name(candidates[i]), std::string(REASON_VANISHED), SkipCode::Vanished};
    // The folders kept plans looked at are asked about once in this pass.
    memory.pass_stamps = &stamps;
    const struct ForgetStamps {
        AnalysisMemory& memory;
        ~ForgetStamps() { memory.pass_stamps = nullptr; }
    } forget_stamps{memory};
    std::atomic<size_t> next{0};
    const unsigned computing = analysis_threads(threads, candidates.size());
    ComputeTurns turns(computing);
    const auto work = [&] {
        const ComputeTurns::Turn turn(turns);
        const ThreadMemo memo;
        while (!(quitting && quitting())) {
            const size_t i = next.fetch_add(1);
            if (i >= candidates.size()) break;
            FileAnalysis analysis =
                analyze_file(candidates[i], context, rules, stored ? &(*stored)[i] : nullptr, memory);
            // What the analysis did not take of the stored rows goes now.
            if (stored) (*stored)[i] = StoredFile();
            if (Analysed* analysed = analysed_of(analysis)) {
                results.analysed[i] = std::move(*analysed);
                results.skipped[i].reset();
            } else {
                results.skipped[i] = std::move(std::get<Skip>(analysis));
            }
            read.advance();
        }
    };

    std::vector<std::thread> helpers;
    const size_t count =
        computing == 1 ? 1 : std::min<size_t>(size_t{computing} * ANALYSIS_THREADS_PER_TURN, candidates.size());
    for (size_t n = 1; n < count; ++n) {
        auto started = spawn_named_thread(fmt::format("vantoli-pass-{}", n), work);
        if (!started) break;
        helpers.push_back(std::move(*started));
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    read.finish();
    results.reached = std::min(next.load(), candidates.size());
    return results;
}

// The highest action id so far: moves recorded after it were made while the
// pass was analysing.
Result<int64_t> last_action_id(Database& db) {
    auto row = VTL_TRY(db.query("SELECT COALESCE(MAX(id), 0) FROM actions"));
    return VTL_TRY(row.step()) ? row.int64(0) : 0;
}

// The paths that actions after `last_action` moved from or to; `last_action`
// becomes the last of them.
Result<std::set<std::string>> moved_since(Database& db, int64_t& last_action) {
    std::set<std::string> touched;
    auto rows = VTL_TRY(db.query("SELECT id, src, dst FROM actions WHERE id > ?1", last_action));
    while (VTL_TRY(rows.step())) {
        last_action = std::max(last_action, rows.int64(0));
        touched.insert(rows.text(1));
        if (!rows.is_null(2)) touched.insert(rows.text(2));
    }
    return touched;
}

// A file that a command moved (or put back) while the pass was analysing is
// no longer what was analysed: the next pass sees it where it is now.
Result<void> drop_moved_meanwhile(Database& db, int64_t& last_action, std::vector<Analysed>& analyses,
                                  PassStats& stats) {
    const std::set<std::string> touched = VTL_TRY(moved_since(db, last_action));
    if (touched.empty()) return {};
    const auto before = analyses.size();
    std::erase_if(analyses,
                  [&](const Analysed& analysis) { return touched.contains(to_valid_utf8(analysis.facts.path)); });
    stats.untouched += before - analyses.size();
    return {};
}

// The files without a stored digest whose size another file (no folder) of
// the pass shares: those the duplicates stage hashes.
std::vector<fs::path> files_of_shared_sizes(const std::vector<Analysed>& analyses) {
    std::unordered_map<uint64_t, size_t> files_by_size;
    for (const Analysed& analysis : analyses)
        if (analysis.classification.kind != FileKind::Folder) ++files_by_size[analysis.facts.size];
    std::vector<fs::path> paths;
    for (const Analysed& analysis : analyses)
        if (analysis.classification.kind != FileKind::Folder && !analysis.hash &&
            files_by_size[analysis.facts.size] > 1)
            paths.push_back(analysis.facts.path);
    return paths;
}

// Whether the writing stage may let go of the store between chunks of its
// recording: only when the pass takes the store's lock itself.
enum class Holding { Caller, PerStage };

// The stored rows of the candidates are read this many at a time, the store
// let go of between the parts (a few milliseconds each).
constexpr size_t STORED_ROWS_PART = 1024;

// How often the writing stage, having let go of the store, waits for the
// -wal to be folded in up to its last commit, so that the -wal is written
// again from its beginning rather than growing with the pass.
constexpr std::chrono::milliseconds WAL_SETTLE_EVERY{250};

// Up to this many files a pass over handed paths leaves the folder counts
// to the planner: counting one category per file costs less than counting
// every category.
constexpr size_t FEW_CANDIDATES = 16;

// How many times the duplicates stage compares the files with the store let
// go of before it keeps the store for the last round.
constexpr int DUPLICATE_SEARCH_ROUNDS = 4;

// What the stages of one pass hand each other: how the pass was asked for,
// then what each stage leaves for the next, in the order they fill it.
struct PassRun {
    HoldStore hold;
    Holding holding = Holding::Caller;
    FolderCache& folders;
    EngineState& engine;
    const Settings& settings;
    const fs::path& home;
    const std::optional<std::vector<fs::path>>& paths;
    AutoApply automatic = AutoApply::Never;
    PassThreads threads = PassThreads::PerCore;
    const ProgressSink& progress;
    OwnFilings own_filings = OwnFilings::Stay;
    // Asked between the stages and chunks: once it answers true (the
    // program quits) the pass ends there, keeping what it recorded.
    std::function<bool()> quitting = nullptr;
    // Asked right before the automatic session: true (organizing was paused
    // since the pass took its settings) applies nothing.
    std::function<bool()> paused = nullptr;
    SkipRules rules = SkipRules::from(settings);

    // Read: the context and what the store says of the candidates.
    PassStart start{};
    // Files the program filed whose offer, made at the user's request, waits
    // for them (OwnFilings::Stay).
    std::unordered_set<std::string> offered_to_user{};
    PassContext context{};
    PassLookups lookups{};
    int64_t last_action = 0;
    std::optional<std::vector<StoredFile>> stored{};
    // The rows were read whole, with nothing written between their parts,
    // and nothing was written since but by the pass itself: the store is
    // still as the pass read it (the recording reads what it compares with
    // as it goes).
    bool stored_current = false;
    StoreVersion read_at{};
    // Nothing was written between the reading of the context and of the rows.
    bool read_as_started = false;
    // The look for pending proposals whose files vanished waits for the walk,
    // which may show that it would find none.
    bool pending_look_waits = false;

    // Decide: the walk, and what the analysis made of its candidates.
    WalkResult walk{};
    DiskDigest walked{};
    PassStamps stamps{};
    std::vector<Analysed> analyses{};
    // The candidates left for later, by path print: the next pass decides
    // them again.
    std::unordered_set<uint64_t> left{};
    // The files the duplicates stage will hash, read ahead.
    DigestCache digests{};
    // What each file dealt with added to the report, and whether files of
    // a folder to rename were listed once for the folder.
    std::vector<FileTally> tallies{};
    bool renames_listed = false;
    // The ledger whose records stand for the candidates this pass does
    // not decide; the walk's candidates meanwhile.
    std::optional<Ledger> standing{};
    // Every record stands as it is: nothing to decide or write.
    bool all_stand = false;
    std::vector<fs::path> every_candidate{};
    // The candidates it decides again, by path print.
    std::unordered_set<uint64_t> deciding{};
    // What the own businesses turned out to be with the files decided (none
    // when as the context has them), worked out on the store at `version`
    // from `analyses` analyses: the writing stage takes the answer while
    // both are as they were.
    struct OwnBusinessesFound {
        StoreVersion version;
        size_t analyses = 0;
        std::shared_ptr<const OwnBusinesses> changed;
    };
    std::optional<OwnBusinessesFound> own_businesses_found{};

    // Write: copies elsewhere the files were compared with.
    std::vector<std::string> compared_with{};
    // The pass ended early: it answers for nothing it did not reach.
    bool cut_short = false;
    // Something else wrote to the store while the pass let go of it.
    bool written_meanwhile = false;
    // Over the watched folders, every candidate dirty: every stored row was
    // read.
    bool every_file = false;

    PassStats stats{};
};

// Whether the pass ends where it is, the program quitting.
bool ends_here(PassRun& run) {
    if (!run.cut_short && run.quitting && run.quitting()) run.cut_short = true;
    return run.cut_short;
}

// The analysed files a pass that ends early did not record wait for the next.
void leave_unrecorded(PassRun& run) {
    for (const Analysed& analysis : run.analyses) run.stats.left_for_later.push_back(analysis.facts.path);
    run.analyses.clear();
}

// The pending proposals whose files vanished go, and what the look read of
// the others is kept with the store's version after it, when nothing else
// wrote meanwhile (else the next pass looks again). A pass over handed files
// looks only in the watched folders, where they came from; the pass over the
// watched folders at every one. The look at the disk runs with the store let
// go of. Answers the look's reading and deletes, what it read moved out.
Result<VanishedLook> delete_vanished(PassRun& run) {
    VanishedLook look = VTL_TRY(delete_vanished_pending_proposals(
        [&run] { return run.hold(); }, run.engine.pending_sources, run.engine.clock(),
        run.paths ? std::optional(watched_folders(run.settings, run.home)) : std::nullopt));
    auto known = run.engine.pending_known.lock();
    if (look.unwritten_after)
        *known = PendingSources{.version = *look.unwritten_after, .prints = std::move(look.left)};
    else
        known->reset();
    run.pending_look_waits = false;
    return look;
}

// A pass over the watched folders on the store the last look or pass left
// leaves the look for its walk: nobody made a proposal since.
Result<bool> pending_look_can_wait(PassRun& run, Database& db) {
    if (run.paths) return false;
    const auto known = run.engine.pending_known.lock();
    return *known && (*known)->version == VTL_TRY(store_version(db));
}

// Whether the walk met the source of every pending proposal as an entry that
// is there and no link (whose target could be gone): the look would find none.
bool walk_met_pending_sources(const PassRun& run) {
    std::vector<uint64_t> met;
    met.reserve(run.walked.entries.size());
    for (const EntryStatus& entry : run.walked.entries)
        if (entry.mode != 0 && !S_ISLNK(entry.mode)) met.push_back(entry.path_print);
    std::ranges::sort(met);
    const auto known = run.engine.pending_known.lock();
    return *known && std::ranges::includes(met, (*known)->prints);
}

// Read: what the pass needs from the store, under a short hold.
Result<void> read_context(PassRun& run) {
    run.engine.analysis.recognition.refill();
    run.start.automatic = run.automatic;
    run.start.whole_folders = run.settings.organize_folders;
    {
        const StoreHold db = run.hold();
        run.pending_look_waits = VTL_TRY(pending_look_can_wait(run, *db));
    }
    // Only a pass makes proposals: a write meanwhile leaves the sources known
    // a superset of the pending ones, which the walk's check still holds to.
    if (!run.pending_look_waits) VTL_TRY(delete_vanished(run));
    const StoreHold db = run.hold();
    // A pass over a few handed files counts only the categories it plans;
    // one handed many takes the counts kept with the store's reading, as a
    // pass over the watched folders does, rather than counting them again.
    const bool few = run.paths && run.paths->size() <= FEW_CANDIDATES;
    run.context =
        VTL_TRY(build_pass_context(*db, run.folders, run.settings, run.home,
                                   few ? FolderCounting::WhenAsked : FolderCounting::Eager, run.engine.clock));
    // The watched entries the folder rule refuses are walked by no pass;
    // the user finds why on the waiting list.
    if (!run.paths) VTL_TRY(note_refused_watched_folders(*db, run.settings, run.home, run.context.now));
    run.lookups = VTL_TRY(load_pass_lookups(*db, run.context.now));
    run.last_action = VTL_TRY(last_action_id(*db));
    run.start.version = VTL_TRY(store_version(*db));
    run.start.generation = run.context.generation;
    run.start.now = run.context.now;
    return {};
}

// Decide, first: the walk of the roots, reading the file system only.
void walk_candidates(PassRun& run) {
    run.walk = Walk(run.rules, run.lookups.folder_choices, run.settings.sort_messy_folders, run.home)
                   .run(walk_roots_of(run.settings, run.home, run.paths));
}

// Marks every candidate dirty: none of the ledger's records stands, or
// what the dirty ones turned out to be reaches the others' decisions.
void mark_every_candidate_dirty(PassRun& run);

// Whether every record of `ledger` stands as it is: no candidate is
// dirty, and the walk met every entry as the ledger did, in its order and
// with nothing changing. Such a pass has nothing to decide or write, and its
// report is the ledger's.
bool all_records_stand(const PassRun& run, const std::vector<size_t>& dirty, const Ledger& ledger) {
    return dirty.empty() && !run.walked.changing && run.walked.digest == ledger.walked.digest;
}

// Mark: the candidates this pass decides. The ledger holds a record of
// every candidate the last pass over the watched folders met (its status, its
// part of the report) and of what their decisions read. The candidates whose
// status changed since, those added, those left for later and those whose
// decisions read a list that answers otherwise now are dirty; the records of
// the others stand (dirty_since). When what the records do not key changed
// (the context, the store written since, a candidate gone, more than a
// few dirty) or no pass was kept, every candidate is dirty. A pass over
// handed paths decides each of them and keeps no record. The status check (a
// call per entry) runs with nothing locked.
Result<void> mark_dirty(PassRun& run) {
    if (run.paths) return {};
    EngineState& engine = run.engine;
    run.walked = digest_walk(run.walk, run.start.whole_folders, run.start.now, run.home);
    // A pending proposal's file the walk did not meet may have vanished: it
    // is looked for now. The pass then starts from the store after the look's
    // deletes when nothing else wrote since the context was read; else it
    // starts where it did, and sees the store written.
    if (run.pending_look_waits && !walk_met_pending_sources(run)) {
        const VanishedLook look = VTL_TRY(delete_vanished(run));
        if (look.read_at == run.start.version && look.unwritten_after) run.start.version = *look.unwritten_after;
    }
    std::optional<Ledger> ledger = std::exchange(*engine.ledger.lock(), std::nullopt);
    std::optional<std::vector<size_t>> dirty;
    if (ledger) dirty = dirty_since(*ledger, run.start, run.walked, run.context);
    if (!dirty) {
        mark_every_candidate_dirty(run);
        return {};
    }
    run.every_candidate = std::move(run.walk.candidates);
    run.walk.candidates.clear();
    for (const size_t i : *dirty) {
        run.walk.candidates.push_back(run.every_candidate[i]);
        run.deciding.insert(run.walked.entries[i].path_print);
    }
    run.all_stand = all_records_stand(run, *dirty, *ledger);
    // What the standing decisions read is noted first: a path read again now
    // keeps the stamp they stood on.
    if (!run.all_stand) run.stamps.note_kept(ledger->looked_at, ledger->list_readers, run.context);
    run.standing = std::move(ledger);
    return {};
}

// A file decided again whose bytes could be those of more candidates than
// this (of its size, with no stored digest telling them apart) is not
// compared with each: the pass goes through every file instead.
constexpr size_t SAME_SIZE_COMPARED_AT_MOST = 32;

// Whether own businesses as `changed` leave every decision standing that
// the pass does not make again: the same businesses, and no list of their
// invoices with a party that answers otherwise read by another decision.
bool reaches_only_those_decided(PassRun& run, std::shared_ptr<const OwnBusinesses> changed) {
    if (changed->keys != run.context.own_businesses->keys) return false;
    std::shared_ptr<const OwnBusinesses> before = std::exchange(run.context.own_businesses, std::move(changed));
    const auto readers = readers_of_changed_lists(*run.standing, run.context);
    run.context.own_businesses = std::move(before);
    return readers && std::ranges::all_of(*readers, [&](uint64_t reader) { return run.deciding.contains(reader); });
}

// Whether what the files decided again turned out to be can reach no other
// file's decision: none holds the bytes of another candidate not decided
// again with it (which of two copies stays is weighed between both), and no
// text of theirs, as read now or as stored before, names a path in the
// watched folders (a reference that holds another file), and no invoice of
// theirs changes the own businesses. A stored digest that differs tells two
// files apart without reading them, as the search for copies does.
bool reaches_no_standing_record(PassRun& run) {
    if (run.renames_listed) return false;
    // An invoice that changes the own businesses or what they exchanged with
    // a party changes the plans of the others.
    std::optional<BusinessInputs> businesses;
    StoreVersion read_at;
    {
        const StoreHold db = run.hold();
        auto read = read_business_inputs(*db, run.analyses);
        auto version = store_version(*db);
        if (!read || !version) return false;
        businesses = std::move(*read);
        read_at = *version;
    }
    if (businesses) {
        std::shared_ptr<const OwnBusinesses> changed = changed_own_businesses(*businesses, run.context);
        run.own_businesses_found = {.version = read_at, .analyses = run.analyses.size(), .changed = changed};
        if (changed && !reaches_only_those_decided(run, std::move(changed))) return false;
    }
    std::unordered_map<uint64_t, std::vector<std::string>> same_size;
    std::unordered_set<std::string> deciding;
    for (const Analysed& analysis : run.analyses) {
        same_size.try_emplace(analysis.facts.size);
        deciding.insert(to_valid_utf8(analysis.facts.path));
    }
    for (size_t i = 0; i < run.walked.entries.size(); ++i)
        if (const EntryStatus& entry = run.walked.entries[i]; S_ISREG(entry.mode))
            if (auto found = same_size.find(entry.size); found != same_size.end())
                found->second.push_back(to_valid_utf8(run.every_candidate[i].native()));
    const std::vector<fs::path> roots = watched_folders(run.settings, run.home);
    const auto names_a_root = [&](std::string_view text) {
        return std::ranges::any_of(
            roots, [&](const fs::path& root) { return text.find(root.native()) != std::string_view::npos; });
    };
    // What the store says: the digests of the files of those sizes, and the
    // texts the files decided again had before.
    std::unordered_map<std::string, std::string> stored_digests;
    {
        const StoreHold db = run.hold();
        for (const auto& [size, paths] : same_size) {
            if (paths.size() < 2) continue;
            auto rows = (*db).query("SELECT path, hash FROM files WHERE size = ?1 AND hash IS NOT NULL", size);
            if (!rows) return false;
            while (true) {
                auto more = rows->step();
                if (!more) return false;
                if (!*more) break;
                stored_digests.insert_or_assign(rows->text(0), rows->text(1));
            }
        }
        // The text as stored: a file's earlier text, or the one a pass over
        // handed files recorded, which this pass may not read again. Asked
        // once for every file decided again (pictures left for later may be
        // thousands).
        std::vector<std::string> decided;
        decided.reserve(run.analyses.size());
        for (const Analysed& analysis : run.analyses) {
            if (analysis.text && names_a_root(*analysis.text)) return false;
            decided.push_back(to_valid_utf8(analysis.facts.path));
        }
        auto rows =
            (*db).query("SELECT text FROM files WHERE path IN (SELECT value FROM json_each(?1)) AND text IS NOT NULL",
                        dump_json(OrderedJson(decided)));
        if (!rows) return false;
        while (true) {
            auto found = rows->step();
            if (!found) return false;
            if (!*found) break;
            if (names_a_root(rows->text(0))) return false;
        }
    }
    // The files are read with the store let go of.
    for (const Analysed& analysis : run.analyses) {
        const std::vector<std::string>& others = same_size[analysis.facts.size];
        if (std::ranges::all_of(others, [&](const std::string& other) { return deciding.contains(other); })) continue;
        const auto digest = run.digests.cached_digest(analysis.facts.path, std::optional<std::string>());
        if (!digest) return false;
        const std::string own_digest(run.digests.text(*digest));
        size_t compared = 0;
        for (const std::string& other : others) {
            if (deciding.contains(other)) continue;
            if (auto stored = stored_digests.find(other);
                stored != stored_digests.end() && stored->second != own_digest)
                continue;
            if (++compared > SAME_SIZE_COMPARED_AT_MOST) return false;
            const Result<bool> same = same_file_contents(analysis.facts.path, fs::path(other));
            if (!same || *same) return false;
        }
    }
    return true;
}

// Whether an offer to organize the file waits in Review.
bool offer_waits(const StoredState& state, const fs::path& path) {
    const StoredPath* stored = state.find(path.native());
    return stored && std::ranges::any_of(stored->open_proposals, [](const StoredProposal& proposal) {
               return proposal.status == PROPOSAL_PENDING &&
                      proposal.kind == proposal_kind_text(ProposalKind::Organize);
           });
}

// Read: what the analysis reuses of the stored rows of every candidate, a
// part at a time; the recording reads what it compares with as it reaches
// the files. Without them the files' own times decide their arrivals and
// nothing is reused.
void read_stored_rows(PassRun& run) {
    PassStoredRows loaded;
    bool read = true;
    // The state stays current only while nothing is written between parts.
    bool whole = true;
    const auto& candidates = run.walk.candidates;
    loaded.files.reserve(candidates.size());
    for (size_t from = 0; read && (from == 0 || from < candidates.size()); from += STORED_ROWS_PART) {
        const StoreHold db = run.hold();
        const StoreVersion before = store_version(*db).value_or(StoreVersion{-1, -1});
        if (from == 0)
            run.read_as_started = before == run.start.version;
        else
            whole = whole && before == loaded.version;
        const auto part_end =
            candidates.begin() + static_cast<ptrdiff_t>(std::min(from + STORED_ROWS_PART, candidates.size()));
        auto part = PassStoredRows::load(
            *db, std::vector<fs::path>(candidates.begin() + static_cast<ptrdiff_t>(from), part_end), StateOf::Placed);
        if (part)
            loaded.append(std::move(*part));
        else
            read = false;
    }
    if (!read) return;
    // Asked for, the program's own filings are planned like any file. A pass
    // of the program's own neither takes back nor applies the offer a
    // request of the user's made for one: it waits for them.
    for (size_t i = 0; i < loaded.files.size(); ++i) {
        StoredFile& file = loaded.files[i];
        if (!file.placed) continue;
        if (run.own_filings == OwnFilings::Stay) {
            if (!offer_waits(loaded.state, candidates[i])) continue;
            run.offered_to_user.insert(to_valid_utf8(candidates[i].native()));
        }
        file.placed.reset();
    }
    run.stored = std::move(loaded.files);
    if (whole) {
        run.stored_current = true;
        run.read_at = loaded.version;
    }
}

// Decide, then: every candidate analysed with no lock held, the analysed
// ones kept in candidate order and the skipped ones counted.
void analyse(PassRun& run) {
    // Handed paths that turned out many (a folder among them) are planned
    // with every category counted once, not once per file.
    if (run.paths && run.walk.candidates.size() > FEW_CANDIDATES) count_category_folders(run.context);

    CandidateAnalyses results =
        analyze_candidates(run.walk.candidates, run.context, run.rules, run.stored, run.engine.analysis, run.stamps,
                           run.threads, run.progress, run.quitting);
    run.stored.reset();

    PassStats& stats = run.stats;
    stats.scanned = run.walk.candidates.size();
    // The analysed files are moved together in place, in candidate order.
    std::vector<Analysed>& analyses = run.analyses;
    analyses = std::move(results.analysed);
    size_t kept = 0;
    std::set<fs::path> to_rename;
    for (size_t i = 0; i < analyses.size(); ++i) {
        if (i >= results.reached) {
            run.stats.left_for_later.push_back(std::move(run.walk.candidates[i]));
            continue;
        }
        if (!results.skipped[i]) {
            if (kept != i) analyses[kept] = std::move(analyses[i]);
            ++kept;
            continue;
        }
        Skip& skip = *results.skipped[i];
        ++stats.untouched;
        FileTally& tally = run.tallies.emplace_back(
            FileTally{.path_print = path_print(run.walk.candidates[i]), .skipped_unread = true, .untouched = 1});
        // A later look must come back to these: a file settles, or one gone
        // for a moment is back, with no change the watcher would see.
        if (skip.code == SkipCode::Settling || skip.code == SkipCode::Vanished) {
            run.left.insert(tally.path_print);
            stats.left_for_later.push_back(run.walk.candidates[i]);
        }
        // The files of one folder to rename are listed as that folder, once.
        if (skip.code == SkipCode::UnreadableName && !to_rename.insert(part_to_rename(run.walk.candidates[i])).second)
            continue;
        if (listed_skip(skip.code)) {
            stats.skipped.push_back({std::move(skip.name), std::move(skip.reason)});
            tally.skipped.push_back(stats.skipped.back());
        }
    }
    run.renames_listed = !to_rename.empty();
    analyses.erase(analyses.begin() + static_cast<ptrdiff_t>(kept), analyses.end());
    // A file whose text waits for a recognition run is read by a later pass.
    for (const Analysed& analysis : analyses)
        if (analysis.read_later) run.left.insert(path_print(analysis.facts.path));
    results = CandidateAnalyses();
    // Each analysis holds its own path now: the candidates' paths go.
    run.walk.candidates = std::vector<fs::path>();
    if (ends_here(run)) return;
    // The duplicates stage hashes every file whose size another file of the
    // pass shares: read on every thread before the store is taken.
    run.digests.read_ahead(files_of_shared_sizes(analyses), analysis_threads(run.threads, analyses.size()));
}

// Write: under the lock again, in candidate order. The store is let go of
// between the steps of this stage and between the chunks of its recording,
// and while the files are compared, so that commands are answered; the pass
// lock still keeps other passes out.
class Writing {
public:
    explicit Writing(PassRun& run) : m_run(run), m_db(*m_store.emplace(run.hold())) {
        // What the store held when the analysis began is still what it
        // holds unless a command or another program wrote to it meanwhile.
        if (m_run.stored_current) {
            auto now = store_version(m_db);
            if (!now || *now != m_run.read_at) m_run.stored_current = false;
        }
        m_writes.emplace(m_db);
    }

    Result<void> run() {
        VTL_TRY(drop_moved_meanwhile(m_db, m_run.last_action, m_run.analyses, m_run.stats));
        m_wal_folder.emplace(m_run.holding == Holding::PerStage ? m_db.path() : fs::path());
        m_last_settled = std::chrono::steady_clock::now();
        VTL_TRY(own_businesses());
        // The files are compared and recorded only while the program goes on.
        if (!ends_here(m_run)) VTL_TRY(duplicates());
        if (ends_here(m_run)) {
            leave_unrecorded(m_run);
            return {};
        }
        return record_and_apply();
    }

    // The store's version as the recording ended, for the keeping stage.
    StoreVersion ended_at() const { return m_ended_at; }

private:
    // `meanwhile_work` runs with the store let go of.
    Result<Meanwhile> let_go_while(const std::function<void()>& meanwhile_work) {
        const StoreVersion before = VTL_TRY(store_version(m_db));
        m_store.reset();
        if (std::chrono::steady_clock::now() - m_last_settled >= WAL_SETTLE_EVERY) {
            m_wal_folder->settle();
            m_last_settled = std::chrono::steady_clock::now();
        } else {
            m_wal_folder->nudge();
        }
        if (meanwhile_work) meanwhile_work();
        m_store.emplace(m_run.hold());
        Meanwhile meanwhile;
        if (VTL_TRY(store_version(m_db)) == before) return meanwhile;
        meanwhile.written = true;
        m_run.written_meanwhile = true;
        meanwhile.moved = VTL_TRY(moved_since(m_db, m_run.last_action));
        return meanwhile;
    }

    // What was written so far is committed first: a command never runs
    // inside the pass's batch. Whether anything was written meanwhile.
    Result<bool> let_go(const std::function<void()>& meanwhile_work) {
        if (m_run.holding != Holding::PerStage) {
            if (meanwhile_work) meanwhile_work();
            return false;
        }
        VTL_TRY(m_writes->commit());
        const Meanwhile meanwhile = VTL_TRY(let_go_while(meanwhile_work));
        m_writes->reopen();
        if (!meanwhile.written) return false;
        m_run.stored_current = false;
        std::vector<Analysed>& analyses = m_run.analyses;
        const auto before = analyses.size();
        std::erase_if(analyses, [&](const Analysed& analysis) {
            return meanwhile.moved.contains(to_valid_utf8(analysis.facts.path));
        });
        m_run.stats.untouched += before - analyses.size();
        return true;
    }

    // The first sightings are written by the recording, chunk by chunk.
    // The own businesses are worked out with the store let go of: the
    // detection looks at every invoice's file.
    Result<void> own_businesses() {
        PassContext& context = m_run.context;
        const auto& found = m_run.own_businesses_found;
        if (found && found->analyses == m_run.analyses.size() && found->version == VTL_TRY(store_version(m_db))) {
            if (found->changed)
                (void)VTL_TRY(
                    let_go([&] { update_own_businesses(found->changed, context, m_run.analyses, m_run.stamps); }));
        } else if (auto businesses = VTL_TRY(read_business_inputs(m_db, m_run.analyses))) {
            (void)VTL_TRY(let_go([&] {
                if (auto changed = changed_own_businesses(*businesses, context))
                    update_own_businesses(std::move(changed), context, m_run.analyses, m_run.stamps);
            }));
        }
        // Only this one write of the pass may fail without ending it.
        (void)set_setting_value_when_changed(m_db, "own_businesses", joined_keys(context.own_businesses->keys));
        return {};
    }

    // The files are read and compared with the store let go of. A write
    // meanwhile may have moved files or changed the stored rows, so the
    // search is made again on what the store holds now: the digests and
    // verified pairs it has are not read again. After a few rounds cut short
    // the last runs with the store held and reads no file: what it would have
    // to read is left for the next pass. The copies found are set aside and
    // the versions marked with the store let go of again (apply only changes
    // the analyses it was made with, which stay as they are until the store
    // is taken again).
    Result<void> duplicates() {
        std::vector<Analysed>& analyses = m_run.analyses;
        EngineState& engine = m_run.engine;
        // A pass that decides a few dirty files meets only those: the pairs
        // of the others stay known.
        if (!m_run.standing) engine.verified_copies.start_pass();
        for (int round = 1;; ++round) {
            DuplicateSearch search(m_db, analyses, m_run.context, m_run.digests);
            if (round == DUPLICATE_SEARCH_ROUNDS)
                search.compare(engine.verified_copies, FileReads::None);
            else if (VTL_TRY(let_go([&] { search.compare(engine.verified_copies); })))
                continue;
            (void)VTL_TRY(let_go([&] {
                search.apply(analyses, &m_run.stamps);
                mark_versions(analyses);
            }));
            break;
        }
        // What the search found is in the analyses now.
        m_run.digests = DigestCache();
        return {};
    }

    Result<void> record_and_apply() {
        std::vector<Analysed>& analyses = m_run.analyses;
        mark_returned_files(m_db, analyses);
        // A move turned into a duplicate stays that proposal while the copy
        // is still the same: the files are compared before the recording,
        // with the store let go of.
        std::unordered_set<std::string> same_as_copy;
        const std::vector<TurnedDuplicate> turned = VTL_TRY(turned_duplicates(m_db, analyses));
        for (const TurnedDuplicate& duplicate : turned) m_run.compared_with.push_back(duplicate.copy.native());
        // The references the recording looks for are made ready meanwhile
        // too: for a large pass that takes a while, and needs no store.
        std::optional<ReferencePatterns> references;
        (void)VTL_TRY(let_go([&] {
            same_as_copy = still_same_as_copy(turned);
            if (m_run.holding == Holding::PerStage && !m_run.context.settings.privacy_mode)
                references.emplace(reference_sources(analyses, m_run.lookups));
        }));

        RecordingInput input{.context = m_run.context,
                             .lookups = m_run.lookups,
                             .sorted_from = m_run.walk.sorted_from,
                             .expanded = m_run.walk.expanded,
                             .automatic = m_run.automatic,
                             .writes = &*m_writes,
                             .same_as_copy = &same_as_copy,
                             .offered_to_user = &m_run.offered_to_user,
                             .verified_copies = &m_run.engine.verified_copies,
                             .paused = m_run.paused,
                             .tallies = &m_run.tallies};
        if (m_run.holding == Holding::PerStage) {
            input.between_chunks = [this] { return let_go_while(nullptr); };
            input.stop = [this] { return ends_here(m_run); };
            input.kept_readings = &m_recording_readings;
            if (references) input.references = &*references;
        }
        const Result<void> recorded = record_pass(m_db, analyses, input, m_run.stats);
        // The automatic session moved folders (or may have, before it
        // failed): the inventory walked before it is out of date.
        if (m_run.automatic == AutoApply::Allowed && (!recorded || m_run.stats.auto_applied > 0))
            m_run.folders.forget();
        VTL_TRY(recorded);
        m_ended_at = VTL_TRY(store_version(m_db));
        return {};
    }

    PassRun& m_run;
    // What was committed is written back into the database file on a thread
    // of its own while the pass goes on, not by a commit under the lock.
    // Declared before the hold so that it outlives it: its last fold, as the
    // pass ends, runs with the store let go of.
    std::optional<WalFolder> m_wal_folder;
    // What the recording read and kept, let go of after the store is.
    std::shared_ptr<void> m_recording_readings;
    std::optional<StoreHold> m_store;
    Database& m_db;
    std::optional<WriteBatch> m_writes;
    std::chrono::steady_clock::time_point m_last_settled;
    StoreVersion m_ended_at;
};

// The report: the parts of the files decided now as this pass counted them
// (one moved meanwhile counted as left where it was, with no part of its
// own), and every other file's part from the record that stands for it. The
// standing records' tallies join the pass's own, for the pass it leaves.
PassStats summed_report(PassRun& run) {
    if (!run.standing) return std::move(run.stats);
    if (run.all_stand) return run.standing->stats;
    std::unordered_map<uint64_t, const FileTally*> own;
    for (const FileTally& tally : run.tallies) own.emplace(tally.path_print, &tally);
    std::vector<FileTally> carried;
    carried.reserve(run.walked.entries.size());
    std::vector<const FileTally*> in_order;
    std::vector<const FileTally*> kept;
    for (const EntryStatus& entry : run.walked.entries) {
        if (auto found = own.find(entry.path_print); found != own.end()) {
            in_order.push_back(found->second);
        } else if (!run.deciding.contains(entry.path_print)) {
            if (auto tally = recorded_tally(*run.standing, entry.path_print)) {
                in_order.push_back(&carried.emplace_back(std::move(*tally)));
                kept.push_back(in_order.back());
            }
        }
    }
    PassStats report = report_of(in_order);
    const PassStats others = report_of(kept);
    const PassStats& now = run.stats;
    report.scanned = run.walked.entries.size();
    report.untouched = others.untouched + now.untouched;
    report.proposals = others.proposals + now.proposals;
    report.duplicates = others.duplicates + now.duplicates;
    report.cleanup = others.cleanup + now.cleanup;
    report.review = others.review + now.review;
    report.reclaimable_bytes = others.reclaimable_bytes + now.reclaimable_bytes;
    report.auto_applied = now.auto_applied;
    report.session_id = now.session_id;
    report.already_have = now.already_have;
    report.move_failures = now.move_failures;
    report.left_for_later = std::move(run.stats.left_for_later);
    run.tallies.insert(run.tallies.end(), std::make_move_iterator(carried.begin()),
                       std::make_move_iterator(carried.end()));
    return report;
}

// Keep: the pass's recording made the only proposals since the pass began
// when nothing else was written meanwhile; their sources are among its
// analysed files, which join the pending proposals' sources known.
void keep_pending_sources(PassRun& run, StoreVersion ended_at) {
    auto known = run.engine.pending_known.lock();
    if (!*known) return;
    if ((*known)->version != run.start.version || !run.read_as_started || !run.stored_current ||
        run.written_meanwhile || run.cut_short) {
        known->reset();
        return;
    }
    std::vector<uint64_t>& prints = (*known)->prints;
    for (const Analysed& analysis : run.analyses) prints.push_back(path_text_print(to_valid_utf8(analysis.facts.path)));
    std::ranges::sort(prints);
    prints.erase(std::ranges::unique(prints).begin(), prints.end());
    (*known)->version = ended_at;
}

// Keep: the records a pass over the watched folders leaves for the next. A
// pass writes what it recorded (what it read for the first time, the
// pictures it recognised): its records are kept when nothing else was
// written meanwhile; when nothing was dirty they stand as they were.
void keep_ledger(PassRun& run, StoreVersion ended_at) {
    if (run.all_stand) {
        ++run.engine.nothing_dirty_passes;
        *run.engine.ledger.lock() = std::move(run.standing);
        return;
    }
    if (run.standing) ++run.engine.few_dirty_passes;
    keep_pending_sources(run, ended_at);
    if (run.paths) {
        auto ledger = run.engine.ledger.lock();
        if (*ledger && (*ledger)->version == run.start.version && run.read_as_started && !run.written_meanwhile &&
            !run.cut_short)
            note_handed_files(**ledger, ended_at, run.tallies, run.stats.left_for_later);
        else
            ledger->reset();
        return;
    }
    if (run.cut_short) return;
    std::optional<Ledger> ledger = ledger_after(
        run.start, PassEnd{.walked = std::move(run.walked),
                           .analyses = &run.analyses,
                           .stamps = &run.stamps,
                           .compared_with = std::move(run.compared_with),
                           .left = std::move(run.left),
                           .store_changes_at = run.lookups.first_undone_expires,
                           .store_unchanged = run.read_as_started && run.stored_current && !run.written_meanwhile,
                           .version = ended_at,
                           .stats = &run.stats,
                           .tallies = &run.tallies,
                           .renames_listed = run.renames_listed,
                           .standing = run.standing ? &*run.standing : nullptr});
    *run.engine.ledger.lock() = std::move(ledger);
}

void mark_every_candidate_dirty(PassRun& run) {
    if (run.standing) {
        // The list of the files decided first is all the pass wrote so far:
        // the stored rows of every file are read on the store as that left it.
        if (run.read_as_started && run.stored_current) run.start.version = run.read_at;
        run.walk.candidates = std::move(run.every_candidate);
        run.standing.reset();
        run.deciding.clear();
        run.own_businesses_found.reset();
        run.stats = PassStats();
        run.tallies.clear();
        run.renames_listed = false;
        run.left.clear();
        run.analyses.clear();
        run.digests = DigestCache();
        run.stored.reset();
        run.stored_current = false;
        // What the files decided first recognised went with their analyses:
        // the pass through every file has a whole pass's runs, as one
        // started so.
        run.engine.analysis.recognition.refill();
    }
    // What a pass over the watched folders did not meet is forgotten.
    run.engine.analysis.start_memo_pass();
    run.every_file = true;
}

// Decide: the dirty candidates, their stored rows read and each analysed.
void decide(PassRun& run) {
    read_stored_rows(run);
    analyse(run);
}

// Write: what the pass decided, recorded (and applied when it may). The
// store's version as it ends.
Result<StoreVersion> write(PassRun& run) {
    Writing writing(run);
    VTL_TRY(writing.run());
    return writing.ended_at();
}

Result<PassStats> run_pass(PassRun& run) {
    VTL_TRY(read_context(run));
    walk_candidates(run);
    VTL_TRY(mark_dirty(run));
    StoreVersion ended_at = run.start.version;
    if (!run.all_stand) {
        decide(run);
        // What the dirty candidates turned out to be may reach the decisions
        // that stand: then every candidate is dirty.
        if (run.standing && !ends_here(run) && !reaches_no_standing_record(run)) {
            mark_every_candidate_dirty(run);
            decide(run);
        }
        if (ends_here(run)) {
            leave_unrecorded(run);
            return std::move(run.stats);
        }
        ended_at = VTL_TRY(write(run));
    }
    run.stats = summed_report(run);
    keep_ledger(run, ended_at);
    return std::move(run.stats);
}

// The heap as the last trim left it: what the process held in memory and
// what of it the program was using. The heap is the process's, whichever
// engine state a pass ran with.
struct HeapAfterTrim {
    std::mutex mutex;
    int64_t resident = 0;
    int64_t in_use = 0;
};
HeapAfterTrim& heap_after_trim() {
    static HeapAfterTrim heap;
    return heap;
}

// Below this much memory freed and still held since the last trim, a trim
// (a system call per free run of pages, which on a large heap takes longer
// than the pass that freed them) is not worth making.
constexpr int64_t GIVE_BACK_FROM = int64_t(8) << 20;

// The C library's allocator sets itself up on its first call, and a second
// thread calling it meanwhile may read its state half made. In a normal build
// that first call comes long before any pass; where a sanitizer serves the
// program's allocations, it is one of these, so the first is made once, alone.
void c_heap_set_up() {
    static const bool ready = [] {
        (void)::mallinfo2();
        return true;
    }();
    (void)ready;
}

// Bytes the process holds in memory, and bytes of the heap in use.
std::pair<int64_t, int64_t> heap_now() {
    c_heap_set_up();
    int64_t resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        long pages = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &pages) == 2) resident = int64_t(pages) * ::sysconf(_SC_PAGESIZE);
        std::fclose(statm);
    }
    const struct mallinfo2 heap = ::mallinfo2();
    return {resident, int64_t(heap.uordblks + heap.hblkhd)};
}

// Trims the heap, and notes what that left.
void trim_heap() {
    c_heap_set_up();
    ::malloc_trim(0);
    const auto [resident, in_use] = heap_now();
    HeapAfterTrim& last = heap_after_trim();
    const std::lock_guard lock(last.mutex);
    last.resident = resident;
    last.in_use = in_use;
}

// Whether the memory the program freed since the last trim and the process
// still holds is worth a trim: what it holds grew by more than what it uses.
bool worth_a_trim() {
    const auto [resident, in_use] = heap_now();
    HeapAfterTrim& last = heap_after_trim();
    const std::lock_guard lock(last.mutex);
    return (resident - last.resident) - (in_use - last.in_use) >= GIVE_BACK_FROM;
}

// The thread that gives memory back after the application's pass keeps the
// engine state alive; one that cannot be started leaves the work to this one.
// The same thread then saves the memos when they are due. It runs when the
// processor has nothing else to run: the next pass, and the program's answers,
// go first.
struct GiveBackAfterwards {
    std::shared_ptr<EngineState> engine;
    fs::path memo_file;
    // A pass that found nothing dirty allocated nothing to give back.
    uint64_t answers_before = engine->nothing_dirty_passes;
    ~GiveBackAfterwards() {
        if (engine->nothing_dirty_passes != answers_before) return;
        const auto work = [engine = engine, file = memo_file] {
            give_back_pass_memory(*engine, GiveBack::WhenWorthIt);
            (void)save_memos(*engine, file, MemoSave::WhenDue);
        };
        if (auto trimmer = spawn_named_thread("vantoli-trim", [work] {
                const sched_param idle{};
                (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
                work();
            })) {
            trimmer->detach();
            return;
        }
        work();
    }
};

// SQLite keeps the pages it read: its cache and the database file mapped for
// reading, which counts in the program's memory until it is unmapped. After
// a pass both are let go; the next reading maps the file again. A pass that
// went through every file read every stored row: what readers keep of them
// is let go too (tens of megabytes at 100,000 files), and the next pass
// reads them afresh; after a pass over a few files they stay, and the next
// pass reads only the rows written since.
void release_store_memory(Database& db, bool every_file) {
    if (every_file) db.forget_kept();
    int64_t mapped = 0;
    {
        auto row = db.query("PRAGMA mmap_size");
        if (!row || !row->step().value_or(false)) return;
        mapped = row->int64(0);
    }
    (void)db.exec("PRAGMA mmap_size = 0");
    (void)db.exec(fmt::format("PRAGMA mmap_size = {}", mapped));
    (void)db.exec("PRAGMA shrink_memory");
}

}  // namespace

void give_back_pass_memory(EngineState& engine, GiveBack when) {
    engine.analysis.compact_memos();
    if (when == GiveBack::Always || worth_a_trim()) trim_heap();
}

Result<PassStats> organize_pass(AppState& state, const Settings& settings, const fs::path& home,
                                const std::optional<std::vector<fs::path>>& paths, AutoApply automatic,
                                PassThreads threads, const ProgressSink& progress, OwnFilings own_filings) {
    const auto one_pass_at_a_time = state.lock_pass();
    const std::shared_ptr<EngineState> engine = engine_state(state);
    const fs::path memo_file = memo_file_beside(state.lock_db()->path());
    load_memos_once(*engine, memo_file);
    const GiveBackAfterwards give_back{engine, memo_file};
    PassRun run{.hold = [&] { return StoreHold(state.lock_db()); },
                .holding = Holding::PerStage,
                .folders = state.folder_cache(),
                .engine = *engine,
                .settings = settings,
                .home = home,
                .paths = paths,
                .automatic = automatic,
                .threads = threads,
                .progress = progress,
                .own_filings = own_filings,
                .quitting = [&state] { return state.quitting(); },
                .paused = [&state] { return state.organizing_paused(); }};
    auto stats = run_pass(run);
    release_store_memory(*state.lock_db(), run.every_file);
    return stats;
}

Result<PassStats> organize_pass(Database& db, FolderCache& folders, EngineState& engine, const Settings& settings,
                                const fs::path& home, const std::optional<std::vector<fs::path>>& paths,
                                AutoApply automatic, PassThreads threads, const ProgressSink& progress,
                                OwnFilings own_filings) {
    PassRun run{.hold = [&] { return StoreHold(db); },
                .holding = Holding::Caller,
                .folders = folders,
                .engine = engine,
                .settings = settings,
                .home = home,
                .paths = paths,
                .automatic = automatic,
                .threads = threads,
                .progress = progress,
                .own_filings = own_filings};
    return run_pass(run);
}

}  // namespace vantoli
