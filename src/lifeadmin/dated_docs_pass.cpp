/*
 * Follows dated documents that have moved and reads dates out of the user's documents, in two
 * stages run by run_dated_docs_pass. The first asks the database for missing documents, searches
 * the disk and relinks what it finds. The second walks the root folders into a list of candidates,
 * passes over those already recorded in dated_docs, gets a text for the others and hands it to
 * store_reading. Both stages add to one DatedPassResult, whose counts decide whether an update is
 * emitted.
 */
#include "lifeadmin/dated_docs_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/paths.h"
#include "base/text.h"
#include "base/time.h"
#include "core/events.h"
#include "core/log.h"
#include "core/settings_rows.h"
#include "core/skip_rules.h"
#include "engine/stored_state.h"
#include "extract/extract.h"
#include "lifeadmin/dated_store.h"
#include "lifeadmin/fingerprint.h"
#include "lifeadmin/relocation.h"
#include "platform/user_dirs.h"
#include "understand/analysis.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view READABLE[] = {"pdf", "doc",  "docx", "odt",  "rtf", "txt",  "pages", "eml", "msg",
                                         "xls", "xlsx", "jpg",  "jpeg", "png", "heic", "tif",   "tiff"};

// Path, size and modified are matched together against dated_docs, so a change in one of them
// makes the document unread again.
struct Candidate {
    fs::path path;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

std::string text_of(const fs::path& path) { return to_valid_utf8(path.native()); }

// file_clock has an epoch of its own, so the time goes over to the system clock before seconds are
// counted. An unreadable time, or one before 1970, gives 0.
std::int64_t modified_seconds(const fs::directory_entry& entry) {
    std::error_code error;
    const auto time = entry.last_write_time(error);
    if (error) return 0;
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(time).time_since_epoch());
    return std::max<std::int64_t>(0, since.count());
}

// A rule on a parent folder also covers what lies deep inside it. For
// /home/user/Documents/Taxes/A.pdf the names tested are a.pdf, home, user, documents and taxes;
// the root "/" is passed over.
bool touched_by_never(const SkipRules& rules, const fs::path& file) {
    if (rules.never_touch(to_lower(text_of(file.filename())))) return true;
    for (const fs::path& part : file.parent_path())
        if (part != part.root_path() && !part.empty() && rules.never_touch(to_lower(text_of(part)))) return true;
    return false;
}

// Depth-first with an explicit stack, so the root given last is walked first. An error in one
// folder ends only that folder's listing.
std::vector<Candidate> walk(const std::vector<fs::path>& roots, const SkipRules& rules) {
    std::vector<Candidate> found;
    std::vector<std::pair<fs::path, int>> stack;
    for (const fs::path& root : roots) stack.emplace_back(root, 0);
    std::size_t seen = 0;
    while (!stack.empty()) {
        const auto [folder, depth] = stack.back();
        stack.pop_back();
        std::error_code error;
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            // Counts the entries of all roots together, unwanted files included. Entry 200,001
            // ends the walk, and the candidates found before it are still used.
            if (++seen > DATED_WALK_ENTRY_LIMIT) return found;
            std::error_code entry_error;
            // symlink_status does not follow links, so they can be recognised and dropped;
            // following them could leave the roots or run in a circle.
            const fs::file_status status = it->symlink_status(entry_error);
            if (entry_error || fs::is_symlink(status)) continue;
            const std::string name = text_of(it->path().filename());
            if (fs::is_directory(status)) {
                // A root has depth 0, so folders down to depth 8 are listed and deeper ones are
                // not. A folder holding an entry named .git, be it a folder or a file, is left out
                // with its contents.
                std::error_code git_error;
                if (depth < DATED_WALK_DEPTH && !skip_search_folder(name) &&
                    !fs::exists(fs::symlink_status(it->path() / ".git", git_error)))
                    stack.emplace_back(it->path(), depth + 1);
                continue;
            }
            if (!fs::is_regular_file(status) || name.starts_with('.')) continue;
            std::string ext = it->path().extension().native();
            // Without a dot to drop, substr(1) below would throw.
            if (ext.empty()) continue;
            ext = to_lower(to_valid_utf8(ext.substr(1)));
            if (std::ranges::find(READABLE, ext) == std::end(READABLE)) continue;
            const std::uintmax_t size = it->file_size(entry_error);
            if (entry_error || size > DATED_DOC_MAX_BYTES) continue;
            if (touched_by_never(rules, it->path())) continue;
            found.push_back({.path = it->path(), .size = size, .modified = modified_seconds(*it)});
        }
    }
    return found;
}

