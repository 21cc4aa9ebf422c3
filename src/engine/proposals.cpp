/*
 * Moves proposals and the user's edits of them between the database and their structs. A proposal
 * row is read by read_stored_columns, which checks each column, and read_proposal_row adds what
 * only the disk can tell. The writers are single statements keyed by id or source, while
 * withdraw_offers_into groups its deletes. An edit is stored by source together with a description
 * of the file it was made on; edited_file_at supplies such a description, EditedFile compares two
 * of them, and apply_edit lays the edit over a planned proposal. Column order is shared between
 * the readers and writers through PROPOSAL_COLUMNS and EDIT_COLUMNS.
 */
#include "engine/proposals.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "base/paths.h"
#include "engine/sessions.h"
#include "engine/stored_files.h"
#include "understand/arrivals.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

std::unexpected<Error> unreadable_column(int index, std::string_view wanted) {
    return fail(fmt::format("Column {} of a proposal row does not hold {}", index, wanted));
}

Result<std::optional<std::string>> optional_text_column(const Statement& row, int index) {
    if (row.is_null(index)) return std::optional<std::string>();
    return std::optional<std::string>(VTL_TRY(row.checked_text(index)));
}

// The type is checked before the value because SQLite converts on reading: a text such as abc
// would otherwise come out as the integer 0 and pass a range that starts at 0. Both bounds are
// inclusive.
Result<int64_t> integer_column(const Statement& row, int index, int64_t min, int64_t max) {
    if (row.column_type(index) != ColumnType::Integer) return unreadable_column(index, "an integer");
    const int64_t value = row.int64(index);
    if (value < min || value > max)
        return fail(fmt::format("Column {} of a proposal row holds {}, outside {}..{}", index, value, min, max));
    return value;
}

// With the error_code overload a missing or unreachable folder answers false instead of throwing.
bool is_existing_folder(const std::string& text) {
    std::error_code ec;
    return fs::is_directory(fs::path(text), ec);
}

}  // namespace

// The filter also drops an earlier REASON_USER_CHOSE, which itself begins with the prefix, so
// correcting a proposal twice does not stack the sentence. The prefix ends in a space: a reason
// starting with "Your" stays.
std::vector<std::string> corrected_reasons(const std::vector<std::string>& old) {
    std::vector<std::string> reasons{std::string(REASON_USER_CHOSE)};
    for (const auto& reason : old)
        if (!reason.starts_with(USER_CHOICE_REASON_PREFIX)) reasons.push_back(reason);
    return reasons;
}

ProposalKind parse_proposal_kind(std::string_view text) {
    if (text == "duplicate") return ProposalKind::Duplicate;
    if (text == "cleanup") return ProposalKind::Cleanup;
    return ProposalKind::Organize;
}

std::string reasons_json(const std::vector<std::string>& reasons) { return dump_json(OrderedJson(reasons)); }

std::vector<std::string> parse_reasons(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> reasons;
    reasons.reserve(parsed->size());
    for (const auto& item : *parsed) {
        // One item of another type discards the strings already read too: ["a", 1] gives an empty
        // list, not just "a".
        if (!item.is_string()) return {};
        reasons.push_back(item.get<std::string>());
    }
    return reasons;
}

