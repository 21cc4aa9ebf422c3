#include "understand/analysis.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/git_folder.h"
#include "base/paths.h"
#include "extract/extract.h"
#include "understand/arrivals.h"
#include "understand/classify.h"
#include "understand/folder_understanding.h"
#include "understand/kinds_by_extension.h"
#include "understand/planner.h"
#include "understand/reads.h"
#include "understand/real_type.h"
#include "understand/skip_reasons.h"

namespace vantoli {

namespace fs = std::filesystem;

namespace {

bool is_walk_download(std::string_view ext) {
    for (std::string_view download : WALK_DOWNLOAD_EXTENSIONS)
        if (ext == download) return true;
    return false;
}

// 'archive.tar.gz' gives the stem 'archive.tar'; '.profile' keeps its whole
// name and 'notes.' gives 'notes' (neither has an extension).
std::string stem_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// The classification an earlier pass made, while the file's name, text and
// contents are the same and what it read (the clock) still reads the same.
// Classifying reads through the decision's `reads`, which the plan then
// goes on with: a kept classification's record is taken into it.
Classification classify_remembered(const fs::path& path, const FileFacts& facts, std::optional<std::string_view> text,
                                   size_t text_hash, const ContentFacts& content, const PassContext& context,
                                   PathMemo<ClassifyInputs, KeptClassification>& memo, PassStamps* pass_stamps,
                                   Reads& reads) {
    ClassifyInputs inputs{facts.stem, facts.ext, text ? std::optional<size_t>(text->size()) : std::nullopt, text_hash,
                          content};
    if (auto known = memo.find(path.native(), inputs);
        known && still_holds(known->record, context, context.now, pass_stamps)) {
        reads.stand_on(known->record);
        return std::move(known->classification);
    }
    Classification classification = classify_file(facts.stem, facts.ext, text, content, reads);
    if (reads.record().repeatable) memo.keep(path.native(), std::move(inputs), {classification, reads.record()});
    return classification;
}

// The plan an earlier pass made, while nothing it was made from changed:
// the file, its text, the context (by its generation) and everything the
// plan and its classification read (their record, taken on from `reads`:
// paths, the context's lists, the clock). A context without a generation
// (built by hand) plans every time.
PlanOutcome plan_remembered(const FileFacts& facts, const FileIdentity& identity, const Classification& classification,
                            std::optional<std::string_view> text, size_t text_hash, const PassContext& context,
                            PathMemo<PlanInputs, KeptPlan>& memo, PassStamps* pass_stamps, Reads& reads) {
    if (context.generation == 0) {
        reads.unrepeatable();
        PlanOutcome outcome = plan_file(facts, classification, text, context, reads);
        if (pass_stamps) pass_stamps->note(reads.record(), path_print(facts.path));
        return outcome;
    }
    PlanInputs inputs{context.generation, identity, facts.arrived,
                      text ? std::optional<size_t>(text->size()) : std::nullopt, text_hash};
    if (auto kept = memo.find(facts.path, inputs)) {
        if (still_holds(kept->record, context, context.now, pass_stamps)) {
            if (pass_stamps) pass_stamps->note(kept->record, path_print(facts.path));
            if (Plan* plan = plan_of(kept->outcome)) plan->dest = fs::path(std::move(kept->dest));
            return std::move(kept->outcome);
        }
    }
    PlanOutcome outcome = plan_file(facts, classification, text, context, reads);
    ReadRecord record = reads.take_record();
    if (pass_stamps) pass_stamps->note(record, path_print(facts.path));
    if (record.repeatable) {
        KeptPlan kept{outcome, {}, std::move(record)};
        if (Plan* plan = plan_of(kept.outcome)) {
            kept.dest = plan->dest.native();
            plan->dest = fs::path();
        }
        memo.keep(facts.path, std::move(inputs), std::move(kept));
    }
    return outcome;
}

FileAnalysis analyze_folder(const fs::path& path, std::string name, const PathAttributes& attributes,
                            const PassContext& context, const SkipRules& rules, PassStamps* pass_stamps) {
    if (!context.settings.organize_folders)
        return Skip{std::move(name), std::string(REASON_FOLDERS_OFF), SkipCode::FoldersOff};
    if (auto reason = folder_skip_reason(rules, path, attributes))
        return Skip{std::move(name), std::move(reason->text), reason->code};

    std::vector<FileIdentity> held_files;
    const FolderStats stats = walk_folder(path, context.home, &held_files);
    FileFacts facts;
    facts.path = path;
    facts.name = name;
    facts.stem = std::move(name);
    facts.modified = whole_unix_seconds(attributes.modified);
    facts.arrived = facts.modified;
    facts.size = stats.bytes;

    Classification classification;
    classification.kind = FileKind::Folder;
    classification.category = Category::General;
    Reads reads(context.now, pass_stamps);
    PlanOutcome outcome = understand_folder(facts, stats, context, reads);
    if (pass_stamps) pass_stamps->note(reads.record(), path_print(path));
    Analysed analysed;
    analysed.facts = std::move(facts);
    analysed.classification = std::move(classification);
    analysed.outcome = std::move(outcome);
    analysed.held_files = std::move(held_files);
    return analysed;
}

// The document text, the failed reading the store is to keep, and whether
// the reading waits for a recognition run.
struct DocumentReading {
    std::optional<std::string> text;
    std::optional<FailedReading> failed;
    bool deferred = false;
};

// The document text by the order of the rules: withheld in privacy mode and
// for secrets, reused from an unchanged row (an empty one too), else read. A
// reading whose worker did not finish leaves no text and is tried again once
// its wait is over; the last try takes what it can get. `current` is the
// stored row while it still describes the file; `recognised` is the stored
// row while its size and last write are the file's: an image's recognition
// is not repeated for a change of its status alone (a copy that kept its
// times, new permissions), as a finished reading is not.
// A text reused from the stored row is moved out of it.
DocumentReading document_text(const fs::path& path, const ContentFacts& content, CachedFileRow* current,
                              CachedFileRow* recognised, uint64_t size, const PassContext& context,
                              RecognitionBudget& budget, int64_t now) {
    const std::optional<FailedReading> before = current ? current->failed_reading : std::nullopt;
    if (context.settings.privacy_mode || content.secret_mark) return {std::nullopt, before};
    if (current && current->text) return {std::move(current->text), std::nullopt};
    const std::string_view ext = content.mismatch && content.real_ext ? *content.real_ext : content.ext;
    if (recognised && recognised->text && kind_for_extension(ext) == FileKind::Image)
        return {std::move(recognised->text), std::nullopt};
    if (before && now < before->retry_at) return {std::nullopt, before};
    ExtractResult extracted = extract_text(path, ext, size, budget, next_try_on_fault(before));
    if (const DocumentText* text = extracted.text()) return {text->str(), std::nullopt};
    if (extracted.is_no_text()) return {std::string(), std::nullopt};
    if (extracted.is_failed()) return {std::nullopt, after_failed_try(before, now)};
    return {std::nullopt, before, extracted.is_deferred()};
}

FileAnalysis analyze_regular(const fs::path& path, std::string name, const PathAttributes& attributes,
                             const PassContext& context, const SkipRules& rules, StoredFile* stored,
                             AnalysisMemory& memory) {
    // Settling is judged on the clock as the file is looked at: a file still
    // settling is decided again at every pass, and one that has settled stays
    // so until it changes. Everything kept about the file (its first
    // sighting, when a failed reading is tried again) takes the pass's moment,
    // so that every look at it within one pass agrees.
    if (auto reason = file_skip_reason(rules, path, attributes, std::chrono::system_clock::now()))
        return Skip{std::move(name), std::move(reason->text), reason->code};

    FileFacts facts;
    facts.path = path;
    facts.stem = stem_of(name);
    facts.ext = name_extension(name);
    facts.name = std::move(name);
    facts.modified = whole_unix_seconds(attributes.modified);
    facts.size = attributes.size;

    const FileIdentity identity = identity_of(attributes);
    std::optional<int64_t> store_first_seen;
    std::optional<std::string> hash;
    CachedFileRow* current = nullptr;
    CachedFileRow* recognised = nullptr;
    if (stored) {
        const int64_t size = static_cast<int64_t>(std::min<uint64_t>(attributes.size, INT64_MAX));
        const FirstSeen first_seen = first_seen_of(*stored, size, context.now);
        if (first_seen.store) store_first_seen = first_seen.at;
        facts.arrived = whole_unix_seconds(arrival_time(attributes, first_seen.at));
        if (stored->row && is_current_row(*stored->row, attributes)) {
            hash = std::move(stored->row->hash);
            current = &*stored->row;
        }
        const auto& kept = stored->row ? stored->row->identity : std::nullopt;
        if (kept && kept->size == identity.size && kept->modified_ns == identity.modified_ns)
            recognised = &*stored->row;
    } else {
        facts.arrived = whole_unix_seconds(arrival_time(attributes, std::nullopt));
    }

    const ContentFacts content = read_content_facts(path, facts.name, facts.ext, identity, memory.content_facts);
    DocumentReading reading =
        document_text(path, content, current, recognised, facts.size, context, memory.recognition, context.now);
    std::optional<std::string>& text = reading.text;

    // An empty text is kept for the next pass but means no text to the
    // classifier and the planner.
    const std::optional<std::string_view> readable =
        text && !text->empty() ? std::optional<std::string_view>(*text) : std::nullopt;
    const size_t text_hash = readable ? std::hash<std::string_view>{}(*readable) : 0;
    Reads reads(context.now, memory.pass_stamps);
    Classification classification = classify_remembered(path, facts, readable, text_hash, content, context,
                                                        memory.classifications, memory.pass_stamps, reads);
    PlanOutcome outcome = plan_remembered(facts, identity, classification, readable, text_hash, context, memory.plans,
                                          memory.pass_stamps, reads);
    const std::optional<int64_t> filed_here =
        stored && still_as_placed(*stored, identity) ? std::optional(stored->placed->at) : std::nullopt;
    return Analysed{std::move(facts),
                    std::move(classification),
                    std::move(text),
                    std::move(hash),
                    unless_filed_here(std::move(outcome), filed_here, context.rules),
                    std::nullopt,
                    identity,
                    store_first_seen,
                    reading.failed,
                    filed_here,
                    {},
                    std::nullopt,
                    reading.deferred};
}

}  // namespace

PlanOutcome unless_filed_here(PlanOutcome outcome, std::optional<int64_t> filed_here, std::span<const Rule> rules) {
    // Where the program filed a file it stays until the file changes: a
    // later plan for it (a folder or a company made since, what was learned
    // since) would only move what the user already saw put away. A rule the
    // user wrote since is their word on where such files go. Rules keep
    // whole seconds, as moves do: one of the very second counts as later.
    const Plan* plan = plan_of(outcome);
    if (!filed_here || !plan || plan->kind != ProposalKind::Organize) return outcome;
    if (const Rule* rule = rule_of_plan(*plan, rules); rule && rule->created_at >= *filed_here) return outcome;
    return LeaveReason{std::string(REASON_FILED_HERE), LeaveCode::Other};
}

OnReaderFault next_try_on_fault(const std::optional<FailedReading>& before) {
    const int64_t tries = before ? before->tries : 0;
    return tries + 1 >= READ_TRIES ? OnReaderFault::FallBack : OnReaderFault::Failed;
}

FailedReading after_failed_try(const std::optional<FailedReading>& before, int64_t now) {
    const int64_t tries = before ? before->tries : 0;
    const auto wait = READ_RETRY_WAITS[std::clamp<int64_t>(tries, 0, READ_TRIES - 2)];
    return FailedReading{tries + 1, now + wait.count()};
}

namespace {

// The places of a repository's own folder that a change of its history
// writes: a commit, a fetch or pull, a checkout, a new branch or tag rewrite
// HEAD, the index, FETCH_HEAD, ORIG_HEAD, a ref and its log, and add an
// object to a folder of the object store. Looked at: the folder itself and
// its entries, everything inside "refs" and "logs" (a file or two a branch),
// and the folders directly inside "objects", whose times move as an object
// or a pack is added, never the objects themselves; of each submodule's
// repository kept in "modules" (one holding a HEAD, its name's folders on
// the way), the same places. At most `max_entries` entries, links not
// followed.
template <typename Note>
void note_history_changes(const fs::path& git, size_t max_entries, const Note& note_change) {
    const auto own = read_path_attributes(git);
    if (!own || own->type != EntryType::Directory) return;
    note_change(*own);
    // What a folder is to the look: a repository's own folder, one whose
    // folders are all entered, one whose folders are noted and not entered,
    // or one on the way to the submodules' repositories.
    enum class Role { Repository, Entered, Listed, Modules };
    size_t seen = 0;
    std::vector<std::pair<fs::path, Role>> pending{{git, Role::Repository}};
    while (!pending.empty()) {
        const auto [current, role] = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator entry(current, error), end; !error && entry != end; entry.increment(error)) {
            if (++seen > max_entries) return;
            const auto attributes = read_path_attributes(entry->path());
            if (!attributes || attributes->type == EntryType::Symlink) continue;
            note_change(*attributes);
            if (attributes->type != EntryType::Directory) continue;
            const std::string name = entry->path().filename().native();
            if (role == Role::Entered || (role == Role::Repository && (name == "refs" || name == "logs"))) {
                pending.emplace_back(entry->path(), Role::Entered);
            } else if (role == Role::Repository && name == "objects") {
                pending.emplace_back(entry->path(), Role::Listed);
            } else if (role == Role::Repository && name == "modules") {
                pending.emplace_back(entry->path(), Role::Modules);
            } else if (role == Role::Modules) {
                const auto head = read_path_attributes(entry->path() / "HEAD");
                const bool repository = head && head->type == EntryType::Regular;
                pending.emplace_back(entry->path(), repository ? Role::Repository : Role::Modules);
            }
        }
    }
}

}  // namespace

