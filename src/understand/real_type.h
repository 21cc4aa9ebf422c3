// What a file really is by its first bytes, whatever its name says: a photo
// saved as ".pdf", a PDF without an extension, a video named like an MP3.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/categories.h"
#include "understand/file_facts.h"
#include "understand/image_facts.h"
#include "understand/memo_codecs.h"
#include "understand/path_memo.h"
#include "understand/sensitive_files.h"

namespace vantoli {

// Bytes read from the start of a file to recognise its type.
inline constexpr size_t CONTENT_SNIFF_BYTES = 8192;

// What the analysis learned from a file's bytes.
struct ContentFacts {
    // The name's own extension: lower case, no dot, empty when none.
    std::string ext;
    // Present when the kind gone on with is image and the image could be read.
    std::optional<ImageFacts> image;
    // The extension of the recognised type; absent when none was recognised.
    std::optional<std::string> real_ext;
    // The contents are of another kind than the name says.
    bool mismatch = false;
    std::optional<SecretMarker> secret_mark;
    // kind_for_extension of real_ext; absent when none was recognised.
    std::optional<FileKind> real_kind;

    bool operator==(const ContentFacts&) const = default;
};

// The extension of the first known type whose signature the leading bytes
// carry, in a fixed order of 98 types (so an Office or e-book zip is named
// by its own type and any other zip "zip", and a Windows library "exe").
std::optional<std::string_view> sniff_content_type_of(std::string_view leading_bytes);

// The same for the first 8 KiB of a regular file (links are not followed);
// nothing for a file that cannot be opened or read.
std::optional<std::string_view> sniff_content_type(const std::filesystem::path& path);

// Whether the contents belong to another kind than the name says: only a
// recognised type of a content kind (PDF to audio) can contradict a name,
// and only a name with no extension, an unknown one, or one of another
// content kind.
bool content_mismatch(std::string_view ext, std::optional<std::string_view> real_ext, FileKind own_kind,
                      std::optional<FileKind> real_kind);

// The kind the analysis goes on with: the real kind when the name misleads,
// else the kind of the name's extension.
FileKind effective_kind(const ContentFacts& facts);

// The content facts of a file, in the analysis's order: real type and
// mismatch, secret mark (from the lower-cased `name`), then image facts when
// the kind gone on with is image. Read afresh on every call.
ContentFacts read_content_facts(const std::filesystem::path& path, std::string_view name, std::string_view ext);

// Content facts by path, for as long as the file's device, inode, size,
// modification and change times are as when they were read.
using ContentFactsMemo = PathMemo<FileIdentity, ContentFacts>;

// The same for a regular file whose state the caller read just before
// (identity_of its attributes), so that the file's status is not asked twice.
// Every pass reads the content facts of every file in the watched folders:
// an unchanged file is answered from `memo` instead of being opened again.
ContentFacts read_content_facts(const std::filesystem::path& path, std::string_view name, std::string_view ext,
                                const FileIdentity& version, ContentFactsMemo& memo);

}  // namespace vantoli