namespace {

// Every stored column of the row, checked; dest_exists is left for the caller.
Result<Proposal> read_stored_columns(const Statement& row) {
    // The indexes below are positions in PROPOSAL_COLUMNS, so a column added or moved there must
    // be followed here and in the bindings of insert_proposal. The first column that fails its
    // check ends the reading with an error.
    Proposal p;
    p.id = VTL_TRY(row.checked_text(0));
    p.kind = parse_proposal_kind(VTL_TRY(row.checked_text(1)));
    p.src = VTL_TRY(row.checked_text(2));
    p.name = VTL_TRY(row.checked_text(3));
    p.dest_dir = VTL_TRY(row.checked_text(4));
    p.new_name = VTL_TRY(optional_text_column(row, 5));
    p.category = VTL_TRY(row.checked_text(6));
    p.file_kind = parse_file_kind(VTL_TRY(row.checked_text(7)));
    p.reasons = parse_reasons(VTL_TRY(row.checked_text(8)));
    // The range makes the narrowing cast lossless; without it a stored 256 would turn into
    // confidence 0.
    p.confidence = static_cast<uint8_t>(VTL_TRY(integer_column(row, 9, 0, std::numeric_limits<uint8_t>::max())));
    p.status = VTL_TRY(row.checked_text(10));
    // The upper bound is all SQLite can store, so in effect this refuses negative sizes, which the
    // cast would turn into huge ones: -1 would become 18446744073709551615.
    p.size = static_cast<uint64_t>(VTL_TRY(integer_column(row, 11, 0, std::numeric_limits<int64_t>::max())));
    // The full range lets every integer through; only the column's type is tested here.
    p.created_at =
        VTL_TRY(integer_column(row, 12, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    p.pref_key = VTL_TRY(row.checked_text(13));
    p.duplicate_of = VTL_TRY(optional_text_column(row, 14));
    p.error = VTL_TRY(optional_text_column(row, 15));
    p.qualifier = VTL_TRY(optional_text_column(row, 16));
    return p;
}

}  // namespace

Result<Proposal> read_proposal_row(const Statement& row) {
    Proposal p = VTL_TRY(read_stored_columns(row));
    // Asked of the disk at each reading and never stored, so the answer can differ between two
    // readings of the same row.
    p.dest_exists = is_existing_folder(p.dest_dir);
    return p;
}

// With ids a, a, b, where a is pending and b is done, the answer is 2. In SQLite a CROSS JOIN also
// fixes the loop order: the asked ids are the outer loop and proposals is searched for each of
// them.
Result<uint64_t> count_pending_proposals(Database& db, const std::vector<std::string>& ids) {
    if (ids.empty()) return 0;
    // A join, not IN, so that an id named twice counts twice. An id that
    // is not valid UTF-8 is changed by the JSON text and so found nowhere, as
    // load_proposal would find it unreadable.
    auto rows = VTL_TRY(db.query(fmt::format("WITH asked(wanted) AS (SELECT value FROM json_each(?1)) "
                                             "SELECT {} FROM asked CROSS JOIN proposals "
                                             "WHERE proposals.id = asked.wanted AND status = 'pending'",
                                             PROPOSAL_COLUMNS),
                                 dump_json(OrderedJson(ids))));
    uint64_t pending = 0;
    // A failing step ends the count with an error, whereas a row that cannot be read is merely
    // left out. Reading only the stored columns spares a look at the disk for each proposal.
    while (VTL_TRY(rows.step()))
        if (read_stored_columns(rows)) ++pending;
    return pending;
}

Result<std::optional<Proposal>> load_proposal(Database& db, std::string_view id) {
    auto row = VTL_TRY(db.query(fmt::format("SELECT {} FROM proposals WHERE id = ?1", PROPOSAL_COLUMNS), id));
    if (!VTL_TRY(row.step())) return std::optional<Proposal>();
    return std::optional<Proposal>(VTL_TRY(read_proposal_row(row)));
}

// The values are bound in the order of PROPOSAL_COLUMNS, one for each of the 17 placeholders.
// dest_exists has no column and is left out. Kind, file kind and reasons are converted to the
// texts that read_stored_columns parses back.
Result<void> insert_proposal(Database& db, const Proposal& p) {
    VTL_TRY(db.execute(fmt::format("INSERT INTO proposals ({}) VALUES "
                                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
                                   PROPOSAL_COLUMNS),
                       p.id, proposal_kind_text(p.kind), p.src, p.name, p.dest_dir, p.new_name, p.category,
                       file_kind_key(p.file_kind), reasons_json(p.reasons), p.confidence, p.status, p.size,
                       p.created_at, p.pref_key, p.duplicate_of, p.error, p.qualifier));
    return {};
}

// An id that matches no row changes nothing and still counts as success, so a caller that must
// know whether the proposal exists has to load it first.
Result<void> set_proposal_status(Database& db, std::string_view id, std::string_view status,
                                 const std::optional<std::string>& error) {
    VTL_TRY(db.execute("UPDATE proposals SET status = ?2, error = ?3 WHERE id = ?1", id, status, error));
    return {};
}

// All four values are overwritten together, so a caller that changes one must pass the current
// values of the others; a new_name without a value clears the stored one. Status and error stay as
// they are.
Result<void> update_proposal_plan(Database& db, std::string_view id, std::string_view dest_dir,
                                  const std::optional<std::string>& new_name, const std::vector<std::string>& reasons,
                                  uint8_t confidence) {
    VTL_TRY(db.execute("UPDATE proposals SET dest_dir = ?2, new_name = ?3, reasons = ?4, confidence = ?5 WHERE id = ?1",
                       id, dest_dir, new_name, reasons_json(reasons), confidence));
    return {};
}

// Rows are matched by source, not id, so one call can change several; those in any status but
// undone are untouched.
Result<void> mark_reapproved(Database& db, std::string_view src) {
    VTL_TRY(db.execute("UPDATE proposals SET status = 'reapproved' WHERE src = ?1 AND status = 'undone'", src));
    return {};
}

// The offers are gathered first and deleted afterwards, so no row is removed while the query is
// still stepping over the table. The folder test runs here rather than in SQL, since it compares
// path components and not text.
Result<std::vector<fs::path>> withdraw_offers_into(Database& db, const fs::path& folder) {
    std::vector<std::string> ids;
    std::vector<fs::path> sources;
    {
        // The inner block ends the life of the statement before the deletes begin.
        auto rows = VTL_TRY(db.query("SELECT id, src, dest_dir FROM proposals WHERE status = ?1 AND kind = 'organize'",
                                     PROPOSAL_PENDING));
        while (VTL_TRY(rows.step())) {
            if (!is_inside(folder, fs::path(rows.text(2)))) continue;
            ids.push_back(rows.text(0));
            sources.emplace_back(rows.text(1));
        }
    }
    if (ids.empty()) return sources;
    // The first failed delete ends the loop with its error, so the sources are returned only when
    // every delete succeeded.
    VTL_TRY(all_or_nothing(db, [&]() -> Result<void> {
        for (const std::string& id : ids) VTL_TRY(db.execute("DELETE FROM proposals WHERE id = ?1", id));
        return {};
    }));
    return sources;
}

// SELECT EXISTS yields one row holding 0 or 1, so the answer is in the value and not in whether a
// row came back.
Result<bool> is_destination_confirmed(Database& db, std::string_view key, std::string_view dest) {
    auto row =
        VTL_TRY(db.query("SELECT EXISTS(SELECT 1 FROM confirmed_destinations WHERE key=?1 AND dest=?2)", key, dest));
    if (!VTL_TRY(row.step())) return false;
    return row.int64(0) != 0;
}

namespace {

// A full-text phrase that every stored text holding `path` matches, when
// there is one: the path starts with a separator (so its first word is whole
// wherever it stands), holds a letter or digit (so the phrase has a word),
// and is valid UTF-8 (as the index reads texts). Its last word may run on in
// the text, so it is a prefix. The index folds case and accents, so the
// phrase can match more texts than hold the path, never fewer.
std::optional<std::string> phrase_holding(std::string_view path) {
    // The path is examined byte by byte, and a byte of 0x80 or above belongs to a non-ASCII
    // character, which is never counted as a letter or digit here.
    if (path.empty() || !is_valid_utf8(path)) return std::nullopt;
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    const auto letter_or_digit = [&](char c) { return ascii(c) && std::isalnum(static_cast<unsigned char>(c)); };
    // A path starting with a word could stand in the middle of a longer one: report.pdf occurs in
    // myreport.pdf, yet a phrase beginning with the word report would miss that text. A non-ASCII
    // first character is refused as well, since it may be a letter to the index.
    if (!ascii(path.front()) || letter_or_digit(path.front())) return std::nullopt;
    if (std::ranges::none_of(path, letter_or_digit)) return std::nullopt;
    std::string phrase = "text : \"";
    // Inside a quoted full-text string a double quote is written twice; left single, it would end
    // the phrase early. The leading "text :" confines the match to that column.
    for (const char c : path) phrase += c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1);
    return phrase + "\" *";
}

}  // namespace

Result<std::vector<fs::path>> find_referencing_files(Database& db, std::string_view path) {
    // The full-text index narrows the rows read to those that may mention the
    // path, with the rows it is behind on; the test itself stays the one on
    // the stored text.
    const std::optional<std::string> phrase = phrase_holding(path);
    // Both queries decide by instr, which compares exactly, so the index affects only how many
    // rows are read. Without a phrase, the files table is searched directly. The limit applies
    // before the disk check below: 8 rows of which 3 no longer exist give 5 files. It is written
    // into the SQL, apart from MAX_REFERENCING_FILES, so the two have to be changed together.
    auto rows = VTL_TRY(
        phrase ? db.query("SELECT path FROM files WHERE id IN (\n"
                          "        SELECT rowid FROM files_fts WHERE files_fts MATCH ?2\n"
                          "        UNION SELECT id FROM files_behind_index)\n"
                          "    AND path != ?1 AND text IS NOT NULL AND instr(text, ?1) > 0 ORDER BY id LIMIT 8",
                          path, *phrase)
               : db.query("SELECT path FROM files WHERE path != ?1 AND text IS NOT NULL AND instr(text, ?1) > 0 "
                          "ORDER BY id LIMIT 8",
                          path));
    std::vector<fs::path> found;
    while (VTL_TRY(rows.step()) && found.size() < MAX_REFERENCING_FILES) {
        fs::path candidate(rows.text(0));
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) found.push_back(std::move(candidate));
    }
    return found;
}

