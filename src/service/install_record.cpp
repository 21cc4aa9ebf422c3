/*
 * Keeps a JSON record of an install in progress and uses it to repair the installation after an
 * interruption. At start-up the folder is locked, leftovers of record writing are removed and the
 * record is read and checked; a refused record is renamed out of the way. An accepted one is
 * settled by comparing the files on disk with the device and inode numbers it holds: if every
 * target is the new file the install is finished, otherwise it is rolled back. Both ways delete
 * the record last and tolerate work already done, so a repair that is itself interrupted can run
 * again. The functions that change files take no lock themselves, so callers must hold an
 * InstallLock.
 */
#include "service/install_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/atomic_file.h"
#include "base/json.h"
#include "base/regular_file.h"
#include "base/uuid.h"
#include "service/updates.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

// A record is a few hundred bytes per file; no installation has thousands.
constexpr off_t MAX_RECORD_BYTES = 1 << 20;

// The tag is what settle_earlier_install looks for: only errors that carry it cause the record to
// be set aside.
std::unexpected<Error> refused(std::string why) {
    return fail(
        Error::tagged(std::string(INSTALL_RECORD_REFUSED), std::move(why)).context("the install record was refused"));
}

// Accepts only the 36-character lower-case form with hyphens at positions 8, 13, 18 and 23;
// upper-case hex digits are refused.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// `name` is ".{target_name}.{uuid}.{suffix}".
bool is_sibling_name(std::string_view name, std::string_view target_name, std::string_view suffix) {
    // For target "app" and suffix "partial" the head is ".app." (5) and the tail ".partial" (8),
    // so only names of 5 + 36 + 8 = 49 characters can match. Checking the length first also keeps
    // head and tail from overlapping.
    const std::string head = fmt::format(".{}.", target_name);
    const std::string tail = fmt::format(".{}", suffix);
    if (name.size() != head.size() + 36 + tail.size()) return false;
    return name.starts_with(head) && name.ends_with(tail) && is_uuid(name.substr(head.size(), 36));
}

// Accepts a file directly in the folder or one level below it: "app" and "lib/a.so" pass,
// "lib/x/a.so", "/app" and "../app" do not. A trailing slash gives an empty last part, which is
// refused too.
bool is_install_target(const fs::path& target, std::string_view executable_name) {
    std::vector<std::string> parts;
    for (const fs::path& part : target) parts.push_back(part.native());
    if (target.is_absolute() || parts.empty() || parts.size() > 2) return false;
    // The program's own file may carry a name plain_install_name would refuse, such as one with a
    // space, but only at the top level.
    if (parts.size() == 1 && parts[0] == executable_name) return true;
    for (const std::string& part : parts)
        if (!plain_install_name(part)) return false;
    return true;
}

// What is at a path right now. The defaults stand for "nothing there"; `id` means something only
// when `exists` is true.
struct Status {
    bool exists = false;
    bool regular = false;
    FileId id;
};

// Uses lstat, so a link is reported as itself and never as the file it points to. Only ENOENT
// counts as absent; every other failure is an error, because the repair must not take an
// unreadable file for a missing one.
Result<Status> status_of(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Status{};
        return fail(Error::from_errno(fmt::format("lstat {}", path.filename().native()), errno));
    }
    return Status{
        .exists = true,
        .regular = S_ISREG(st.st_mode),
        .id = {.device = static_cast<std::uint64_t>(st.st_dev), .inode = static_cast<std::uint64_t>(st.st_ino)}};
}

// A missing file counts as success, which lets a repeated repair pass over what an earlier run
// already removed.
Result<void> remove_if_there(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(Error::from_errno(fmt::format("unlink {}", path.filename().native()), errno));
    return {};
}

// Syncing a folder makes the renames and removals in it durable, not the contents of its files. It
// is best effort: failures are ignored.
void sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// Makes what was done durable, then drops the record: a power cut before the
// record is gone finds the same state again and does the same.
Result<void> remove_record(const fs::path& folder, const InstallRecord& record) {
    sync_install_folders(folder, record);
    VTL_TRY(remove_if_there(folder / INSTALL_RECORD_NAME));
    // The second sync covers the removal of the record itself.
    sync_folder(folder);
    return {};
}

// Tells the checkpoint, if there is one, which step comes next. Its answer is ignored, so it
// cannot stop a clean-up or an undo.
void pass(const InstallCheckpoint& checkpoint, InstallStep step, const fs::path& target) {
    if (checkpoint) (void)checkpoint(step, target);
}

