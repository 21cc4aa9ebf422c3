# Fails the build when a deciding source reads the disk or the clock itself.
# The deciding code (the planner, the folder understanding, the copies' day
# rule, the key use) is handed a Reads (src/understand/reads.h) and gets
# every path, listing, file head, repository state, moment, stored-files
# list and environment variable through it, so that a kept plan or a pass
# answered at once knows all it stood on. Run by src/CMakeLists.txt before
# the layers compile:
#   cmake -DFILES=<file;file...> -DSTAMP=<file> -P check_reads.cmake
# Lines that are comments are not read.
cmake_minimum_required(VERSION 3.25)

# Each rule: a regular expression and what it stands for.
set(rules
  "(std::filesystem|fs)::(exists|is_directory|is_regular_file|is_symlink|is_empty|status|symlink_status|directory_iterator|recursive_directory_iterator|directory_entry|last_write_time|file_size|hard_link_count|read_symlink|canonical|weakly_canonical|equivalent|space)[^a-z_]"
    "a file-system query"
  "(^|[^a-z_.>])(::)?(l|f)?stat(at|x)?[ ]*\\("
    "a status call"
  "(^|[^a-z_.>])(::)?(open|openat|fopen|opendir|readdir)[ ]*\\(|std::(i|o)?fstream|RegularFile::open|read_file_prefix|read_text_head|ZipArchive::open"
    "opening or reading a file"
  "(^|[^a-z_.>])(sniff_secret_file|has_uncommitted_changes|same_folder_contents|walk_folder)[ ]*\\("
    "a reader of file contents"
  "(system_clock|steady_clock|file_clock|high_resolution_clock)::now|(^|[^a-z_.>])(::)?time[ ]*\\([ ]*(nullptr|NULL|0)?[ ]*\\)|clock_gettime|gettimeofday|unix_now[ ]*\\(|localtime|current_local_year"
    "the system clock"
  "\\.now([^a-z_(]|$)|archive_month_folder\\([^,()]*context\\)"
    "the context's moment"
  "\\.(files_by_category|files_by_category_vendor|folder_counts_by_category)([^a-z_]|$)|(\\.|->)counterparties([^a-z_]|$)"
    "a stored-files list of the context"
  "(^|[^a-z_.>])(::)?(std::)?(secure_)?getenv[ ]*\\(|(\\.|->)environment([^a-z_(]|$)"
    "the environment")

set(faults 0)
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    set(index 0)
    list(LENGTH rules count)
    while(index LESS count)
      list(GET rules ${index} pattern)
      math(EXPR next "${index} + 1")
      list(GET rules ${next} what)
      if(code MATCHES "${pattern}")
        math(EXPR faults "${faults} + 1")
        string(STRIP "${code}" shown)
        message("${file}:${number}: error: ${what} outside the record of reads: ${shown}\n"
                "  rule (tools/check_reads.cmake): deciding code reads the disk and the clock only through the "
                "Reads it is handed (understand/reads.h), so that what it stood on is recorded.")
      endif()
      math(EXPR index "${index} + 2")
    endwhile()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "reads check: ${faults} direct read(s) of the disk or the clock in deciding code")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
