#include "engine/review_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "base/refusal.h"
#include "base/text.h"
#include "base/time.h"
#include "core/action.h"
#include "core/events.h"
#include "core/skip_rules.h"
#include "engine/copy_checks.h"
#include "engine/engine_state.h"
#include "engine/pass_context.h"
#include "engine/proposals.h"
#include "engine/waiting.h"
#include "fsops/safe_file_ops.h"
#include "learn/feedback.h"
#include "learn/learnable.h"
#include "platform/own_data_folder.h"
#include "platform/user_dirs.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

std::string approval_label(const std::vector<std::string>& ids, const std::optional<std::string>& label) {
    if (label) return *label;
    if (ids.size() == 1) return "Approved 1 file";
    return fmt::format("Approved {} files", ids.size());
}

// The longest file type read as one (".crdownload").
constexpr std::size_t MAX_EXTENSION_CHARS = 10;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Whether the text after a name's last dot reads as a file type (".pdf",
// ".7z"): a few letters and digits, one letter at least. "Report v2.1" and
// "Mr. Smith" have none.
bool reads_as_extension(std::string_view extension) {
    if (extension.size() < 2 || extension.size() > MAX_EXTENSION_CHARS + 1) return false;
    const std::string_view type = extension.substr(1);
    return std::ranges::all_of(type, [](char c) { return is_ascii_alnum(c); }) &&
           std::ranges::any_of(type, [](char c) { return is_ascii_alpha(c); });
}

// The name the user typed for the file, as it will be given: none for none,
// a blank name or the file's own; a name without a file type of its own, or
// one that is the name of a folder in the destination, keeps the file's
// type (the one its planned name gives it, else its own). A name of dots and
// spaces alone names nothing and is refused, and so is one holding a slash,
// which would name a folder too. A folder gets no file type added. Either is
// answered as the move will give it (safe_file_name).
Result<std::optional<std::string>> corrected_name(const std::optional<std::string>& given, const Proposal& proposal,
                                                  const std::string& dest) {
    if (!given) return std::nullopt;
    std::string_view typed = trim_whitespace(*given);
    if (typed.empty() || typed == proposal.name) return std::nullopt;
    while (!typed.empty() && (typed.back() == '.' || typed.back() == ' ')) typed.remove_suffix(1);
    if (typed.find_first_not_of(". ") == std::string_view::npos)
        return refuse(
            fmt::format("“{}” can't be a file name — type a name with a letter or a digit.", trim_whitespace(*given)));
    // A slash would name a folder too, which the file's name never does:
    // the folder is the destination's to say.
    if (typed.find('/') != std::string_view::npos) return refuse(std::string(NAME_HOLDS_SLASH));
    std::string name(typed);
    if (proposal.file_kind != FileKind::Folder) {
        const std::string own_type = split_file_name(proposal.new_name.value_or(proposal.name)).extension;
        const std::string typed_type = split_file_name(name).extension;
        std::error_code ec;
        const bool names_a_folder = fs::is_directory(fs::path(dest) / name, ec);
        if (!own_type.empty() && (!reads_as_extension(typed_type) || names_a_folder) &&
            ascii_lower(typed_type) != ascii_lower(own_type))
            name += own_type;
    }
    // A character no file name holds here or on the disks people share (":",
    // "\\", "*", a control character) is given as the move will give it, so
    // the answer names the file as it will be.
    name = safe_file_name(name);
    if (name == proposal.name) return std::nullopt;
    return name;
}

// The learning a new destination teaches, in the order each statement must
// run; each commits on its own. The program's own data folder takes this
// file and teaches nothing for others (learn/learnable.h).
Result<void> learn_new_destination(Database& db, const Proposal& proposal, const std::string& dest) {
    VTL_TRY(db.execute("DELETE FROM confirmed_destinations WHERE key=?1", proposal.pref_key));
    VTL_TRY(record_feedback(db, proposal.id, FEEDBACK_CORRECT_AWAY, proposal.pref_key, proposal.dest_dir));
    if (!learnable_destination(fs::path(dest))) return {};
    VTL_TRY(record_feedback(db, proposal.id, FEEDBACK_CORRECT, proposal.pref_key, dest));
    VTL_TRY(
        db.execute("INSERT INTO preferences (key, dest, hits, updated_at) VALUES (?1, ?2, 1, ?3)\n"
                   "ON CONFLICT(key, dest) DO UPDATE SET hits = hits + 1, updated_at = excluded.updated_at",
                   proposal.pref_key, dest, unix_now()));
    return {};
}