// Stage A: documents that went missing, looked for without the lock.
std::uint64_t relink_missing(AppState& state, const Settings& settings, const fs::path& home, DatedPassResult& result) {
    std::vector<MissingDocument> missing;
    {
        auto db = state.lock_db();
        const std::int64_t now = unix_now();
        if (auto found = find_missing_deadline_docs(*db, local_date(now), false, now)) missing = std::move(*found);
    }
    if (missing.empty()) return 0;
    const auto roots = deadline_search_roots(home, watched_folders(settings), missing);
    const auto moves = find_moved_deadline_docs(missing, roots);
    write_log(fmt::format("dates: {} document(s) missing, found {}", missing.size(), moves.size()));
    result.missing = missing.size();
    if (moves.empty()) return 0;
    // On a database error relinked stays 0, so this stage gives no reason to emit an update.
    if (!relink_deadline(*state.lock_db(), moves)) return 0;
    result.relinked = moves.size();
    return moves.size();
}

// A document's text, with the category and own-business names it is read with.
struct DocumentText {
    std::string text;
    std::optional<Category> category;  // when the organizing pass stored the text
    std::vector<std::string> own_names;
};

// Stage B for one document: its dated items stored, the document recorded.
void store_reading(AppState& state, const Candidate& doc, const std::optional<DocumentText>& text,
                   DatedPassResult& result) {
    const std::string path = text_of(doc.path);
    DatedReading reading;
    std::optional<Fingerprint> print;
    if (text) {
        reading = read_dated_document(path, text->text, text->category, text->own_names);
        // Read before the lock: a document may be 40 MiB.
        if (!reading.findings.empty()) print = document_fingerprint(fs::path(path));
    }
    auto db = state.lock_db();
    // A database error leaves the rest of this document for its next change.
    if (auto stored = store_dated_reading(*db, path, reading, print)) result.found += *stored;
    (void)db->execute("INSERT OR REPLACE INTO dated_docs (path, size, modified) VALUES (?1, ?2, ?3)", path, doc.size,
                      doc.modified);
}