// Which test applies depends on what was kept. Without exact, the met file must have no identity
// either, and size and whole seconds decide. With exact, an identity is required and nanoseconds
// decide, so facts.modified is not consulted. When changed_ns was kept, a different status change
// time alone makes the answer false, even if size and last write agree.
bool EditedFile::is(const FileFacts& facts, const std::optional<FileIdentity>& identity) const {
    if (facts.size != size) return false;
    if (!exact) return !identity && facts.modified == modified;
    return identity && identity->device == exact->device && identity->inode == exact->inode && identity->size == size &&
           identity->modified_ns == exact->modified_ns &&
           (!exact->changed_ns || identity->changed_ns == *exact->changed_ns);
}

// The comparison is one-sided. If this one lacks changed_ns, a later one that has it is still
// accepted; if this one has it and the later one does not, the answer is false. One having exact
// and the other not is a mismatch as well.
bool EditedFile::holds(const EditedFile& later) const {
    if (later.size != size || later.modified != modified || later.exact.has_value() != exact.has_value()) return false;
    if (!exact) return true;
    return later.exact->device == exact->device && later.exact->inode == exact->inode &&
           later.exact->modified_ns == exact->modified_ns &&
           (!exact->changed_ns || later.exact->changed_ns == exact->changed_ns);
}

