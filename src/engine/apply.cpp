#include "engine/apply.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/paths.h"
#include "base/time.h"
#include "core/action.h"
#include "core/app_state.h"
#include "core/log.h"
#include "core/proposal.h"
#include "engine/feedback.h"
#include "engine/home_paths.h"
#include "engine/proposals.h"
#include "engine/review_holds.h"
#include "engine/sessions.h"
#include "fsops/safe_file_ops.h"
#include "understand/identical.h"
#include "understand/skip_reasons.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// Anything at the path, a dangling link included; a path that cannot be
// checked for a reason other than its absence counts as taken.
bool something_at(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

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

void remove_created_folders(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it)
        if (!remove_empty_folder(*it)) break;
}

std::string last_component(const fs::path& path) { return entry_name(path); }

// A move that happened, and what it was.
struct Carried {
    MoveOutcome outcome;
    bool folder = false;
};

Result<Carried> move_folder(const fs::path& source, const fs::path& dest, const std::string& wanted) {
    if (!is_existing_folder(source)) return fail(std::string(APPLY_FOLDER_GONE));
    if (is_inside(source, dest)) return fail(std::string(APPLY_FOLDER_INTO_ITSELF));
    const std::string clean = safe_file_name(wanted);
    auto created = VTL_TRY(create_missing_folders(dest));
    const fs::path planned = dest / clean;
    auto moved = move_whole_folder(source, planned);
    if (!moved) {
        remove_created_folders(created);
        return fail(std::move(moved).error());
    }
    Carried carried{MoveOutcome{*moved, std::move(created), std::nullopt}, true};
    if (*moved != planned)
        carried.outcome.note = fmt::format("Renamed to “{}” because a folder “{}” already existed there — never merged",
                                           last_component(*moved), clean);
    return carried;
}

Result<Carried> move_organized_file(const Proposal& proposal, const fs::path& source, const fs::path& dest,
                                    const std::string& wanted) {
    if (!is_existing_file(source)) return fail(std::string(APPLY_FILE_GONE));
    const std::string clean = safe_file_name(wanted);
    auto created = VTL_TRY(create_missing_folders(dest));
    const fs::path planned = dest / clean;

    if (same_file_at(source, planned)) {
        if (::rename(source.c_str(), planned.c_str()) != 0)
            return fail(Error::from_errno("", errno).context("Could not rename"));
        return Carried{MoveOutcome{planned, std::move(created), std::nullopt}, false};
    }

    fs::path target = planned;
    if (something_at(target)) {
        // A failed comparison only means the copy at the destination is not
        // known to be the same; the move below then picks a free name.
        if (auto same = same_file_contents(source, target); same && *same) {
            remove_created_folders(created);
            return fail(identical_exists(target));
        }
        if (proposal.qualifier) {
            const NameParts parts = split_file_name(clean);
            const fs::path qualified =
                dest / safe_file_name(fmt::format("{} - {}{}", parts.stem, *proposal.qualifier, parts.extension));
            if (!something_at(qualified)) target = qualified;
        }
    }

    auto moved = safe_move(source, target);
    if (!moved) {
        remove_created_folders(created);
        return fail(std::move(moved).error());
    }
    Carried carried{MoveOutcome{*moved, std::move(created), std::nullopt}, false};
    if (*moved != planned)
        carried.outcome.note =
            fmt::format("Renamed to “{}” because “{}” already existed there", last_component(*moved), clean);
    return carried;
}