// Must stay in step with parse_record, which refuses unknown keys and a missing "backup". That is
// why a file without a backup is written with null, while "device" and "inode" are left out until
// the file has been written.
OrderedJson record_json(const InstallRecord& record) {
    OrderedJson doc = OrderedJson::object();
    doc["folders"] = OrderedJson::array();
    for (const fs::path& folder : record.created_folders) doc["folders"].push_back(folder.native());
    doc["files"] = OrderedJson::array();
    for (const InstallFile& file : record.files) {
        OrderedJson entry = OrderedJson::object();
        entry["target"] = file.target.native();
        entry["temporary"] = file.temporary.native();
        entry["backup"] = file.backup ? OrderedJson(file.backup->native()) : OrderedJson(nullptr);
        if (file.written) {
            entry["device"] = file.written->device;
            entry["inode"] = file.written->inode;
        }
        doc["files"].push_back(std::move(entry));
    }
    return doc;
}

Result<std::string> text_field(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(fmt::format("\"{}\" is missing or not text", key));
    return it->get<std::string>();
}

// Only unsigned integers pass, so a negative or fractional number is refused and not converted.
Result<std::uint64_t> number_field(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return fail(fmt::format("\"{}\" is not a number", key));
    return it->get<std::uint64_t>();
}

// A key this code does not know refuses the whole record, so it is never carried out with a part
// of it ignored.
Result<void> only_keys(const OrderedJson& object, std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : object.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) return fail(fmt::format("unknown key \"{}\"", key));
    return {};
}

// Every check a record must pass before anything it names is touched.
Result<InstallRecord> parse_record(std::string_view text, const fs::path& folder, std::string_view executable_name) {
    // A key given twice is refused, as the record could then be read in two ways.
    const OrderedJson doc = VTL_TRY(parse_json(text, DuplicateKeys::Refuse));
    if (!doc.is_object()) return fail("not an object");
    VTL_TRY(only_keys(doc, {"folders", "files"}));
    const auto folders = doc.find("folders");
    const auto files = doc.find("files");
    if (folders == doc.end() || !folders->is_array() || files == doc.end() || !files->is_array() || files->empty())
        return fail("\"folders\" or \"files\" is missing");

    InstallRecord record;
    // `targets` finds files listed twice. `parents` collects the folders the files lie in, with
    // the empty path standing for the installation folder itself.
    std::set<fs::path> targets, parents;
    for (const OrderedJson& entry : *files) {
        if (!entry.is_object()) return fail("a file entry is not an object");
        VTL_TRY(only_keys(entry, {"target", "temporary", "backup", "device", "inode"}));
        InstallFile file;
        file.target = VTL_TRY(text_field(entry, "target"));
        if (!is_install_target(file.target, executable_name))
            return fail(fmt::format("\"{}\" is not a file of the installation", file.target.native()));
        if (!targets.insert(file.target).second)
            return fail(fmt::format("\"{}\" is listed twice", file.target.native()));
        const std::string name = file.target.filename().native();
        const fs::path beside = file.target.parent_path();
        parents.insert(beside);

        // The temporary must lie beside its target and carry its name: "lib/a.so" allows only
        // "lib/.a.so.{uuid}.partial". Finishing and undoing delete this path, so a looser check
        // would let a record name other files for deletion.
        file.temporary = VTL_TRY(text_field(entry, "temporary"));
        if (file.temporary.parent_path() != beside ||
            !is_sibling_name(file.temporary.filename().native(), name, "partial"))
            return fail(fmt::format("\"{}\" is not a temporary of {}", file.temporary.native(), name));
        // Null says there is no earlier file to bring back: undoing then deletes the new file
        // where it would otherwise restore the old one. The key itself must be present.
        const auto backup = entry.find("backup");
        if (backup == entry.end()) return fail("\"backup\" is missing");
        if (!backup->is_null()) {
            if (!backup->is_string()) return fail("\"backup\" is not text");
            file.backup = backup->get<std::string>();
            if (file.backup->parent_path() != beside ||
                !is_sibling_name(file.backup->filename().native(), name, "previous"))
                return fail(fmt::format("\"{}\" is not a backup of {}", file.backup->native(), name));
        }
        // A device number or an inode number alone identifies nothing, so the two come together or
        // not at all.
        const bool has_device = entry.contains("device"), has_inode = entry.contains("inode");
        if (has_device != has_inode) return fail("a file has half an identity");
        if (has_device)
            file.written = FileId{VTL_TRY(number_field(entry, "device")), VTL_TRY(number_field(entry, "inode"))};
        record.files.push_back(std::move(file));
    }
    // Either every file was written and carries its identity, or none.
    const bool written = record.files.front().written.has_value();
    for (const InstallFile& file : record.files)
        if (file.written.has_value() != written) return fail("some files carry an identity and some do not");

    for (const OrderedJson& entry : *folders) {
        if (!entry.is_string()) return fail("a folder is not text");
        const fs::path created = entry.get<std::string>();
        // Only a folder that holds one of the listed files may be named. The empty path is in
        // `parents` whenever a file lies at the top level, and it is refused here so that a
        // rollback never tries to remove the installation folder.
        if (!parents.contains(created) || created.empty() || !plain_install_name(created.native()))
            return fail(fmt::format("\"{}\" is not a folder of the installation's files", created.native()));
        record.created_folders.push_back(created);
    }
    // A folder swapped for a link would carry every name in it elsewhere.
    for (const fs::path& parent : parents) {
        if (parent.empty()) continue;
        struct stat st;
        // A missing folder is accepted: an earlier rollback may have removed it just before it was
        // cut off, with the record still there.
        if (::lstat((folder / parent).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return fail(fmt::format("\"{}\" in the installation is not a folder", parent.native()));
    }
    return record;
}

// What write_file_atomically leaves when killed while writing the record.
void remove_stale_record_temporaries(const fs::path& folder) {
    // Only safe to call under the install lock, since the temporary of a record being written at
    // that moment has the same form of name.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Names are collected first and deleted after the folder is closed, so the listing is not
    // changed while it is being read. A file that cannot be deleted is left for the next time.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir))
        if (is_sibling_name(entry->d_name, INSTALL_RECORD_NAME, "partial")) stale.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : stale) ::unlink((folder / name).c_str());
}

}  // namespace

