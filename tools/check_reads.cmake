# Fails the build when deciding code reads the disk, the clock or the
# environment itself. The deciding layers (the understanding of files and the
# engine) are handed a Reads (src/understand/reads.h) and get every path,
# listing, file head, repository state, moment, stored-files list and
# environment variable through it, so that a kept classification, a kept plan
# or a pass answered at once knows all it stood on. Only the readers
# themselves (src/CMakeLists.txt lists them, each with why) touch the disk,
# the clock or the environment; every other source and header of those
# layers is handed here. Run by src/CMakeLists.txt before the layers compile:
#   cmake -DFILES=<file;file...> -DSTAMP=<file> -P check_reads.cmake
# Lines that are comments are not read. A namespace alias of std::filesystem
# ("namespace disk = std::filesystem;") counts as std::filesystem in its file.
cmake_minimum_required(VERSION 3.25)

# What comes before a free function's name: not a letter, a digit, an
# underscore, nor a member access.
set(free "(^|[^A-Za-z0-9_.>])(::)?(std::)?")
set(fs_queries
  "exists|is_directory|is_regular_file|is_symlink|is_empty|is_block_file|is_character_file|is_fifo|is_socket|is_other|status|symlink_status|directory_iterator|recursive_directory_iterator|directory_entry|last_write_time|file_size|hard_link_count|read_symlink|canonical|weakly_canonical|equivalent|space|current_path|temp_directory_path")
set(fs_changes
  "create_directory|create_directories|create_symlink|create_directory_symlink|create_hard_link|copy|copy_file|copy_symlink|remove|remove_all|rename|resize_file|permissions")
# The program's own readers of the disk and the environment, which deciding
# code asks through Reads instead.
set(readers
  "sniff_secret_file|sniff_content_type|read_content_facts|read_image_facts|has_uncommitted_changes|same_folder_contents|same_file_contents|folder_file_list|walk_folder|repository_folder|read_path_attributes|regular_file_identity|stamp_of|folder_entries|hash_file|extract_text|environment_variables")

# Each rule: a regular expression and what it stands for. FS stands for the
# names std::filesystem goes by in the file.
set(rules
  "(^|[^A-Za-z0-9_])(FS)::(${fs_queries})([^a-z_]|$)"
    "a file-system query"
  "(^|[^A-Za-z0-9_])(FS)::(${fs_changes})([^a-z_]|$)"
    "a change to the disk"
  "${free}(l|f)?stat(at|x|64)?[ ]*\\("
    "a status call"
  "${free}(open|open64|openat|fopen|opendir|fdopendir|readdir|scandir|pread|pread64|preadv|preadv2|mmap|mmap64)[ ]*\\(|(^|[^A-Za-z0-9_])::read[ ]*\\(|std::(i|o)?fstream|RegularFile::open|read_file_prefix|read_text_head|ZipArchive::open"
    "opening or reading a file"
  "${free}(readlink|readlinkat|realpath|canonicalize_file_name|access|faccessat|euidaccess|eaccess)[ ]*\\("
    "a query of a path"
  "${free}(${readers})[ ]*\\("
    "a reader of the disk or the environment"
  "[A-Za-z_]*[Cc]lock::now|${free}(time[ ]*\\([ ]*(nullptr|NULL|0|&[^)]*)?[ ]*\\)|clock_gettime|gettimeofday|unix_now[ ]*\\(|localtime|current_local_year)"
    "the system clock"
  "\\.now([^a-z_(]|$)|archive_month_folder\\([^,()]*context\\)"
    "the context's moment"
  "\\.(files_by_category|files_by_category_vendor|folder_counts_by_category)([^a-z_]|$)|(\\.|->)counterparties([^a-z_]|$)"
    "a stored-files list of the context"
  "${free}(secure_)?getenv[ ]*\\(|(^|[^A-Za-z0-9_])environ([^A-Za-z0-9_]|$)|(\\.|->)environment([^a-z_(]|$)"
    "the environment")

set(faults 0)
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines)
  # The names std::filesystem goes by here: its own, "fs", and every alias of
  # one of them the file makes.
  set(names "std::filesystem" "::std::filesystem" "fs")
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(line IN LISTS lines)
      if(line MATCHES "namespace[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_:][A-Za-z0-9_:]*)[ \t]*;")
        set(alias "${CMAKE_MATCH_1}")
        set(target "${CMAKE_MATCH_2}")
        if(target IN_LIST names AND NOT alias IN_LIST names)
          list(APPEND names "${alias}")
          set(grew TRUE)
        endif()
      endif()
    endforeach()
  endwhile()
  string(REPLACE ";" "|" fs_names "${names}")
  # With the namespace's names brought in, they are read bare too.
  set(file_rules "${rules}")
  foreach(line IN LISTS lines)
    if(line MATCHES "using[ \t]+namespace[ \t]+(::)?std::filesystem[ \t]*;")
      set(bare "(^|[^A-Za-z0-9_.>:])")
      list(APPEND file_rules "${bare}(${fs_queries})[ ]*[({]" "a file-system query"
                             "${bare}(${fs_changes})[ ]*\\(" "a change to the disk")
      break()
    endif()
  endforeach()
  list(LENGTH file_rules count)

  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    # A line that declares or defines one of the readers ("bool
    # same_folder_contents(const fs::path& a, ..." in its header) names it
    # without calling it: what follows the name is still read.
    if(code MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_:<>,]*)[ \t]*[&*]?[ \t]+([A-Za-z_][A-Za-z0-9_]*::)?(${readers})[ \t]*\\("
       AND NOT CMAKE_MATCH_1 MATCHES "^(return|co_return|co_yield|co_await|else|throw|case|new|delete)$")
      string(REGEX REPLACE "^[ \t]*[^ \t]+[ \t]*[&*]?[ \t]+([A-Za-z_][A-Za-z0-9_]*::)?(${readers})[ \t]*\\(" "("
             code "${code}")
    endif()
    set(index 0)
    while(index LESS count)
      list(GET file_rules ${index} pattern)
      string(REPLACE "(FS)" "(${fs_names})" pattern "${pattern}")
      math(EXPR next "${index} + 1")
      list(GET file_rules ${next} what)
      if(code MATCHES "${pattern}")
        math(EXPR faults "${faults} + 1")
        string(STRIP "${code}" shown)
        message("${file}:${number}: error: ${what} outside the record of reads: ${shown}\n"
                "  rule (tools/check_reads.cmake): deciding code reads the disk, the clock and the environment only "
                "through the Reads it is handed (understand/reads.h), so that what it stood on is recorded; a reader "
                "itself is listed, with why, in src/CMakeLists.txt.")
        # One fault a line is enough to name it.
        break()
      endif()
      math(EXPR index "${index} + 2")
    endwhile()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "reads check: ${faults} direct read(s) of the disk, the clock or the environment in deciding code")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