// Checks everything that may have changed since the proposal was made, then
// moves. Every failure here concerns this proposal alone; nothing touches the
// database.
Result<Carried> carry_out(const Proposal& proposal, const SkipRules& rules) {
    const fs::path source(proposal.src);
    auto attributes = read_path_attributes(source);
    if (!attributes) return fail(std::string(APPLY_FILE_GONE));
    const bool folder = attributes->type == EntryType::Directory;
    const auto skip = folder ? folder_skip_reason(rules, source, *attributes)
                             : file_skip_reason(rules, source, *attributes, std::chrono::system_clock::now());
    if (skip) return fail(*skip);

    const fs::path dest(proposal.dest_dir);
    if (rules.is_protected(dest)) return fail(std::string(APPLY_DESTINATION_PROTECTED));
    const std::string wanted = proposal.new_name.value_or(proposal.name);

    if (folder) return move_folder(source, dest, wanted);
    if (proposal.kind == ProposalKind::Organize) return move_organized_file(proposal, source, dest, wanted);
    return Carried{VTL_TRY(move_file_into(source, dest, wanted)), false};
}

std::string_view action_kind_for(const Proposal& proposal, bool folder) {
    if (folder) return ACTION_MOVE_FOLDER;
    if (proposal.kind != ProposalKind::Organize) return ACTION_ARCHIVE;
    return proposal.new_name ? ACTION_MOVE_RENAME : ACTION_MOVE;
}

// Puts a moved item back where it was, for a move that could not be recorded.
Result<fs::path> put_back(const Carried& carried, const fs::path& original) {
    if (!carried.folder) return move_back(carried.outcome, original);
    if (original.has_parent_path()) VTL_TRY(create_missing_folders(original.parent_path()));
    auto back = VTL_TRY(move_whole_folder(carried.outcome.final_path, original));
    remove_created_folders(carried.outcome.created_folders);
    return back;
}

class Applier {
public:
    Applier(Database& db, const Settings& settings, std::string session_id, bool automatic)
        : m_db(db),
          m_settings(settings),
          m_rules(SkipRules::from(settings)),
          m_session_id(std::move(session_id)),
          m_automatic(automatic) {}