// The allowed characters do not include a slash, so a passing name is a single path component, and
// the ban on a leading dot rules out "..", hidden files and the siblings made here. At 128
// characters the longest sibling is 1 + 128 + 1 + 36 + 9 = 175 characters, below the 255 Linux
// file systems commonly allow.
bool plain_install_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// Each folder is synced once however many files it holds: "app", "lib/a.so" and "lib/b.so" give
// the installation folder and "lib". The installation folder is always included, as the entries of
// created folders and the record lie in it.
void sync_install_folders(const fs::path& folder, const InstallRecord& record) {
    std::set<fs::path> folders{folder};
    for (const InstallFile& file : record.files) folders.insert((folder / file.target).parent_path());
    for (const fs::path& each : folders) sync_folder(each);
}

// For "lib/a.so" and "previous" the answer is "lib/.a.so.{uuid}.previous", the form parse_record
// insists on. Staying in the target's folder lets a later rename replace the target in one step.
fs::path install_sibling(const fs::path& target, std::string_view suffix) {
    return target.parent_path() / fmt::format(".{}.{}.{}", target.filename().native(), new_uuid(), suffix);
}

// The identities of the new files must be recorded before the first one is placed: a placed file
// the record cannot recognise makes roll_back_install stop with an error when there is a backup,
// and is left behind when there is none.
Result<void> write_install_record(const fs::path& folder, const InstallRecord& record) {
    VTL_TRY(with_context(write_file_atomically(folder / INSTALL_RECORD_NAME, dump_json(record_json(record)), 0644),
                         "could not write the install record"));
    sync_folder(folder);
    return {};
}

// Has three kinds of outcome: no record gives an empty optional, a record that breaks the rules
// gives an error tagged as refused, and trouble in reaching it gives an error without that tag.
// The difference matters, because an untagged failure leaves the record where it is for a later
// try.
Result<std::optional<InstallRecord>> read_install_record(const fs::path& folder, std::string_view executable_name) {
    const fs::path file = folder / INSTALL_RECORD_NAME;
    auto opened = RegularFile::open(file);
    if (!opened) {
        const std::optional<int> code = opened.error().sys_errno;
        if (code == ENOENT) return std::nullopt;
        if (code == ELOOP) return refused("the install record is a link");
        if (is_not_a_regular_file(opened.error()) || code == EISDIR) return fail("the install record is not a file");
        return fail(std::move(opened.error()).context("open the install record"));
    }
    // The size is checked before reading, so an oversized file is refused and not cut short;
    // exactly 1048576 bytes still pass.
    if (opened->size() > static_cast<uint64_t>(MAX_RECORD_BYTES))
        return refused("the install record is larger than any record");
    auto read = opened->read_prefix(static_cast<size_t>(MAX_RECORD_BYTES));
    if (!read) return fail(std::move(read.error()).context("read the install record"));
    const std::string& text = *read;
    auto record = parse_record(text, folder, executable_name);
    if (!record) {
        Error error = with_context(std::move(record), "the install record was refused").error();
        // Set here once for every reason parse_record can give, as its own messages do not carry
        // the tag.
        error.tag = std::string(INSTALL_RECORD_REFUSED);
        return fail(std::move(error));
    }
    return std::optional<InstallRecord>(std::move(*record));
}