FolderStats walk_folder(const fs::path& folder, const fs::path& home, std::vector<FileIdentity>* files,
                        size_t max_entries) {
    FolderStats stats;
    const auto note_change = [&stats](const PathAttributes& attributes) {
        const FileTime latest = std::max(attributes.modified, attributes.changed);
        stats.last_change = stats.last_change ? std::max(*stats.last_change, latest) : latest;
    };
    if (const auto own = read_path_attributes(folder)) note_change(*own);
    for (std::string_view marker : PROJECT_MARKER_NAMES) {
        std::error_code error;
        if (fs::exists(folder / marker, error)) {
            stats.marker = std::string(marker);
            break;
        }
    }
    // A commit or a pull a minute ago is use of the project as a change of
    // its files is, though it changes nothing the walk below counts. A linked
    // work tree or a submodule keeps its history in the folder its ".git"
    // file names; the file's own times count as a ".git" folder's do.
    if (stats.marker == ".git") {
        const auto own = read_path_attributes(folder / ".git");
        if (own && own->type == EntryType::Regular) note_change(*own);
        if (const auto git = repository_folder(folder, home)) note_history_changes(*git, max_entries, note_change);
    }

    std::vector<fs::path> pending{folder};
    size_t seen = 0;
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator entry(current, error), end; !error && entry != end; entry.increment(error)) {
            if (++seen > max_entries) {
                stats.cut_short = true;
                return stats;
            }
            stats.entries = seen;
            const fs::path& path = entry->path();
            const std::string name = path.filename().native();
            const auto attributes = read_path_attributes(path);
            if (!attributes) continue;
            const bool dot_name = name.starts_with('.');

            if (attributes->type == EntryType::Directory) {
                if (dot_name) continue;
                note_change(*attributes);
                if (!is_package_bundle(name)) pending.push_back(path);
                continue;
            }
            // Links are counted by their own name and size, never followed.
            if (dot_name) continue;
            if (attributes->type != EntryType::Symlink) note_change(*attributes);
            if (files && attributes->type == EntryType::Regular) files->push_back(identity_of(*attributes));
            const std::string ext = name_extension(name);
            if (is_walk_download(ext)) stats.downloading = true;
            stats.files += 1;
            stats.bytes += attributes->size;
            stats.ext_counts[ext] += 1;
            stats.kind_counts[kind_for_extension(ext)] += 1;
        }
    }
    return stats;
}

