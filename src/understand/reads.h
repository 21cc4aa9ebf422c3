// The record of what deciding about a file read besides the file itself: the
// paths it looked at on the disk (folders, their listings, the SSH config,
// the shell histories...), the context's lists of stored files it went
// through, and when an answer it got from the clock flips. The deciding code
// (the classifier, the planner, the folder understanding, the duplicates' day
// rule, the key use) gets the disk and the clock only through a Reads handed
// to it, so a decision kept from an earlier pass (understand/analysis_memory.h)
// or a candidate's record kept by a pass (engine/ledger.h) knows everything it
// stood on without anyone listing it: a reader that bypasses Reads is refused
// by the build (tools/check_reads.cmake).
//
// Usage (on the thread that decides):
//     Reads reads(context.now, pass_stamps);
//     outcome = plan_file(facts, classification, text, context, reads);
//     ReadRecord record = reads.take_record();
//     ... a later pass: if (still_holds(record, context, now, pass_stamps)) reuse the outcome ...
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/file_identity.h"
#include "core/pass_context.h"
#include "extract/zip_members.h"
#include "understand/sensitive_files.h"

namespace vantoli {

// A path as stat() found it (links followed): absent, or its type and its
// identity (core/file_identity.h: a regular file's size, a folder's entries
// by its times). A stamp too recent at the moment of the look that took it
// is not trusted to stay as stamped (FileIdentity::too_recent_at): a record
// that holds one is not kept.
//
// A decision that only asked whether the path is there, or is a folder,
// holds its type alone (`whole` false, the rest zero): a file moved into a
// folder it planned toward leaves it standing.
struct DiskStamp {
    std::string path;
    bool present = false;
    bool folder = false;
    FileIdentity file{};
    bool whole = true;

    bool operator==(const DiskStamp&) const = default;
};

DiskStamp stamp_of(const std::filesystem::path& path);
// The stamp's type alone.
DiskStamp type_of(const DiskStamp& stamp);
// Whether what `recorded` holds of its path is as `now` (a whole stamp) shows.
bool stands(const DiskStamp& recorded, const DiskStamp& now);
// Whether the stamp, taken at `now` (Unix seconds), may hide a change made
// in the same clock tick: a whole stamp of a path that is there, too recent.
bool too_recent_at(const DiskStamp& stamp, int64_t now);

// One answer a decision got from the context's lists of stored files: the
// list's key, what was asked of it (a folder, or a path set aside) and the
// answer. A file recorded elsewhere leaves the answer, and so the decision,
// as it was; the list's whole contents would change with every file.
struct ListStamp {
    std::string key;
    std::string at;
    uint64_t answer = 0;

    bool operator==(const ListStamp&) const = default;
};

// The folders directly inside a folder as a decision saw them: the folder's
// path and their names, in listing order, as one number. Files coming and
// going beside them leave it as it was, where the folder's own stamp would
// change with each.
struct SubfoldersStamp {
    std::string folder;
    uint64_t print = 0;

    bool operator==(const SubfoldersStamp&) const = default;
};

// Where a group of paths many decisions follow leads (a PathGroup, below),
// as one number: the group's key and its leads' print.
struct LeadsStamp {
    std::string group;
    uint64_t print = 0;

    bool operator==(const LeadsStamp&) const = default;
};

// What a reading read of a file whose stamp was too recent to keep it
// under (the file written a moment before): its first or last `max_bytes`
// as one number, never 0. A check reads them again: the same bytes under
// the same stamp are what the reading read.
struct BytesStamp {
    std::string path;
    bool tail = false;
    uint64_t max_bytes = 0;
    uint64_t print = 0;