Result<fs::path> set_aside_refused_record(const fs::path& folder, std::time_t now) {
    const fs::path record = folder / INSTALL_RECORD_NAME;
    struct stat st;
    if (::lstat(record.c_str(), &st) != 0) return fail(Error::from_errno("lstat the install record", errno));
    // A file or a link is renamed as it is; what it names stays where it is.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail("the install record is not a file");
    std::tm local{};
    char stamp[32] = "";
    // strftime gives 0 when the text does not fit; this format needs 15 characters and the closing
    // zero.
    if (::localtime_r(&now, &local) == nullptr || std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0)
        return fail("could not name the refused install record");
    // The first try uses the bare time stamp, later ones add "-2" up to "-100". The rename refuses
    // to replace an existing file, so a record set aside in the same second is kept.
    for (int n = 1; n <= 100; ++n) {
        const fs::path aside = folder / (n == 1 ? fmt::format("{}.refused-{}", INSTALL_RECORD_NAME, stamp)
                                                : fmt::format("{}.refused-{}-{}", INSTALL_RECORD_NAME, stamp, n));
        const int code = rename_file_no_replace(record, aside);
        if (code == EEXIST) continue;
        if (code != 0) return fail(Error::from_errno("rename the install record", code));
        // Without this a power cut could bring the refused record back under its old name.
        sync_folder(folder);
        return aside.filename();
    }
    return fail("every name for the refused install record is taken");
}

// Call only when every target is the new file, as deleting the backups removes the way back. It
// stops at the first failure and keeps the record; the targets are still the new files then, so
// the next settle_install comes here again and goes on.
Result<void> finish_install(const fs::path& folder, const InstallRecord& record, const InstallCheckpoint& checkpoint) {
    for (const InstallFile& file : record.files) {
        pass(checkpoint, InstallStep::RemoveBackup, folder / file.target);
        if (file.backup) VTL_TRY(remove_if_there(folder / *file.backup));
        // Only a second name of the placed file can be left here.
        VTL_TRY(remove_if_there(folder / file.temporary));
    }
    return remove_record(folder, record);
}