// The two parts are independent: an edit of the name alone leaves folder, reasons and confidence
// as the pass planned them. Applying the same edit again changes nothing more.
void apply_edit(Proposal& proposal, const ProposalEdit& edit) {
    if (edit.dest_dir) {
        proposal.dest_dir = *edit.dest_dir;
        proposal.reasons = corrected_reasons(proposal.reasons);
        proposal.confidence = CORRECTED_CONFIDENCE;
    }
    // A chosen name without a value is assigned too, which removes the new name the pass had
    // planned.
    if (edit.name_chosen) proposal.new_name = edit.new_name;
}

namespace {

// The order is relied on by the indexes in read_edit_row and by the bindings in
// save_proposal_edit.
constexpr std::string_view EDIT_COLUMNS =
    "src, dest_dir, name_chosen, new_name, size, modified, dev, inode, mtime_ns, ctime_ns";

EditedFile::Exact exact_of(const FileIdentity& identity) {
    return {.device = identity.device,
            .inode = identity.inode,
            .modified_ns = identity.modified_ns,
            .changed_ns = identity.changed_ns};
}

// A row of EDIT_COLUMNS; device and inode are kept as SQLite's signed integers.
ProposalEdit read_edit_row(const Statement& row) {
    ProposalEdit edit{.src = row.text(0),
                      .dest_dir = row.optional_text(1),
                      .name_chosen = row.int64(2) != 0,
                      .new_name = row.optional_text(3),
                      .file = {.size = static_cast<uint64_t>(row.int64(4)), .modified = row.int64(5), .exact = {}}};
    // Device, inode and last write are kept as a set: if one of them is null, exact stays empty
    // and the edit is compared by size and seconds. A null in the last column only leaves
    // changed_ns empty.
    if (!row.is_null(6) && !row.is_null(7) && !row.is_null(8))
        edit.file.exact = EditedFile::Exact{.device = static_cast<uint64_t>(row.int64(6)),
                                            .inode = static_cast<uint64_t>(row.int64(7)),
                                            .modified_ns = row.int64(8),
                                            .changed_ns = row.optional_int64(9)};
    return edit;
}

// Serves the plain number fields. An unsigned value beyond the signed range is stored as a
// negative integer and restored by the cast in read_edit_row: 18446744073709551615 is kept as -1
// and read back unchanged.
template <class Field>
std::optional<int64_t> exact_column(const std::optional<EditedFile::Exact>& exact, Field EditedFile::Exact::*field) {
    if (!exact) return std::nullopt;
    return static_cast<int64_t>((*exact).*field);
}

// Overload resolution prefers this non-template for changed_ns, which is itself optional. Null is
// stored both when exact is absent and when only the status change time is.
std::optional<int64_t> exact_column(const std::optional<EditedFile::Exact>& exact,
                                    std::optional<int64_t> EditedFile::Exact::*field) {
    if (!exact) return std::nullopt;
    return (*exact).*field;
}

}  // namespace

