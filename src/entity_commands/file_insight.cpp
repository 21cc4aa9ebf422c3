/*
 * Explains one proposal: the destinations known for its preference key, the stored files related
 * to it, the files that refer to it, and how often this key and destination were corrected,
 * rejected or undone. file_insight loads the proposal first, because its key, path, name and
 * destination feed the later queries. Files are related by comparing version keys, then projects.
 * The database lock is held from start to end.
 */
#include "entity_commands/file_insight.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/refusal.h"
#include "base/regex.h"
#include "base/text.h"
#include "engine/proposals.h"
#include "engine/review_holds.h"

namespace vantoli {
namespace fs = std::filesystem;

namespace {

// One stored column of the proposal's own file: no row, NULL or a failed read
// all leave it unknown, which only narrows the relations found.
std::optional<std::string> stored_column(Database& db, std::string_view sql, std::string_view path) {
    auto rows = db.query(sql, path);
    if (!rows) return std::nullopt;
    auto more = rows->step();
    if (!more || !*more || rows->is_null(0)) return std::nullopt;
    return rows->text(0);
}

// Keeps NULL apart from an empty text, so relation_of can tell an unknown project or hash from a
// known one.
std::optional<std::string> column_or_none(const Statement& row, int index) {
    if (row.is_null(index)) return std::nullopt;
    return row.text(index);
}

// A shared version key wins over a shared project. Equal keys with both hashes known give a
// definite answer, same content or another version; with either hash missing the answer is only
// "maybe".
std::optional<std::string_view> relation_of(const std::string& key, const std::optional<std::string>& project,
                                            const std::optional<std::string>& hash, std::string_view other_name,
                                            const std::optional<std::string>& other_project,
                                            const std::optional<std::string>& other_hash) {
    if (version_key(other_name) == key) {
        if (!hash || !other_hash) return RELATION_MAYBE_VERSION;
        return *hash == *other_hash ? RELATION_SAME_HASH : RELATION_OTHER_VERSION;
    }
    // Both projects must be known, since two empty optionals would compare equal and relate all
    // files without a project.
    if (project && other_project && *project == *other_project) return RELATION_SAME_PROJECT;
    return std::nullopt;
}

}  // namespace

// Some keys differ from the fields they carry: dest is sent as "path" and files as "choices".
void to_json(OrderedJson& json, const FileInsight& insight) {
    json = OrderedJson::object();
    json["question"] = insight.question;
    json["destinations"] = OrderedJson::array();
    for (const DestinationExample& d : insight.destinations)
        json["destinations"].push_back(OrderedJson{{"path", d.dest}, {"examples", d.examples}, {"choices", d.files}});
    json["related"] = OrderedJson::array();
    for (const RelatedFile& r : insight.related)
        json["related"].push_back(
            OrderedJson{{"path", r.path}, {"name", r.name}, {"modified", r.modified}, {"relation", r.relation}});
    json["references"] = insight.references;
    json["corrections"] = insight.corrections;
    json["dismissals"] = insight.dismissals;
    json["undos"] = insight.undos;
    json["automationHeld"] = insight.automation_held;
}

// Reduces a file name to what its versions share, in lower case: "Report_v2 (1).PDF" and "report
// final.pdf" both become "report.pdf". The dot is added even without an extension, so "README"
// becomes "readme.".
std::string version_key(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension, so ".profile" stays whole; ".." needs
    // its own test because its last dot is not at position 0.
    const bool has_extension = dot != std::string_view::npos && dot != 0 && name != "..";
    std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();
    // The repeated group tied to the end strips stacked marks in one match. A version or draft
    // mark needs a space, underscore or hyphen before it, so "Rev2" keeps its digit.
    const Regex& marks =
        VTL_STATIC_REGEX(R"((?i)(?:[ _-]+v(?:ersion)?[ _-]*\d+(?:\.\d+)*|[ _-]+(?:draft|final|revised)|\s*\(\d+\))+$)");
    if (const auto found = marks.find(stem)) stem = stem.substr(0, found->start());
    return to_lower(stem) + "." + to_lower(extension);
}

// All three values must match, so a rejection of the same key for another destination is not
// counted.
Result<uint64_t> count_feedback(Database& db, std::string_view key, std::string_view dest, std::string_view kind) {
    auto rows =
        VTL_TRY(db.query("SELECT COUNT(*) FROM feedback WHERE key=?1 AND dest=?2 AND kind=?3", key, dest, kind));
    if (!VTL_TRY(rows.step())) return 0;
    return static_cast<uint64_t>(rows.int64(0));
}

// A failed lookup of the file's own project or hash only narrows the relations, whereas a failure
// in the other queries ends the whole call.
Result<FileInsight> file_insight(AppState& state, std::string_view id) {
    auto db = state.lock_db();
    // Database lock first, then the settings lock, taken and let go at once.
    const bool privacy = current_settings(state).privacy_mode;
    const std::optional<Proposal> found = VTL_TRY(load_proposal(*db, id));
    if (!found) return refuse(std::string(SUGGESTION_GONE));
    const Proposal& proposal = *found;

    FileInsight insight;
    insight.destinations = VTL_TRY(load_destination_examples(*db, proposal.pref_key));

    const std::optional<std::string> project =
        stored_column(*db, "SELECT project FROM files WHERE path=?1", proposal.src);
    const std::optional<std::string> hash = stored_column(*db, "SELECT hash FROM files WHERE path=?1", proposal.src);
    const std::string key = version_key(proposal.name);
    // Leaves out the proposal's own row, which would otherwise match itself by version key. Newest
    // first means the short list fills with the latest files, and the limit bounds how many rows
    // get a disk check.
    auto rows =
        VTL_TRY(db->query("SELECT name,path,modified,project,hash FROM files WHERE path != ?1 "
                          "ORDER BY modified DESC LIMIT 5000",
                          proposal.src));
    // The size is tested before stepping, so no further row is read once the list is full.
    while (insight.related.size() < INSIGHT_RELATED_FILES && VTL_TRY(rows.step())) {
        const std::string path = rows.text(1);
        std::error_code ec;
        // A stored row can outlive its file; such rows are passed over and take no place in the
        // list.
        if (!fs::is_regular_file(path, ec)) continue;
        const std::string name = rows.text(0);
        const auto relation = relation_of(key, project, hash, name, column_or_none(rows, 3), column_or_none(rows, 4));
        if (!relation) continue;
        insight.related.push_back({path, name, rows.int64(2), std::string(*relation)});
    }

    // With no destination or just one there is nothing to choose between, so the question asks for
    // confirmation; from two on it offers a choice.
    insight.question = std::string(insight.destinations.size() >= 2 ? QUESTION_CHOOSE : QUESTION_CONFIRM);
    // In privacy mode the references stay empty, and review_reasons below is told to skip its
    // reference check as well. Both follow the single value read at the top, so change them
    // together.
    if (!privacy)
        for (const fs::path& path : VTL_TRY(find_referencing_files(*db, proposal.src)))
            insight.references.push_back(path.string());
    insight.corrections = VTL_TRY(count_feedback(*db, proposal.pref_key, proposal.dest_dir, "correct_away"));
    insight.dismissals = VTL_TRY(count_feedback(*db, proposal.pref_key, proposal.dest_dir, "reject"));
    insight.undos = VTL_TRY(count_feedback(*db, proposal.pref_key, proposal.dest_dir, "undo_one"));
    const auto holds = VTL_TRY(review_reasons(*db, proposal, privacy ? ReferenceCheck::Skip : ReferenceCheck::Search));
    insight.automation_held = !holds.empty();
    return insight;
}

void register_file_insight_commands(CommandTable& table) {
    table.add("file_insight", CommandKind::Async,
              [](ArgReader& args, const CommandContext& context) -> Result<OrderedJson> {
                  const std::string id = VTL_TRY(args.text("id"));
                  AppState& state = VTL_TRY(context.state());
                  return OrderedJson(VTL_TRY(file_insight(state, id)));
              });
}

}  // namespace vantoli