    bool operator==(const BytesStamp&) const = default;
};

struct ReadRecord {
    std::vector<DiskStamp> stamps;            // every path read, once, as first read
    std::vector<SubfoldersStamp> subfolders;  // every folder whose subfolders were asked for, once
    std::vector<ListStamp> lists;             // every answer of the stored-files lists, once
    std::vector<LeadsStamp> leads;            // every group of paths followed, once
    std::vector<BytesStamp> bytes;            // files read whose stamps were too recent, once
    // The first moment one of the clock's answers would be another.
    int64_t stands_until = INT64_MAX;
    // Cleared when something was read that stamps cannot tell (a
    // repository's state, a path changed in the same clock tick): such a
    // decision is made again every time.
    bool repeatable = true;

    bool operator==(const ReadRecord&) const = default;
};

class PathLeads;
struct LeadsWatch;

// A group of paths that many decisions follow through their links (the
// paths a shell history names, each with the paths that go with it: the
// other halves of a key pair), made once and shared. Its key tells it from
// every other group; a record names the group by it, and a group no longer
// held by anyone (an earlier run's, or one given up for a newer) is one
// whose leads cannot be told again: a record naming it no longer holds.
class PathGroup {
public:
    // The paths that go with a path and are followed with it.
    using Beside = std::vector<std::string> (*)(const std::string& path);

    // The group of `paths` (absolute), registered under its key while held.
    static std::shared_ptr<const PathGroup> make(std::vector<std::string> paths, Beside beside);
    // The group registered under `key`, while anyone holds it.
    static std::shared_ptr<const PathGroup> find(const std::string& key);

    const std::string& key() const { return m_key; }
    const std::vector<std::string>& paths() const { return m_paths; }
    Beside beside() const { return m_beside; }

    PathGroup(std::string key, std::vector<std::string> paths, Beside beside)
        : m_key(std::move(key)), m_paths(std::move(paths)), m_beside(beside) {}

private:
    friend class PathLeads;

    std::string m_key;
    std::vector<std::string> m_paths;
    Beside m_beside;
    // Where the paths led when last followed, and what that rested on.
    mutable std::mutex m_guard;
    mutable std::shared_ptr<const PathLeads> m_last;
    mutable std::shared_ptr<LeadsWatch> m_watch;
};

// Where the paths of a group lead now, every link on their way followed:
// for each path there and each path beside it (and beside where it leads),
// the file it opens (device and inode) and its real place. The print is
// that and no more: a file written again leaves it as it was, a link that
// leads elsewhere, or a path that comes or goes, changes it.
class PathLeads {
public:
    // Followed now, every path and every link on its way.
    static PathLeads of(const PathGroup& group);
    // Where they lead now: as last followed while nothing they passed
    // through has changed since (each folder a lookup was made in is
    // stamped, and when its stamp is another, or too recent to tell, the
    // names looked up in it are looked at again), else followed anew.
    static std::shared_ptr<const PathLeads> current(const PathGroup& group);

    // Whether one of them opens the file (not a folder) with this identity.
    bool opens(uint64_t device, uint64_t inode) const;
    // Whether the real place of one of them is `folder` (a real place
    // itself) or lies inside it.
    bool leads_inside(const std::string& folder) const;
    uint64_t print() const { return m_print; }

private:
    static PathLeads follow(const PathGroup& group, LeadsWatch* watch);

    std::vector<std::pair<uint64_t, uint64_t>> m_files;  // sorted
    std::vector<std::string> m_places;                   // sorted
    uint64_t m_print = 0;
};

// For each list of a pass's record, the candidates (by path_print) whose
// decisions read it; 0 stands for a decision about no one candidate.
using ListReaders = std::vector<std::vector<uint64_t>>;

// The stamps taken during one pass, each path stat()ed once however many
// decisions looked at it: a pass over a home of thousands of files planned
// into the same few folders asks about each folder once. A change to a
// folder while the pass runs is seen by the next pass, as one just after it
// would be. Safe to share between threads; lives no longer than its pass.
//
// It also gathers the records of the pass's decisions, for a later pass to
// check at once (engine/ledger.h): every path they read, the lists
// they went through, the earliest time one of them stands until, and whether
// each could be kept at all.
class PassStamps {
public:
    PassStamps();
    DiskStamp stamp(const std::string& path);

