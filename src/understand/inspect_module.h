// The calls into libgit2 and Exiv2, which live in a module of their own
// (vantoli-inspect.so beside the executable) so that the program maps those
// libraries, and the dozen objects libgit2 brings, only once a pass first
// asks a repository's state or a photo's metadata. The module and the core
// share nothing but this plain C table: no core code, no exception and no
// allocation crosses it.
//
//   const InspectEntry* entry = inspect_module();      // understand/lazy_libs.h
//   if (entry) changed = entry->repository_changed(folder.c_str(), 100000, 5000) != 0;
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The EXIF fields the image facts use, as exif_fields reports them.
enum InspectExifField : int {
    INSPECT_EXIF_MAKE = 0,
    INSPECT_EXIF_MODEL = 1,
    INSPECT_EXIF_DATE_TIME_ORIGINAL = 2,
    INSPECT_EXIF_USER_COMMENT = 3,
};

// Receives one field's value as the EXIF reader renders it (texts quoted,
// date-times with dashes); `text` is valid only during the call.
typedef void (*InspectFieldSink)(void* context, int field, const char* text, size_t size);

struct InspectEntry {
    // INSPECT_ABI and sizeof(InspectEntry) of the module's build: a module
    // with another table (left over from an older installation) is refused,
    // never called. INSPECT_ABI grows with every change to the table.
    uint32_t abi;
    uint32_t size;
    // 0 when the repository in `folder` (its own ".git", not searched
    // upwards) has no staged, unstaged or untracked change; 1 when it has,
    // when its work tree lies elsewhere, when the budget runs out and on
    // every failure.
    int (*repository_changed)(const char* folder, uint64_t max_entries, int64_t max_milliseconds);
    // Reads the metadata of the image open as `fd` and, once all of it has
    // been read, reports each of the fields above that the primary image has.
    // 0 when read (with or without fields); -1, with nothing reported, when
    // the library failed on the file.
    int (*exif_fields)(int fd, InspectFieldSink sink, void* context);
};

inline constexpr uint32_t INSPECT_ABI = 1;
inline constexpr const char* INSPECT_MODULE_NAME = "vantoli-inspect.so";
// The one symbol looked up in the module: const InspectEntry* (*)(void).
inline constexpr const char* INSPECT_ENTRY_SYMBOL = "vantoli_inspect_entry";

}  // extern "C"
