#include "engine/apply.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/time.h"
#include "core/action.h"
#include "core/app_state.h"
#include "core/database_copy.h"
#include "core/log.h"
#include "core/proposal.h"
#include "engine/copy_checks.h"
#include "engine/home_paths.h"
#include "engine/interrupted_apply.h"
#include "engine/move_destination.h"
#include "engine/proposals.h"
#include "engine/review_holds.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "learn/feedback.h"
#include "platform/user_dirs.h"
#include "understand/asking_reasons.h"
#include "understand/identical.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view FILE_GONE_TAG = "apply_file_gone";

Error file_gone() { return Error::tagged(std::string(FILE_GONE_TAG), std::string(APPLY_FILE_GONE)); }

bool is_existing_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool is_existing_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Whether the target names the source itself under another spelling (a
// file system that ignores letter case, or a folder reached another way).
// Compared by identity without following the target's last component, so a
// link at the target is never taken for the file and replaced; a file with
// several hard links is never renamed over one of its other names.
bool same_file_at(const fs::path& source, const fs::path& target) {
    struct stat a, b;
    if (::lstat(source.c_str(), &a) != 0 || ::lstat(target.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode) && a.st_nlink == 1;
}

std::string last_component(const fs::path& path) { return entry_name(path); }

// A move that happened, and what it was.
struct Carried {
    MoveOutcome outcome;
    bool folder = false;
    // Its record, in flight until finish() confirms it.
    int64_t action_id = 0;
};

// Where an item is to go, once every check passed and its destination
// folders exist. The final name is chosen only when the move is recorded.
struct PlannedMove {
    // Kept: the item already lies where it is to go, under the name wanted.
    enum class How { File, SameFile, Folder, Kept };
    How how = How::File;
    fs::path source{};
    fs::path target{};   // the name wanted; when taken, the first free name beside it
    fs::path planned{};  // the destination folder joined with the cleaned name
    std::string clean{};
    std::vector<fs::path> created{};
    bool note_when_renamed = true;
};

std::optional<std::string> rename_note(const PlannedMove& plan, const fs::path& final_path) {
    if (!plan.note_when_renamed || final_path == plan.planned) return std::nullopt;
    if (plan.how == PlannedMove::How::Folder)
        return fmt::format("Renamed to “{}” because a folder “{}” already existed there — never merged",
                           last_component(final_path), plan.clean);
    return fmt::format("Renamed to “{}” because “{}” already existed there", last_component(final_path), plan.clean);
}

Result<PlannedMove> plan_folder(const fs::path& source, const fs::path& dest, const std::string& wanted) {
    if (!is_existing_folder(source)) return fail(std::string(APPLY_FOLDER_GONE));
    if (is_inside(source, dest)) return fail(std::string(APPLY_FOLDER_INTO_ITSELF));
    PlannedMove plan{.how = PlannedMove::How::Folder, .source = source, .clean = safe_file_name(wanted)};
    plan.created = VTL_TRY(create_missing_folders(dest));
    plan.planned = plan.target = dest / plan.clean;
    return plan;
}

Result<PlannedMove> plan_organized_file(const Proposal& proposal, const fs::path& source, const fs::path& dest,
                                        const std::string& wanted) {
    if (!is_existing_file(source)) return fail(file_gone());
    PlannedMove plan{.source = source, .clean = safe_file_name(wanted)};
    plan.created = VTL_TRY(create_missing_folders(dest));
    plan.planned = plan.target = dest / plan.clean;

    if (same_file_at(source, plan.planned)) {
        plan.how = PlannedMove::How::SameFile;
        return plan;
    }
    if (path_taken(plan.target)) {
        // A failed comparison only means the copy at the destination is not
        // known to be the same; the move then takes a free name.
        if (auto same = same_file_contents(source, plan.target); same && *same) {
            remove_created_folders(plan.created);
            return fail(identical_exists(plan.target));
        }
        if (proposal.qualifier) {
            const NameParts parts = split_file_name(plan.clean);
            const fs::path qualified =
                dest / safe_file_name(fmt::format("{} - {}{}", parts.stem, *proposal.qualifier, parts.extension));
            if (!path_taken(qualified)) plan.target = qualified;
        }
    }
    return plan;
}

// Set aside into the archive as move_file_into would, with no note.
Result<PlannedMove> plan_archived_file(const fs::path& source, const fs::path& dest, const std::string& wanted) {
    if (!is_existing_file(source)) return fail(file_gone());
    PlannedMove plan{.source = source, .clean = safe_file_name(wanted), .note_when_renamed = false};
    plan.created = VTL_TRY(create_missing_folders(dest));
    plan.planned = plan.target = dest / plan.clean;
    return plan;
}

// Checks everything that may have changed since the proposal was made and
// makes the destination folders. Every failure here concerns this proposal
// alone; nothing touches the database.
Result<PlannedMove> plan_move(const Proposal& proposal, const SkipRules& rules, const MovePlaces& places) {
    // A stored text holding a NUL names one place to one system call and
    // another to the next (the folder above it, a name already taken): such
    // a proposal is never carried out, however it came to be stored.
    for (const std::string* path : {&proposal.src, &proposal.dest_dir})
        if (auto refused = path_text_refusal(*path, PathText::Path)) return fail(std::move(*refused));
    if (auto refused = path_text_refusal(proposal.new_name.value_or(proposal.name), PathText::Name))
        return fail(std::move(*refused));
    const fs::path source(proposal.src);
    auto attributes = read_path_attributes(source);
    if (!attributes) return fail(file_gone());
    const bool folder = attributes->type == EntryType::Directory;
    const auto skip = folder ? folder_skip_reason(rules, source, *attributes)
                             : file_skip_reason(rules, source, *attributes, std::chrono::system_clock::now());
    if (skip) return fail(skip->text);

    const fs::path dest(proposal.dest_dir);
    if (rules.is_protected(dest)) return fail(std::string(APPLY_DESTINATION_PROTECTED));
    // Before any folder is made there: making one would already follow a link.
    if (auto refusal = places.refusal(dest)) return fail(std::move(*refusal));
    const std::string wanted = proposal.new_name.value_or(proposal.name);
    // The item already lies there under that name, as when the user kept it
    // where it is: nothing to move, whatever its kind.
    if ((dest / safe_file_name(wanted)).lexically_normal() == source.lexically_normal())
        return PlannedMove{.how = PlannedMove::How::Kept, .source = source};

    if (folder) return plan_folder(source, dest, wanted);
    if (proposal.kind == ProposalKind::Organize) return plan_organized_file(proposal, source, dest, wanted);
    return plan_archived_file(source, dest, wanted);
}

// True when the item now lies at `chosen`, false when that name was taken.
Result<bool> move_exactly(const PlannedMove& plan, const fs::path& chosen) {
    switch (plan.how) {
        case PlannedMove::How::Folder:
            return move_folder_to(plan.source, chosen);
        case PlannedMove::How::SameFile:
            // Only the spelling changes: what the plain rename may replace is
            // the file itself.
            if (::rename(plan.source.c_str(), chosen.c_str()) != 0)
                return fail(unless_disk_full(Error::from_errno("", errno).context("Could not rename"), plan.source));
            return true;
        case PlannedMove::How::File:
        case PlannedMove::How::Kept:
            break;
    }
    return move_file_to(plan.source, chosen);
}

std::string_view action_kind_for(const Proposal& proposal, bool folder) {
    if (folder) return ACTION_MOVE_FOLDER;
    if (proposal.kind != ProposalKind::Organize) return ACTION_ARCHIVE;
    return proposal.new_name ? ACTION_MOVE_RENAME : ACTION_MOVE;
}

ActionToRecord action_for(const std::string& session_id, const Proposal& proposal, const Carried& carried) {
    return ActionToRecord{
        .session_id = session_id,
        .proposal_id = proposal.id,
        .kind = std::string(action_kind_for(proposal, carried.folder)),
        .src = proposal.src,
        .dst = carried.outcome.final_path.native(),
        .category = proposal.category,
        .size = static_cast<int64_t>(std::min<uint64_t>(proposal.size, std::numeric_limits<int64_t>::max())),
        .created_dirs = carried.outcome.created_folders,
        .note = carried.outcome.note,
    };
}

std::function<void(const fs::path&)>& before_recorded_move() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

class Applier {
public:
    Applier(Database& db, const Settings& settings, std::string session_id, bool automatic, bool learns,
            CopyChecks* copies, const std::optional<fs::path>& own_folder)
        : m_db(db),
          m_settings(settings),
          m_rules(SkipRules::from(settings)),
          m_archive(expand_home(settings.archive_dir.native())),
          m_places(home_dir(), settings, own_folder),
          m_session_id(std::move(session_id)),
          m_automatic(automatic),
          m_learns(learns),
          m_copies(copies) {}

    Result<void> apply(std::string_view id) {
        auto found = VTL_TRY(load_proposal(m_db, id));
        if (!found || found->status != PROPOSAL_PENDING) return {};
        Proposal& proposal = *found;

        if (m_automatic && VTL_TRY(hold_for_review(proposal))) return {};
        if (proposal.kind == ProposalKind::Duplicate)
            if (auto why = copies().reason_to_keep(fs::path(proposal.src), original_now(proposal), m_archive))
                return keep_copy(proposal, std::move(*why));

        auto plan = plan_move(proposal, m_rules, m_places);
        // A folder that could not be made on a full disk: the file stayed.
        if (!plan) return not_carried_out(proposal, unless_disk_full(plan.error(), fs::path(proposal.src)));
        if (plan->how == PlannedMove::How::Kept) return keep_in_place(proposal);
        auto carried = VTL_TRY(move_recorded(proposal, *plan));
        if (!carried) return not_carried_out(proposal, carried.error());
        return finish(proposal, *carried);
    }

    const std::string& session_id() const { return m_session_id; }
    ApplyResult& result() { return m_result; }

private:
    // True when the proposal must wait for a person; its reasons then say why.
    Result<bool> hold_for_review(Proposal& proposal) {
        const auto references = m_settings.privacy_mode ? ReferenceCheck::Skip : ReferenceCheck::Search;
        const auto holds = VTL_TRY(review_reasons(m_db, proposal, references));
        if (holds.empty()) return false;
        for (const auto& reason : holds)
            if (std::ranges::find(proposal.reasons, reason) == proposal.reasons.end())
                proposal.reasons.push_back(reason);
        VTL_TRY(update_proposal_plan(m_db, proposal.id, proposal.dest_dir, proposal.new_name, proposal.reasons,
                                     proposal.confidence));
        return true;
    }

    // The original a copy's offer names, where this session put it when it
    // moved it (filed, or set aside itself: then it lies in the archive).
    std::optional<std::string> original_now(const Proposal& proposal) const {
        if (!proposal.duplicate_of) return std::nullopt;
        const auto moved = m_moved_to.find(*proposal.duplicate_of);
        return moved == m_moved_to.end() ? proposal.duplicate_of : moved->second;
    }

    CopyChecks& copies() {
        if (m_copies) return *m_copies;
        if (!m_own_copies) m_own_copies.emplace(m_own_pairs);
        return *m_own_copies;
    }

    // The copy stays where it is, and its offer, which names an original
    // that no longer stands, is withdrawn with its day's wait: a later pass
    // offers it again if it still repeats a file the user keeps.
    Result<void> keep_copy(const Proposal& proposal, std::string why) {
        VTL_TRY(all_or_nothing(m_db, [&]() -> Result<void> {
            VTL_TRY(m_db.execute("DELETE FROM proposals WHERE id = ?1", proposal.id));
            VTL_TRY(m_db.execute("DELETE FROM waiting WHERE path = ?1 AND kind = 'duplicate'", proposal.src));
            return {};
        }));
        m_result.failed.push_back({proposal.name, std::move(why)});
        return {};
    }

    Result<void> not_carried_out(const Proposal& proposal, const Error& error) {
        if (is_identical_exists(error) && proposal.kind == ProposalKind::Organize)
            return turn_into_duplicate(proposal, fs::path(error.path));
        const std::string text = error.full();
        VTL_TRY(set_proposal_status(m_db, proposal.id, PROPOSAL_FAILED, text));
        m_result.failed.push_back({proposal.name, text});
        if (error.has_tag(FILE_GONE_TAG)) m_result.file_gone.push_back(proposal.id);
        return {};
    }

    // The file is already filed at its destination: this copy waits in the
    // review list to be set aside instead.
    Result<void> turn_into_duplicate(const Proposal& proposal, const fs::path& identical) {
        const fs::path archive = archive_month_folder(m_settings.archive_dir.native(), unix_now());
        const fs::path holder = identical.has_parent_path() ? identical.parent_path() : identical;
        const std::vector<std::string> reasons{
            fmt::format("An identical copy already exists in {}", holder.native()),
            "Archived, not deleted — restorable from History",
        };
        VTL_TRY(
            m_db.execute("UPDATE proposals SET kind = 'duplicate', category = 'Duplicate', dest_dir = ?2, "
                         "new_name = NULL,\nduplicate_of = ?3, confidence = 97, reasons = ?4 WHERE id = ?1",
                         proposal.id, archive, identical, reasons_json(reasons)));
        m_result.failed.push_back({proposal.name, std::string(APPLY_ALREADY_FILED)});
        return {};
    }

    // The move is recorded, under the name it will take, before it is made;
    // a name taken meanwhile or a move that fails takes the record back. A
    // move made is confirmed by finish() together with the proposal's state,
    // so a kill in between leaves a record in flight that the next start,
    // apply or undo settles by looking at the files. The outer
    // error is the database's and ends the call; the inner one is this
    // proposal's failure.
    Result<Result<Carried>> move_recorded(const Proposal& proposal, const PlannedMove& plan) {
        auto not_moved = [&](Error error) {
            remove_created_folders(plan.created);
            return Result<Carried>(fail(std::move(error)));
        };
        for (int attempt = 0; attempt < MAX_MOVE_ATTEMPTS; ++attempt) {
            const fs::path chosen = plan.how == PlannedMove::How::SameFile ? plan.target : free_path(plan.target);
            Carried carried{MoveOutcome{chosen, plan.created, rename_note(plan, chosen)},
                            plan.how == PlannedMove::How::Folder};
            auto recorded = record_action_in_flight(m_db, action_for(m_session_id, proposal, carried));
            if (!recorded) {
                remove_created_folders(plan.created);
                return fail(
                    std::move(recorded).error().context(fmt::format("Could not record moving {}", proposal.src)));
            }
            if (const auto& hook = before_recorded_move()) hook(chosen);
            auto moved = move_exactly(plan, chosen);
            if (moved && *moved) {
                carried.action_id = *recorded;
                return Result<Carried>(std::move(carried));
            }
            VTL_TRY(withdraw_action(m_db, *recorded));
            if (!moved) return not_moved(std::move(moved).error());
        }
        return not_moved(no_free_name(plan.target));
    }

    // Everything the move changes in the store, and its record's
    // confirmation, in one commit: a kill leaves either all of it or the
    // record in flight for the settling to write.
    Result<void> finish(const Proposal& proposal, const Carried& carried) {
        VTL_TRY(all_or_nothing(m_db, [&]() -> Result<void> {
            VTL_TRY(update_moved_paths(m_db, proposal.src, carried.outcome.final_path));
            VTL_TRY(set_proposal_status(m_db, proposal.id, PROPOSAL_DONE, std::nullopt));
            // A reason that says the program asks first does not stand for a
            // move made without a question.
            if (m_automatic) {
                const std::vector<std::string> made = reasons_for_move_made(proposal.reasons);
                if (made != proposal.reasons)
                    VTL_TRY(m_db.execute("UPDATE proposals SET reasons = ?2 WHERE id = ?1", proposal.id,
                                         reasons_json(made)));
            }
            // The file as the move left it: later passes leave it there while it stays so.
            if (!carried.folder) VTL_TRY(note_placed_file(m_db, carried.action_id, carried.outcome.final_path));
            VTL_TRY(learn_approval(proposal));
            return confirm_action(m_db, carried.action_id);
        }));
        m_moved_to.insert_or_assign(proposal.src, carried.outcome.final_path.native());
        ++m_result.done;
        return {};
    }

    // The item already lies where the proposal puts it, as when the user
    // corrected it into its own folder ("keep it here"): the choice is
    // carried out as it stands and learned like any approval. Nothing moves
    // and no action is recorded, since undoing one would only rename the
    // item beside itself.
    Result<void> keep_in_place(const Proposal& proposal) {
        VTL_TRY(all_or_nothing(m_db, [&]() -> Result<void> {
            VTL_TRY(set_proposal_status(m_db, proposal.id, PROPOSAL_DONE, std::nullopt));
            return learn_approval(proposal);
        }));
        ++m_result.done;
        ++m_result.kept;
        return {};
    }

    // What a session the user asked for teaches of a proposal carried out.
    Result<void> learn_approval(const Proposal& proposal) {
        if (m_automatic) return {};
        VTL_TRY(mark_reapproved(m_db, proposal.src));
        if (!m_learns || proposal.kind != ProposalKind::Organize) return {};
        VTL_TRY(record_feedback(m_db, proposal.id, FEEDBACK_APPROVE, proposal.pref_key, proposal.dest_dir));
        if (proposal.confidence <= MAX_PLAN_CONFIDENCE)
            VTL_TRY(bump_preference(m_db, proposal.pref_key, proposal.dest_dir));
        return {};
    }

    Database& m_db;
    const Settings& m_settings;
    const SkipRules m_rules;
    const fs::path m_archive;
    const MovePlaces m_places;
    const std::string m_session_id;
    const bool m_automatic;
    const bool m_learns;
    CopyChecks* const m_copies;
    // When the caller compared nothing beforehand.
    VerifiedPairs m_own_pairs;
    std::optional<CopyChecks> m_own_copies;
    // Where each item this session moved went, by where it was.
    std::unordered_map<std::string, std::string> m_moved_to;
    ApplyResult m_result;
};

// Whether approving the pending organize proposals among `ids` is the user's
// own choice to learn from: the files go to one folder, or they are all of
// one kind and key (however many year or month folders that kind is filed
// into). Files of several kinds for several folders approved in one press
// ("Organize 62 files", approving everything at once) accept Vantoli's whole
// plan, and a habit learned from that would only repeat it.
Result<bool> approval_teaches(Database& db, const std::vector<std::string>& ids) {
    std::unordered_set<std::string> folders;
    std::set<std::pair<std::string, std::string>> kinds;
    for (const std::string& id : ids) {
        const auto proposal = VTL_TRY(load_proposal(db, id));
        if (!proposal || proposal->status != PROPOSAL_PENDING || proposal->kind != ProposalKind::Organize) continue;
        folders.insert(proposal->dest_dir);
        kinds.emplace(proposal->category, proposal->pref_key);
    }
    return folders.size() <= 1 || kinds.size() <= 1;
}

Result<void> delete_session_if_empty(Database& db, const std::string& session_id) {
    VTL_TRY(db.execute(
        "DELETE FROM sessions WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM actions WHERE session_id = ?1)", session_id));
    return {};
}

}  // namespace

void to_json(OrderedJson& json, const ApplyResult& result) {
    json = OrderedJson::object();
    json["sessionId"] = optional_json(result.session_id);
    json["done"] = result.done;
    json["failed"] = result.failed;
    if (result.kept > 0) json["kept"] = result.kept;
}

namespace {

Result<ApplyResult> apply_with_places(Database& db, const Settings& settings, const std::vector<std::string>& ids,
                                      std::string_view session_kind, std::string_view label, CopyChecks* copies,
                                      const std::optional<fs::path>& own_folder) {
    // A record a killed run left in flight names a destination that may look
    // free; it is settled before anything can move there.
    VTL_TRY(settle_actions_in_flight(db));
    std::string session_id = VTL_TRY(create_session(db, session_kind, label));
    const bool automatic = session_kind == SESSION_AUTO;
    const bool learns = !automatic && VTL_TRY(approval_teaches(db, ids));
    Applier applier(db, settings, std::move(session_id), automatic, learns, copies, own_folder);

    for (const auto& id : ids) {
        if (auto applied = applier.apply(id); !applied) {
            // An empty session would only clutter the history.
            (void)delete_session_if_empty(db, applier.session_id());
            return fail(std::move(applied).error());
        }
    }

    ApplyResult result = std::move(applier.result());
    if (result.done > 0) {
        // The copy beside the database follows within minutes (core/database_keeper.h):
        // copying the whole store after every move the watcher makes would cost more than the move.
        if (auto kept = secure_store_soon(db); !kept) write_log("could not secure the session: " + kept.error().full());
    }
    // Items kept where they lay are done without an action: a session of
    // nothing but those would be an empty entry of the history.
    if (result.done > result.kept)
        result.session_id = applier.session_id();
    else
        VTL_TRY(delete_session_if_empty(db, applier.session_id()));
    return result;
}

}  // namespace

Result<ApplyResult> apply_proposals(Database& db, const Settings& settings, const std::vector<std::string>& ids,
                                    std::string_view session_kind, std::string_view label, CopyChecks* copies) {
    return apply_with_places(db, settings, ids, session_kind, label, copies, std::nullopt);
}

Result<ApplyResult> apply_in_own_folder(Database& db, const Settings& settings, const fs::path& own_folder,
                                        const std::vector<std::string>& ids, std::string_view session_kind,
                                        std::string_view label) {
    return apply_with_places(db, settings, ids, session_kind, label, nullptr, own_folder);
}

std::function<void(const fs::path&)> set_before_recorded_move(std::function<void(const fs::path&)> hook) {
    return std::exchange(before_recorded_move(), std::move(hook));
}

Result<ApplyResult> apply_proposals(Database& db, FolderCache& folders, const Settings& settings,
                                    const std::vector<std::string>& ids, std::string_view session_kind,
                                    std::string_view label, CopyChecks* copies) {
    auto applied = apply_proposals(db, settings, ids, session_kind, label, copies);
    folders.forget();
    return applied;
}

}  // namespace vantoli