// Keeps what this correction changed (the folder, the name or both) for the
// file, together with what an earlier correction of the same file changed,
// so that the passes that plan the file again keep it. A file the store
// cannot tell apart from another keeps nothing beyond its proposal row.
Result<void> keep_edit(Database& db, const Proposal& proposal, const std::string& dest,
                       const std::optional<std::string>& new_name) {
    const bool folder = dest != proposal.dest_dir;
    const bool name = new_name != proposal.new_name;
    if (!folder && !name) return {};
    const auto file = VTL_TRY(edited_file_at(db, proposal.src));
    if (!file) return {};
    ProposalEdit edit{.src = proposal.src, .dest_dir = {}, .name_chosen = false, .new_name = {}, .file = *file};
    if (auto earlier = VTL_TRY(load_proposal_edit(db, proposal.src)); earlier && earlier->file.holds(*file)) {
        edit = std::move(*earlier);
        edit.file = *file;
    }
    if (folder) edit.dest_dir = dest;
    if (name) {
        edit.name_chosen = true;
        edit.new_name = new_name;
    }
    return save_proposal_edit(db, edit);
}

Result<Proposal> correct_locked(Database& db, std::string_view id, const std::string& dest,
                                const std::optional<std::string>& given_name) {
    auto found = VTL_TRY(load_proposal(db, id));
    if (!found) return refuse(std::string(PROPOSAL_NOT_FOUND));
    const Proposal& proposal = *found;

    const std::optional<std::string> new_name = VTL_TRY(corrected_name(given_name, proposal, dest));
    std::vector<std::string> reasons = proposal.reasons;
    uint8_t confidence = proposal.confidence;
    // Byte for byte: a change of letter case is a new destination.
    if (dest != proposal.dest_dir) {
        VTL_TRY(learn_new_destination(db, proposal, dest));
        reasons = corrected_reasons(proposal.reasons);
        confidence = CORRECTED_CONFIDENCE;
    }
    VTL_TRY(update_proposal_plan(db, proposal.id, dest, new_name, reasons, confidence));
    VTL_TRY(keep_edit(db, proposal, dest, new_name));
    auto reread = VTL_TRY(load_proposal(db, proposal.id));
    if (!reread) return refuse(std::string(PROPOSAL_NOT_FOUND));
    return std::move(*reread);
}

}  // namespace

std::vector<ProposalKind> kinds_for_group(std::string_view group) {
    if (group == "organize") return {ProposalKind::Organize};
    if (group == "cleanup") return {ProposalKind::Duplicate, ProposalKind::Cleanup};
    return {ProposalKind::Organize, ProposalKind::Duplicate, ProposalKind::Cleanup};
}

Result<std::vector<Proposal>> load_pending_proposals(Database& db, std::span<const ProposalKind> kinds) {
    // The kinds are the program's own three words, never outside input.
    std::string quoted;
    for (ProposalKind kind : kinds) {
        if (!quoted.empty()) quoted += ",";
        quoted += fmt::format("'{}'", proposal_kind_text(kind));
    }
    auto rows = VTL_TRY(db.query(fmt::format("SELECT {} FROM proposals WHERE status = ?1 AND kind IN ({}) ORDER BY "
                                             "confidence DESC, created_at DESC",
                                             PROPOSAL_COLUMNS, quoted),
                                 PROPOSAL_PENDING));
    std::vector<Proposal> proposals;
    while (VTL_TRY(rows.step())) proposals.push_back(VTL_TRY(read_proposal_row(rows)));
    return proposals;
}

Result<void> ignore_proposals(Database& db, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        const auto proposal = VTL_TRY(load_proposal(db, id));
        if (!proposal) continue;
        VTL_TRY(set_proposal_status(db, id, PROPOSAL_IGNORED, std::nullopt));
        VTL_TRY(record_feedback(db, proposal->id, FEEDBACK_REJECT, proposal->pref_key, proposal->dest_dir));
        // A copy that waited to be set aside is kept for good: no pass looks
        // at an ignored source again, so nothing else would take it off the list.
        VTL_TRY(delete_waiting_unless_failed(db, proposal->src));
    }
    return {};
}

