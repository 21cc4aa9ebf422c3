// The program's two shared extension vocabularies: which kind of file an
// extension names, and which folder names are packages that look like one
// file to the user (an app, a photo library, a document package).
#pragma once

#include <string>
#include <string_view>

#include "core/categories.h"

namespace vantoli {

// The kind of a lower-case extension given without its dot. The match is
// exact, byte for byte: "PDF" and every unknown text, the empty one
// included, give Other. Never gives Folder.
FileKind kind_for_extension(std::string_view ext);

// The extension of a file name: the text after its last dot, lower-cased
// (full Unicode rules), without the dot. Empty when the name has no dot, when
// its only dot is the first character (".profile") and when it ends in a dot.
std::string name_extension(std::string_view name);

// Whether a folder name ends in a package or bundle extension ("Photos.photoslibrary",
// "Safari.APP", a folder named ".app"). Only the text after the last dot
// counts, in any letter case; a name without a dot is no bundle.
bool is_package_bundle(std::string_view name);

}  // namespace vantoli