    // The record of a decision of the pass, kept from an earlier one or made
    // now; `about`, the path_print of the candidate it decides, 0 for none.
    void note(const ReadRecord& record, uint64_t about = 0);
    // A decision made again within the pass, its context having changed
    // since (the own businesses): its lists' answers replace those noted.
    void note_again(const ReadRecord& record, uint64_t about);
    // The record of an earlier pass whose decisions stand, `readers` naming
    // who read each of its lists, but the lists that answer otherwise in
    // `context` now: their readers are decided again and note what they read.
    void note_kept(const ReadRecord& record, const ListReaders& readers, const PassContext& context);

    // The fingerprint of the subfolders `folder` holds now, listed once per
    // pass however many decisions ask; `now` is the pass's moment.
    uint64_t subfolders_print(const std::string& folder, int64_t now);
    // Where the group's paths lead, found once per pass however many
    // decisions ask (the first to ask finds it, PathLeads::current, and the
    // others wait for it).
    std::shared_ptr<const PathLeads> leads(const std::shared_ptr<const PathGroup>& group);

    // The print of the bytes a BytesStamp stands for as they read now, read
    // once per pass however many decisions ask.
    uint64_t bytes_print(const BytesStamp& bytes);

    // Tells this pass from every other of the run.
    uint64_t serial() const { return m_serial; }

    // Everything the pass's decisions read, by path and by list key; with
    // `readers`, who read each of its lists.
    ReadRecord record(ListReaders* readers = nullptr) const;
    int64_t stands_until() const;
    bool every_decision_repeatable() const;

private:
    template <typename ReadersOf, typename Keep>
    void note_locked(const ReadRecord& record, const ReadersOf& readers_of, const Keep& keep_list,
                     bool replace_lists = false);

    mutable std::mutex m_guard;
    std::unordered_map<std::string, DiskStamp> m_stamps;  // every path stat()ed, once
    // What the decisions' records hold: a folder listed for its subfolders'
    // names is stamped above but stands in the records by those names.
    std::unordered_map<std::string, DiskStamp> m_noted;
    std::unordered_map<std::string, uint64_t> m_subfolders;  // as noted from decisions
    std::unordered_map<std::string, uint64_t> m_subfolders_now;
    std::unordered_map<std::string, uint64_t> m_leads;    // as noted from decisions
    std::unordered_map<std::string, BytesStamp> m_bytes;  // as noted from decisions
    std::unordered_map<std::string, uint64_t> m_bytes_now;
    std::unordered_map<std::string, std::shared_future<std::shared_ptr<const PathLeads>>> m_leads_now;
    const uint64_t m_serial;
    struct ListRead {
        ListStamp list;
        std::vector<uint64_t> readers;
    };
    std::unordered_map<std::string, ListRead> m_lists;  // by key and what was asked
    int64_t m_stands_until = INT64_MAX;
    bool m_repeatable = true;
};

// Whether what `record` read still reads the same at `now`, in `context`:
// no clock answer flipped, every path is as stamped and every folder holds
// the subfolders it held (asked of `pass` when given), and every list
// answers as it did.
bool still_holds(const ReadRecord& record, const PassContext& context, int64_t now, PassStamps* pass = nullptr);

// Whether everything `record` read of the disk still reads the same at
// `now`: every path as stamped, every folder with the subfolders it had.
// The lists and the clock's answers are the caller's to judge.
bool stamps_still_hold(const ReadRecord& record, int64_t now, PassStamps* pass = nullptr);
// Whether every answer `record` got from the lists of stored files is the
// same in `context`.
bool lists_still_hold(const ReadRecord& record, const PassContext& context);
// The lists of `record` (by index) that answer otherwise in `context`.
std::vector<size_t> lists_changed(const ReadRecord& record, const PassContext& context);

// An entry of a listed folder, its type as the entry itself is (a link is a
// link) and, for a regular file when sizes were asked for, its size.
struct ListedEntry {
    std::string name;
    std::filesystem::path path;
    std::filesystem::file_type type = std::filesystem::file_type::none;
    uint64_t size = 0;
};

// The disk and the clock for one decision at the moment `now` (Unix
// seconds), which also tells whether a stamp it takes is too recent to keep
// the decision under (too_recent_at). Not shared between threads.
class Reads {
public:
    explicit Reads(int64_t now, PassStamps* pass = nullptr) : m_now(now), m_pass(pass) {}