Result<fs::path> correction_destination(std::string_view dest_dir, const fs::path& home) {
    const std::string_view typed = typed_path_text(dest_dir, home);
    if (typed.empty()) return refuse(std::string(DESTINATION_OUTSIDE_HOME));
    fs::path dest = expand_home(typed);
    if (dest.is_relative()) dest = home / dest;
    for (const auto& part : dest)
        if (part == "..") return refuse(std::string(DESTINATION_CLIMBS_OUT));
    if (!is_inside(home, dest)) return refuse(std::string(DESTINATION_OUTSIDE_HOME));
    // A link inside the home folder may lead out of it; what the move would
    // really reach must be inside too.
    std::error_code home_ec, dest_ec;
    const fs::path real_home = fs::weakly_canonical(home, home_ec);
    const fs::path real_dest = fs::weakly_canonical(dest, dest_ec);
    if (home_ec || dest_ec || !is_inside(real_home, real_dest)) return refuse(std::string(DESTINATION_OUTSIDE_HOME));
    // Nor into the program's own data folder, where a demo reset clears the
    // sandbox: by the path as written and where its links lead.
    if (auto refused = data_folder_refusal(dest, home)) return refuse(std::move(*refused));
    // Stored the way the pass writes folders ("~/Work/" and "~/Work//." are
    // "~/Work"), so learning never counts one folder as two.
    dest = dest.lexically_normal();
    if (!dest.has_filename() && dest.has_relative_path()) dest = dest.parent_path();
    return dest;
}

namespace {

Result<bool> names_a_pending_proposal(Database& db, const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        auto row = VTL_TRY(db.query("SELECT 1 FROM proposals WHERE id = ?1 AND status = ?2", id, PROPOSAL_PENDING));
        if (VTL_TRY(row.step())) return true;
    }
    return false;
}

}  // namespace

Result<std::vector<Proposal>> list_proposals(AppState& state, std::string_view group) {
    const std::vector<ProposalKind> kinds = kinds_for_group(group);
    const std::shared_ptr<EngineState> engine = engine_state(state);
    VTL_TRY(delete_vanished_pending_proposals([&state] { return state.lock_db(); }, engine->pending_sources,
                                              engine->clock()));
    return load_pending_proposals(*state.lock_db(), kinds);
}

Result<ApplyResult> approve(AppState& state, const std::vector<std::string>& ids,
                            const std::optional<std::string>& label) {
    const Settings settings = current_settings(state);
    const std::string session_label = approval_label(ids, label);
    // The copies to set aside are read and compared with their originals
    // with the store let go of; applying only looks whether they changed since.
    const std::shared_ptr<EngineState> engine = engine_state(state);
    CopyChecks copies(engine->verified_copies);
    if (ids.empty()) return refuse(std::string(APPROVE_NONE_CHOSEN));
    std::vector<CopyToCheck> to_compare;
    {
        auto db = state.lock_db();
        if (!VTL_TRY(names_a_pending_proposal(*db, ids))) return refuse(std::string(APPROVE_NONE_WAITING));
        to_compare = VTL_TRY(copies_to_set_aside(*db, ids));
    }
    copies.compare(to_compare);
    ApplyResult result;
    {
        auto db = state.lock_db();
        auto applied =
            apply_proposals(*db, state.folder_cache(), settings, ids, SESSION_REVIEW, session_label, &copies);
        result = VTL_TRY(std::move(applied));
    }
    emit_updated();
    return result;
}

Result<void> ignore(AppState& state, const std::vector<std::string>& ids) {
    {
        auto db = state.lock_db();
        VTL_TRY(ignore_proposals(*db, ids));
    }
    emit_updated();
    return {};
}

Result<Proposal> correct(AppState& state, std::string_view id, std::string_view dest_dir,
                         const std::optional<std::string>& new_name) {
    const fs::path dest = VTL_TRY(correction_destination(dest_dir, home_dir()));
    Proposal corrected;
    {
        auto db = state.lock_db();
        corrected = VTL_TRY(correct_locked(*db, id, to_valid_utf8(dest.native()), new_name));
    }
    emit_updated();
    return corrected;
}

void register_review_commands(CommandTable& table) {
    table.add("list_proposals", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string group = VTL_TRY(args.text("group"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(list_proposals(state, group)));
              });

    table.add("approve", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const std::vector<std::string> ids = VTL_TRY(args.texts("ids"));
        const std::optional<std::string> label = VTL_TRY(args.optional_text("label"));
        AppState& state = VTL_TRY(context.state());
        return OrderedJson(VTL_TRY(approve(state, ids, label)));
    });

    table.add("ignore", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const std::vector<std::string> ids = VTL_TRY(args.texts("ids"));
        AppState& state = VTL_TRY(context.state());
        VTL_TRY(ignore(state, ids));
        return OrderedJson(nullptr);
    });

    table.add("correct", CommandKind::Async, [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
        const std::string id = VTL_TRY(args.text("id"));
        const std::string dest_dir = VTL_TRY(args.text("destDir"));
        const std::optional<std::string> new_name = VTL_TRY(args.optional_text("newName"));
        AppState& state = VTL_TRY(context.state());
        return OrderedJson(VTL_TRY(correct(state, id, dest_dir, new_name)));
    });
}

}  // namespace vantoli