FileAnalysis analyze_file(const fs::path& path, const PassContext& context, const SkipRules& rules, StoredFile* stored,
                          AnalysisMemory& memory) {
    // Checked before anything else: every later step, and the store, read
    // the path as text.
    if (!is_text_path(path)) {
        std::string part = entry_name(part_to_rename(path));
        // A hidden one stays as unlisted as every hidden file.
        if (part.starts_with('.')) return Skip{std::move(part), std::string(REASON_HIDDEN_FILE), SkipCode::Hidden};
        return Skip{std::move(part), std::string(REASON_UNREADABLE_NAME), SkipCode::UnreadableName};
    }
    std::string name = entry_name(path);
    if (is_inside(expand_home(context.settings.archive_dir.native()), path))
        return Skip{std::move(name), std::string(REASON_IN_ARCHIVE), SkipCode::InArchive};

    const auto attributes = read_path_attributes(path);
    if (!attributes) return Skip{std::move(name), std::string(REASON_VANISHED), SkipCode::Vanished};

    // A link to a folder is not a folder here: the file branch skips it.
    if (attributes->type == EntryType::Directory)
        return analyze_folder(path, std::move(name), *attributes, context, rules, memory.pass_stamps);
    return analyze_regular(path, std::move(name), *attributes, context, rules, stored, memory);
}

}  // namespace vantoli