// Sources are tried in order: a row with an identity answers at once, without touching the disk.
// Otherwise a regular file found at the path now replaces whatever the row said, and for anything
// else the row's size and time are returned without exact, or nothing if there was no row.
Result<std::optional<EditedFile>> edited_file_at(Database& db, std::string_view src) {
    std::optional<EditedFile> recorded;
    auto row =
        VTL_TRY(db.query("SELECT size, modified, dev, inode, mtime_ns, ctime_ns FROM files WHERE path = ?1", src));
    if (VTL_TRY(row.step())) {
        // Kept even before the identity is known, as it is the fallback when no regular file
        // stands at the path.
        recorded = EditedFile{.size = static_cast<uint64_t>(row.int64(0)), .modified = row.int64(1), .exact = {}};
        if (const auto identity = read_identity_columns(row, 2, row.int64(0))) {
            recorded->exact = exact_of(*identity);
            return recorded;
        }
    }
    // A row written before identities were kept, or none: a regular file is
    // told by what it is now; anything else by its row alone.
    if (const auto now = read_path_attributes(fs::path(std::string(src))); now && now->type == EntryType::Regular)
        return std::optional(EditedFile{
            .size = now->size, .modified = whole_unix_seconds(now->modified), .exact = exact_of(identity_of(*now))});
    return recorded;
}

Result<std::optional<ProposalEdit>> load_proposal_edit(Database& db, std::string_view src) {
    auto row = VTL_TRY(db.query(fmt::format("SELECT {} FROM proposal_edits WHERE src = ?1", EDIT_COLUMNS), src));
    if (!VTL_TRY(row.step())) return std::optional<ProposalEdit>();
    return std::optional(read_edit_row(row));
}

Result<ProposalEdits> load_proposal_edits(Database& db) {
    ProposalEdits edits;
    auto rows = VTL_TRY(db.query(fmt::format("SELECT {} FROM proposal_edits", EDIT_COLUMNS)));
    while (VTL_TRY(rows.step())) {
        ProposalEdit edit = read_edit_row(rows);
        // The key is copied out first because the edit, with its own src, is moved into the map in
        // the next statement.
        std::string src = edit.src;
        edits.insert_or_assign(std::move(src), std::move(edit));
    }
    return edits;
}

// The whole row is replaced, not merged: saving an edit that only chooses a name drops a folder
// stored earlier, unless the edit passed in carries that folder too.
Result<void> save_proposal_edit(Database& db, const ProposalEdit& edit) {
    VTL_TRY(db.execute(
        fmt::format("INSERT OR REPLACE INTO proposal_edits ({}) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)", EDIT_COLUMNS),
        edit.src, edit.dest_dir, int64_t{edit.name_chosen}, edit.new_name, static_cast<int64_t>(edit.file.size),
        edit.file.modified, exact_column(edit.file.exact, &EditedFile::Exact::device),
        exact_column(edit.file.exact, &EditedFile::Exact::inode),
        exact_column(edit.file.exact, &EditedFile::Exact::modified_ns),
        exact_column(edit.file.exact, &EditedFile::Exact::changed_ns)));
    return {};
}

// Forgetting a source without a stored edit deletes nothing and succeeds, so callers need not
// check first.
Result<void> forget_proposal_edit(Database& db, std::string_view src) {
    VTL_TRY(db.execute("DELETE FROM proposal_edits WHERE src = ?1", src));
    return {};
}

}  // namespace vantoli