    // --- The clock.
    // Whether the decision's moment is at or after `moment`. Until it is, the
    // answer stands until `moment`.
    bool reached(int64_t moment);
    // The local year and month of the decision's moment; stands until the
    // next month begins.
    std::chrono::year_month local_month();
    // The local year of the decision's moment; stands until the next year
    // begins.
    std::chrono::year local_year();
    // The decision's moment as a number: an answer worked out from it stands
    // for this second only. Prefer reached() where a threshold is asked.
    int64_t exact_now();

    // --- The disk (links followed unless said).
    DiskStamp look(const std::filesystem::path& path);
    // These record the path's type alone.
    bool is_folder(const std::filesystem::path& path) { return look_at_type(path).folder; }
    bool exists(const std::filesystem::path& path) { return look_at_type(path).present; }
    // Where `path` leads once every link on its way is followed and every
    // ".." taken as the system takes it (realpath): none when nothing is
    // there. Its whole stamp is recorded, as look() records it, so that a
    // link that leads elsewhere later is seen.
    std::optional<std::filesystem::path> real_place(const std::filesystem::path& path);
    // Up to `max_entries` entries of a folder, in listing order. With
    // `sizes`, each regular file's size is read and its stamp taken too.
    enum class Sizes { No, Yes };
    std::vector<ListedEntry> list(const std::filesystem::path& folder, Sizes sizes = Sizes::No,
                                  size_t max_entries = SIZE_MAX);
    // The names of the folders directly inside `folder` (links are not
    // folders here), in listing order; kept between passes while the folder
    // is unchanged. The record holds the names, not the folder's stamp: a
    // file added to the folder changes nothing this answered.
    std::shared_ptr<const std::vector<std::string>> subfolder_names(const std::filesystem::path& folder);
    // The first `max_bytes` of a regular file, or its last `max_bytes`.
    std::optional<std::string> read_head(const std::filesystem::path& path, size_t max_bytes);
    std::optional<std::string> read_tail(const std::filesystem::path& path, size_t max_bytes);
    // The first TEXT_HEAD_BYTES of a regular file as UTF-8 text; empty when
    // it cannot be read or those bytes are not valid UTF-8, a character cut
    // at the limit included. Pipes and devices are not read, so this never
    // waits.
    std::string text_head(const std::filesystem::path& path);
    // Whether the folder is a repository with uncommitted changes. A
    // repository's state lies in more places than stamps can follow, so a
    // decision that asks is made again every time.
    bool repository_changed(const std::filesystem::path& folder);
    // Whether two folders hold the same files (understand/identical.h): their
    // contents lie beyond what stamps follow, so a decision that asks is made
    // again every time.
    bool same_folder_contents(const std::filesystem::path& a, const std::filesystem::path& b);
    // The secret a file's first bytes mark it as (understand/sensitive_files.h).
    std::optional<SecretMarker> secret_marker(const std::filesystem::path& path, std::string_view lower_name,
                                              std::string_view ext, uint64_t size);
    // An archive read whole.
    std::optional<ZipArchive> open_zip(const std::filesystem::path& path);

