// Paths inside one folder, reached one component at a time without following
// a link: a link planted inside the folder (to the user's Documents, say)
// never lets work meant for the folder read, write or move anything outside
// it. Lexical checks (is_inside) cannot see such a link.
//
// Usage:
//     if (!reached_without_links(sandbox, proposal.src)) continue;  // not the sandbox's own file
//     UniqueFd folder = VTL_TRY(open_folder_inside(sandbox, sandbox / "Downloads", MissingFolders::Create));
#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/fd_io.h"

namespace vantoli {

enum class MissingFolders { Fail, Create };
// Whether `folder` itself may be a link (the user's home may be one); what
// lies below it never may.
enum class TopLink { Refuse, Follow };

// Opens the folder at `path`, which lies inside `folder` or is `folder`
// itself, from `folder` down: `folder` (unless told to follow it) and every
// component below it must be a real folder, never a link (ENOTDIR otherwise). With Create,
// missing folders are made on the way. A path outside `folder`, or one with a
// ".." component below it, fails with EXDEV.
Result<UniqueFd> open_folder_inside(const std::filesystem::path& folder, const std::filesystem::path& path,
                                    MissingFolders missing = MissingFolders::Fail, TopLink top = TopLink::Refuse);

// Whether `path` lies inside `folder` (or is it) and is reached from it
// through real folders only: neither `folder` (unless told to follow it), nor
// a folder on the way, nor whatever is at `path` itself is a link. The part
// of `path` that does not exist yet counts as reached: it would be made inside.
bool reached_without_links(const std::filesystem::path& folder, const std::filesystem::path& path,
                           TopLink top = TopLink::Refuse);

}  // namespace vantoli