    Result<void> apply(std::string_view id) {
        auto found = VTL_TRY(load_proposal(m_db, id));
        if (!found || found->status != PROPOSAL_PENDING) return {};
        Proposal& proposal = *found;

        if (m_automatic && VTL_TRY(hold_for_review(proposal))) return {};

        auto carried = carry_out(proposal, m_rules);
        if (!carried) return not_carried_out(proposal, carried.error());
        return record(proposal, *carried);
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

    Result<void> not_carried_out(const Proposal& proposal, const Error& error) {
        if (is_identical_exists(error) && proposal.kind == ProposalKind::Organize)
            return turn_into_duplicate(proposal, fs::path(error.path));
        const std::string text = error.full();
        VTL_TRY(set_proposal_status(m_db, proposal.id, PROPOSAL_FAILED, text));
        m_result.failed.push_back({proposal.name, text});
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

    Result<void> record(const Proposal& proposal, const Carried& carried) {
        const fs::path& final_path = carried.outcome.final_path;
        ActionToRecord action{
            .session_id = m_session_id,
            .proposal_id = proposal.id,
            .kind = std::string(action_kind_for(proposal, carried.folder)),
            .src = proposal.src,
            .dst = final_path.native(),
            .category = proposal.category,
            .size = static_cast<int64_t>(std::min<uint64_t>(proposal.size, std::numeric_limits<int64_t>::max())),
            .created_dirs = carried.outcome.created_folders,
            .note = carried.outcome.note,
        };
        if (auto recorded = record_action(m_db, action); !recorded)
            return fail(unrecorded_move(std::move(recorded).error(), proposal, carried));

        VTL_TRY(update_moved_paths(m_db, proposal.src, final_path));
        VTL_TRY(set_proposal_status(m_db, proposal.id, PROPOSAL_DONE, std::nullopt));
        if (!m_automatic) {
            VTL_TRY(mark_reapproved(m_db, proposal.src));
            if (proposal.kind == ProposalKind::Organize) {
                VTL_TRY(record_feedback(m_db, proposal.id, FEEDBACK_APPROVE, proposal.pref_key, proposal.dest_dir));
                if (proposal.confidence <= MAX_PLAN_CONFIDENCE)
                    VTL_TRY(bump_preference(m_db, proposal.pref_key, proposal.dest_dir));
            }
        }
        ++m_result.done;
        return {};
    }

    // A move that no action records could never be undone, so the item goes
    // back before the database's error is reported.
    static Error unrecorded_move(Error error, const Proposal& proposal, const Carried& carried) {
        const fs::path& final_path = carried.outcome.final_path;
        auto back = put_back(carried, fs::path(proposal.src));
        if (back) {
            write_log(fmt::format("could not record moving {} to {}; moved it back to {}: {}", proposal.src,
                                  final_path.native(), back->native(), error.full()));
            return std::move(error).context(fmt::format("Could not record moving {}", proposal.src));
        }
        write_log(fmt::format("could not record moving {} to {}, nor move it back ({}): {}", proposal.src,
                              final_path.native(), back.error().full(), error.full()));
        return std::move(error).context(fmt::format("Could not record moving {} to {}, and moving it back failed: {}",
                                                    proposal.src, final_path.native(), back.error().full()));
    }

    Database& m_db;
    const Settings& m_settings;
    const SkipRules m_rules;
    const std::string m_session_id;
    const bool m_automatic;
    ApplyResult m_result;
};

Result<void> delete_session_if_empty(Database& db, const std::string& session_id) {
    VTL_TRY(db.execute(
        "DELETE FROM sessions WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM actions WHERE session_id = ?1)", session_id));
    return {};
}

}  // namespace

void to_json(OrderedJson& json, const ApplyResult& result) {
    json = OrderedJson::object();
    json["sessionId"] = result.session_id ? OrderedJson(*result.session_id) : OrderedJson(nullptr);
    json["done"] = result.done;
    json["failed"] = result.failed;
}

Result<ApplyResult> apply_proposals(Database& db, const Settings& settings, const std::vector<std::string>& ids,
                                    std::string_view session_kind, std::string_view label) {
    std::string session_id = VTL_TRY(create_session(db, session_kind, label));
    Applier applier(db, settings, std::move(session_id), session_kind == SESSION_AUTO);

    for (const auto& id : ids) {
        if (auto applied = applier.apply(id); !applied) {
            // Folders may have moved before the failure; an empty session
            // would only clutter the history.
            forget_folder_cache();
            (void)delete_session_if_empty(db, applier.session_id());
            return fail(std::move(applied).error());
        }
    }

    ApplyResult result = std::move(applier.result());
    if (result.done > 0)
        result.session_id = applier.session_id();
    else
        VTL_TRY(delete_session_if_empty(db, applier.session_id()));
    forget_folder_cache();
    return result;
}

Result<void> update_moved_paths(Database& db, const fs::path& old_path, const fs::path& new_path) {
    // The stale row's full-text row goes first, so the index never lists a
    // file that no row stands for.
    VTL_TRY(db.execute("DELETE FROM files_fts WHERE rowid IN (SELECT id FROM files WHERE path = ?1 AND path != ?2)",
                       new_path, old_path));
    VTL_TRY(db.execute("DELETE FROM files WHERE path = ?1 AND path != ?2", new_path, old_path));
    auto moved = VTL_TRY(db.query("UPDATE files SET path = ?2, name = ?3 WHERE path = ?1 RETURNING id", old_path,
                                  new_path, entry_name(new_path)));
    std::vector<int64_t> ids;
    while (VTL_TRY(moved.step())) ids.push_back(moved.int64(0));
    for (int64_t id : ids) VTL_TRY(refresh_fts_row(db, id));
    VTL_TRY(db.execute("UPDATE OR IGNORE deadlines SET path = ?2 WHERE path = ?1", old_path, new_path));
    VTL_TRY(db.execute("UPDATE OR IGNORE ai_hints SET path = ?2 WHERE path = ?1", old_path, new_path));
    return {};
}

}  // namespace vantoli