// Works from the last file to the first and removes created folders only after the files in them.
// It decides from what is on disk and not from how far the install got, so it can be repeated
// after a partial run.
Result<void> roll_back_install(const fs::path& folder, const InstallRecord& record,
                               const InstallCheckpoint& checkpoint) {
    // Every file is tried; the first failure is answered and the record kept.
    std::optional<Error> first;
    auto note = [&](Result<void> done) {
        if (!done && !first) first = std::move(done).error();
    };
    for (auto it = record.files.rbegin(); it != record.files.rend(); ++it) {
        const InstallFile& file = *it;
        const fs::path target = folder / file.target;
        pass(checkpoint, InstallStep::Undo, target);
        auto target_now = status_of(target);
        if (!target_now) {
            note(fail(std::move(target_now).error()));
            continue;
        }
        // True only for the very file this install wrote. Without recorded identities nothing
        // counts as ours, so no target is deleted or replaced.
        const bool ours = file.written && target_now->regular && target_now->id == *file.written;
        if (file.backup) {
            const fs::path backup = folder / *file.backup;
            auto backup_now = status_of(backup);
            if (!backup_now) {
                note(fail(std::move(backup_now).error()));
                continue;
            }
            if (backup_now->exists) {
                // Say the record holds inode 50 and the backup is inode 40. A target with inode
                // 50, or none at all, gets the backup renamed over it; a target with inode 40 only
                // loses the extra name; a target with inode 77 belongs to someone else and stays.
                if (ours || !target_now->exists) {
                    if (::rename(backup.c_str(), target.c_str()) != 0)
                        note(fail(Error::from_errno(fmt::format("rename {}", file.backup->native()), errno)));
                } else if (target_now->id == backup_now->id) {
                    // Linked but never replaced: the target is still the old file.
                    note(remove_if_there(backup));
                } else {
                    note(fail(fmt::format("{} is neither the old nor the new version's file", file.target.native())));
                    continue;
                }
            } else if (ours) {
                note(fail(fmt::format("the old version's {} is gone", file.target.native())));
                continue;
            }
        } else if (ours) {
            // No earlier file existed, so undoing means deleting the new one.
            note(remove_if_there(target));
        }
        note(remove_if_there(folder / file.temporary));
    }
    // rmdir removes only empty folders, so one that has gained other files stays, and that is not
    // counted as a failure. Neither is a folder that is already gone.
    for (auto it = record.created_folders.rbegin(); it != record.created_folders.rend(); ++it)
        if (::rmdir((folder / *it).c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
            note(fail(Error::from_errno(fmt::format("rmdir {}", it->native()), errno)));
    // Returning before remove_record keeps the record, so the next start tries the rollback again.
    if (first) return fail(std::move(*first));
    return remove_record(folder, record);
}

// Finishes only if every target is the recorded file: with two of three placed, all three are
// rolled back. A record without identities always leads to a rollback. If a target cannot be
// examined, the error is returned before anything is changed.
Result<Settled> settle_install(const fs::path& folder, const InstallRecord& record,
                               const InstallCheckpoint& checkpoint) {
    bool all_placed = true;
    for (const InstallFile& file : record.files) {
        const Status now = VTL_TRY(status_of(folder / file.target));
        all_placed = all_placed && file.written && now.regular && now.id == *file.written;
    }
    if (all_placed) {
        VTL_TRY(finish_install(folder, record, checkpoint));
        return Settled::Finished;
    }
    VTL_TRY(roll_back_install(folder, record, checkpoint));
    return Settled::RolledBack;
}

// Locks the folder itself, so no lock file is left behind. The lock lasts as long as the
// descriptor the answer owns, and the kernel releases it when the process dies. O_CLOEXEC keeps a
// started program from inheriting the descriptor and holding the lock on.
Result<InstallLock> InstallLock::acquire(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(Error::from_errno("open the installation folder", errno));
    // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupting signal leads
    // to another try.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK)
            return fail(Error::tagged(std::string(INSTALL_BUSY), "An update is already being installed"));
        // A file system without locks still gets the in-process guard of the callers.
        break;
    }
    return InstallLock(std::move(fd));
}

// The caller must already hold the InstallLock: the first step deletes record temporaries, which
// could belong to an install still running. The answer is a line of text for the log, or nothing
// when there was no record.
Result<std::optional<std::string>> settle_earlier_install(const fs::path& executable,
                                                          const InstallCheckpoint& checkpoint, std::time_t now) {
    const fs::path folder = executable.parent_path();
    remove_stale_record_temporaries(folder);
    auto read = read_install_record(folder, executable.filename().native());
    if (!read && read.error().has_tag(INSTALL_RECORD_REFUSED)) {
        // Kept as it is for a look by hand, but out of the way: otherwise it
        // is refused again at every start and stops every later install.
        const fs::path aside = VTL_TRY(with_context(set_aside_refused_record(folder, now), read.error().full()));
        return fmt::format("update: {}; it was set aside as {} and nothing it names was touched", read.error().full(),
                           aside.native());
    }
    // An error without the refused tag is returned here and the record stays in place.
    const std::optional<InstallRecord> record = VTL_TRY(std::move(read));
    if (!record) return std::nullopt;
    const Settled settled = VTL_TRY(settle_install(folder, *record, checkpoint));
    const size_t count = record->files.size();
    const std::string files = fmt::format("{} file{}", count, count == 1 ? "" : "s");
    if (settled == Settled::Finished)
        return fmt::format("update: finished an install that was interrupted; the new version's {} in place", files);
    return fmt::format("update: undid an install that was interrupted; the earlier version is back ({})", files);
}

Result<std::optional<std::string>> repair_interrupted_install(const fs::path& executable,
                                                              const InstallCheckpoint& checkpoint, std::time_t now) {
    const fs::path folder = executable.parent_path();
    // Only a folder we may write can hold a record of ours (a system
    // installation never does), so start-up does not lock or read it.
    if (::access(folder.c_str(), W_OK) != 0) return std::nullopt;
    // Held in this variable until the function returns, so it covers the whole repair.
    auto lock = InstallLock::acquire(folder);
    // Another process is installing: its install settles its own record.
    if (!lock && lock.error().has_tag(INSTALL_BUSY)) return std::nullopt;
    if (!lock) return fail(std::move(lock).error());
    return settle_earlier_install(executable, checkpoint, now);
}

// Never passes an error on, so start-up can continue after a failed repair: the failure becomes
// the returned text, and an empty string means there is nothing to report.
std::string repair_install_at_start() {
    auto executable = running_executable();
    if (!executable) return {};
    auto repaired = repair_interrupted_install(*executable);
    if (!repaired) return "update: could not repair an interrupted install: " + repaired.error().full();
    return repaired->value_or("");
}

}  // namespace vantoli