// The loop goes on after the time is used up, because left has to count what remains. A candidate
// is either known and passed over, counted in left for a later run, or counted in read and stored.
void read_existing(AppState& state, const Settings& settings, const fs::path& home, RecognitionBudget& budget,
                   const DatedPassLimits& limits, DatedPassResult& result) {
    const SkipRules rules = SkipRules::from(settings);
    // The clock starts before the walk, so walking uses up part of the reading budget.
    const auto started = std::chrono::steady_clock::now();
    const std::vector<Candidate> candidates = walk(dated_docs_roots(home), rules);

    for (const Candidate& doc : candidates) {
        const std::string path = text_of(doc.path);
        std::optional<FailedReading> failed;
        {
            auto db = state.lock_db();
            // A row comes back only when path, size and time all agree. If it holds no failed try,
            // the document was read before and is passed over; if it does, the retry time decides
            // below. With no row, or a failed query, the document is treated as unread.
            auto known = db->query(
                "SELECT read_tries, read_retry_at FROM dated_docs WHERE path = ?1 AND size = ?2 AND modified = ?3",
                path, doc.size, doc.modified);
            if (known) {
                auto row = known->step();
                if (row && *row) {
                    failed = read_failed_reading(*known, 0);
                    if (!failed) continue;
                }
            }
        }
        // A reading whose worker did not finish waits for its next try.
        if (failed && unix_now() < failed->retry_at) {
            ++result.left;
            continue;
        }
        // Checked between documents, not during one: with a budget of 25 s, a document reached at
        // 24.9 s is still read, even if that ends later, and one reached at 25.1 s is left.
        if (std::chrono::steady_clock::now() - started > limits.reading_budget) {
            ++result.left;
            continue;
        }
        // What the organizing pass already read (and classified) is not read again.
        std::optional<DocumentText> text;
        bool indexed = false;
        {
            auto db = state.lock_db();
            // The stored text is used only if its recorded size equals the one on disk and the
            // text is not null; otherwise the file itself is extracted below.
            if (auto row = db->query("SELECT size, text, category FROM files WHERE path = ?1", path)) {
                auto has = row->step();
                if (has && *has && row->int64(0) == static_cast<std::int64_t>(doc.size) && !row->is_null(1)) {
                    if (auto stored = row->checked_text(1)) {
                        text = DocumentText{.text = std::move(*stored),
                                            .category = parse_category_label(row->text(2)),
                                            .own_names = own_business_names(*db)};
                        indexed = true;
                    }
                }
            }
        }
        if (!indexed) {
            // walk lets through only files with an extension, so there is a dot to remove.
            std::string ext = doc.path.extension().native().substr(1);
            ext = to_lower(to_valid_utf8(ext));
            ExtractResult read = extract_text(doc.path, ext, doc.size, budget, next_try_on_fault(failed));
            if (read.is_deferred()) {
                ++result.left;
                continue;
            }
            if (read.is_failed()) {
                // Builds on the tries stored for this same size and time; a changed file matches
                // no row and brings none along.
                const FailedReading next = after_failed_try(failed, unix_now());
                (void)state.lock_db()->execute(
                    "INSERT OR REPLACE INTO dated_docs (path, size, modified, read_tries, read_retry_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                    path, doc.size, doc.modified, next.tries, next.retry_at);
                ++result.left;
                continue;
            }
            // When there is neither a text nor a failure, text stays empty and the document is
            // still recorded, so this pass does not open it again until it changes.
            if (read.is_text())
                text = DocumentText{.text = std::move(*read.text()).str(),
                                    .category = std::nullopt,
                                    .own_names = own_business_names(*state.lock_db())};
        }
        ++result.read;
        store_reading(state, doc, text, result);
    }
    (void)set_setting_value_when_changed(*state.lock_db(), "dated_docs_left", std::to_string(result.left));
    if (result.found > 0) write_log(fmt::format("dates: {} found in existing documents", result.found));
}

}  // namespace

// The roots are first gathered, then brought to one form by normal_folder, and only then compared,
// so that two spellings of a folder can be seen as one.
std::vector<fs::path> dated_docs_roots(const fs::path& home) {
    std::vector<fs::path> roots = {home / "Documents", home / "Desktop"};
    for (UserDir dir : {UserDir::Documents, UserDir::Desktop})
        if (auto found = user_dir(dir)) roots.push_back(*found);
    std::vector<fs::path> cloud;
    std::error_code error;
    for (fs::directory_iterator it(home, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (to_lower(text_of(it->path().filename())).starts_with("onedrive")) {
            cloud.push_back(it->path() / "Documents");
            cloud.push_back(it->path() / "Desktop");
        }
    }
    roots.insert(roots.end(), cloud.begin(), cloud.end());
    for (fs::path& root : roots) root = normal_folder(root);

    // Each folder once: an XDG folder that is also the named one, or lies
    // inside another root, is not walked twice.
    std::vector<fs::path> kept;
    for (const fs::path& root : roots) {
        if (!is_folder(root)) continue;
        // A root equal to this one is left out of the comparison, so that two equal roots cannot
        // rule each other out; the search in kept then lets the first through and drops the
        // second.
        const bool again = std::ranges::any_of(
            roots, [&](const fs::path& other) { return other != root && is_folder(other) && is_inside(other, root); });
        if (again || std::ranges::find(kept, root) != kept.end()) continue;
        kept.push_back(root);
    }
    return kept;
}

// Relinking comes first, so that a moved document's rows can already name its new path when the
// reading stage reaches the file. It runs whatever these two settings say, while reading needs
// read_existing_dates on and privacy mode off.
DatedPassResult run_dated_docs_pass(AppState& state, RecognitionBudget& budget, const DatedPassLimits& limits) {
    const Settings settings = current_settings(state);
    const fs::path home = home_dir();
    DatedPassResult result;
    relink_missing(state, settings, home, result);
    if (settings.read_existing_dates && !settings.privacy_mode)
        read_existing(state, settings, home, budget, limits, result);
    if (result.found > 0 || result.relinked > 0) emit_updated();
    return result;
}

}  // namespace vantoli
