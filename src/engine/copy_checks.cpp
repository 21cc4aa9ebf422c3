#include "engine/copy_checks.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "base/paths.h"
#include "base/regular_file.h"
#include "base/text.h"
#include "base/time.h"
#include "core/proposal.h"
#include "engine/pass_context.h"
#include "engine/proposals.h"
#include "fsops/safe_file_ops.h"
#include "platform/environment.h"
#include "platform/user_dirs.h"
#include "understand/identical.h"
#include "understand/kinds_by_extension.h"
#include "understand/reads.h"
#include "understand/sensitive_files.h"
#include "understand/ssh_key_use.h"

namespace vantoli {
namespace fs = std::filesystem;
namespace {

bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What the SSH client would expand a key's path with: the user's home
// folder, account, machine and environment, as a pass reads them.
PassContext key_use_context() {
    PassContext context;
    context.home = home_dir();
    context.account = local_account();
    context.environment = environment_variables();
    context.now = unix_now();
    return context;
}

// Whether the regular file at `path` is a key (its name and first bytes
// say so, as they tell the analysis) that the SSH configuration or a shell
// history still uses where it lies.
bool key_in_use_at(const fs::path& path, const PassContext& context, PassStamps& stamps) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const std::string name = path.filename().native();
    const size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = name_extension(name);
    const auto marker = sniff_secret_file(path, to_lower(name), ext, static_cast<uint64_t>(status.st_size));
    const auto finding = detect_sensitive_file(stem, ext, marker);
    if (!finding) return false;
    Reads reads(context.now, &stamps);
    return key_use(path, finding->category, context, reads) != KeyUse::None;
}

}  // namespace

Result<std::vector<CopyToCheck>> copies_to_set_aside(Database& db, const std::vector<std::string>& ids) {
    std::vector<CopyToCheck> copies;
    for (const std::string& id : ids) {
        const auto proposal = VTL_TRY(load_proposal(db, id));
        if (!proposal || proposal->status != PROPOSAL_PENDING || proposal->kind != ProposalKind::Duplicate) continue;
        copies.push_back({fs::path(proposal->src),
                          proposal->duplicate_of ? std::optional(fs::path(*proposal->duplicate_of)) : std::nullopt});
    }
    return copies;
}

void CopyChecks::compare(const std::vector<CopyToCheck>& copies) {
    std::optional<PassContext> context;
    // The copies are looked at as one pass would: each path stamped once,
    // the histories' paths followed once for them all.
    PassStamps stamps;
    for (const CopyToCheck& copy : copies) {
        if (copy.original) (void)verdict(copy.copy, *copy.original);
        if (!context) context = key_use_context();
        if (key_in_use_at(copy.copy, *context, stamps)) m_keys_in_use.insert(copy.copy.native());
    }
}

std::optional<std::string> CopyChecks::reason_to_keep(const fs::path& copy, const std::optional<std::string>& original,
                                                      const fs::path& archive) {
    if (m_keys_in_use.contains(copy.native())) return std::string(COPY_KEY_IN_USE);
    if (!original) return std::string(COPY_ORIGINAL_GONE);
    const fs::path named(*original);
    if (!archive.empty() && is_inside(archive, named)) return std::string(COPY_ORIGINAL_ARCHIVED);
    if (const auto why = verdict(copy, named)) return std::string(*why);
    return std::nullopt;
}

// Neither name is followed when it is a link: a link where the original was
// is no original, and one where the copy is would set aside what it leads to.
std::optional<std::string_view> CopyChecks::verdict(const fs::path& copy, const fs::path& original) {
    struct stat copy_status {};
    struct stat original_status {};
    if (::lstat(copy.c_str(), &copy_status) != 0) return std::nullopt;
    if (::lstat(original.c_str(), &original_status) != 0) return COPY_ORIGINAL_GONE;

    if (S_ISDIR(copy_status.st_mode)) {
        if (!S_ISDIR(original_status.st_mode)) return COPY_ORIGINAL_GONE;
        if (same_object(copy_status, original_status)) return COPY_ORIGINAL_SAME_FILE;
        const std::array<uint64_t, 4> key{copy_status.st_dev, copy_status.st_ino, original_status.st_dev,
                                          original_status.st_ino};
        if (m_folders.contains(key)) return std::nullopt;
        if (!same_folder_contents(copy, original)) return COPY_ORIGINAL_CHANGED;
        m_folders.insert(key);
        return std::nullopt;
    }
    if (!S_ISREG(copy_status.st_mode)) return std::nullopt;
    if (!S_ISREG(original_status.st_mode)) return COPY_ORIGINAL_GONE;
    if (same_object(copy_status, original_status)) return COPY_ORIGINAL_SAME_FILE;
    if (copy_status.st_size != original_status.st_size) return COPY_ORIGINAL_CHANGED;
    if (m_files.contains(verified_identity(copy_status), verified_identity(original_status))) return std::nullopt;

    auto copy_file = RegularFile::open(copy, FinalLink::Refuse);
    auto original_file = RegularFile::open(original, FinalLink::Refuse);
    if (!original_file) return COPY_ORIGINAL_GONE;
    if (!copy_file) return COPY_NOT_COMPARED;
    if (copy_file->size() != original_file->size()) return COPY_ORIGINAL_CHANGED;
    const auto copy_digest = hash_file(*copy_file);
    const auto original_digest = hash_file(*original_file);
    if (!copy_digest || !original_digest) return COPY_NOT_COMPARED;
    if (*copy_digest != *original_digest) return COPY_ORIGINAL_CHANGED;
    // As opened: a write since moves the change time, and the pair is read again.
    m_files.keep(verified_identity(copy_file->status()), verified_identity(original_file->status()));
    return std::nullopt;
}

}  // namespace vantoli