    // --- The context's lists of stored files, which change with every file
    // recorded: a decision depends on the answers it got from them only.
    // How many stored files of the category lie inside `folder`.
    size_t stored_inside(const PassContext& context, const std::string& category_key,
                         const std::filesystem::path& folder);
    // Whether a stored file of the category and vendor lies anywhere but at `path`.
    bool stored_elsewhere(const PassContext& context, const KeyDest& key, const std::filesystem::path& path);
    // How many stored invoices an own business exchanged with a party, on
    // one side, lie anywhere but at `path`.
    size_t exchanged_elsewhere(const PassContext& context, const CounterpartyKey& key,
                               const std::filesystem::path& path);

    // --- The context's environment (PassContext::environment): the value
    // of a variable, none when it is unset. What was asked and answered is
    // recorded as a list's answer, so that a decision kept from a run with
    // another value is made again.
    std::optional<std::string> environment(const PassContext& context, std::string_view name);
    // The same for a reading that asks about many names, most of them unset
    // (the words of a long shell history): a name that is set is recorded as
    // above, and every name that is not as one answer, which names the
    // environment holds, so that what is recorded is bounded by the
    // environment, not by the names asked. A variable set later, whatever its
    // name, makes the reading another.
    std::optional<std::string> environment_among_many(const PassContext& context, std::string_view name);

    // Where the paths of a group lead (followed once per pass when the
    // Reads has one). The record holds the group and the print.
    std::shared_ptr<const PathLeads> leads(const std::shared_ptr<const PathGroup>& group);

    // Something was read that stamps cannot tell.
    void unrepeatable() {
        m_record.repeatable = false;
        m_untold = true;
    }

    // From now on, a file read whole (read_head, read_tail) whose stamp is
    // too recent to keep the record under is recorded by the bytes read of
    // it (BytesStamp), and the record is kept: for a reading many decisions
    // share, made from files written a moment before (a shell history).
    void note_bytes_read() { m_note_bytes = true; }

    // The decision's moment and its pass, for a reading shared between
    // decisions (understand/shared_readings.h).
    int64_t now() const { return m_now; }
    PassStamps* pass() const { return m_pass; }

    // An answer kept from an earlier decision that this one builds on (a
    // kept classification, still holding): this decision stands on all it
    // read too.
    void stand_on(const ReadRecord& kept);

    const ReadRecord& record() const { return m_record; }
    ReadRecord take_record() {
        m_stamped.clear();
        m_unsettled.clear();
        m_untold = false;
        return std::move(m_record);
    }

private:
    // The local day of the decision's moment, an answer that stands until `next`.
    std::chrono::year_month_day local_day_until(int64_t next);
    DiskStamp look_at_type(const std::filesystem::path& path);
    void keep(DiskStamp stamp);
    uint64_t keep_list(const PassContext& context, ListStamp asked);
    void keep_subfolders(std::string folder, uint64_t print);
    void keep_leads(const std::string& group, uint64_t print);
    void keep_bytes(const std::filesystem::path& path, bool tail, size_t max_bytes, std::string_view bytes);
    void keep_bytes(const BytesStamp& bytes);

    int64_t m_now;
    PassStamps* m_pass;
    ReadRecord m_record;
    std::unordered_map<std::string, size_t> m_stamped;  // the paths of m_record.stamps, with their place
    std::vector<std::string> m_unsettled;               // the paths whose stamps are too recent and bytes not recorded
    bool m_untold = false;                              // read something stamps cannot tell
    bool m_note_bytes = false;
    // A context built without its folder counts has a category counted
    // once per decision, however many folders are asked about.
    std::unordered_map<std::string, FolderCounts> m_counted;
};

// The keys a list of the context is read under.
std::string category_list_key(std::string_view category_key);
std::string category_vendor_list_key(const KeyDest& key);
std::string counterparty_list_key(const CounterpartyKey& key);
// The key the environment's answers are recorded under, each at its name.
std::string environment_list_key();
// The key of the one answer which names the environment holds.
std::string environment_names_list_key();

}  // namespace vantoli
