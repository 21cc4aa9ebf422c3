# The English word list the entity finder and the party-name reader use to
# tell ordinary words from names: Debian's copy of Webster's Second (package
# miscfiles), lower-cased, letters a-z only, 3 to 28 letters, sorted and
# deduplicated, gzip-compressed and compiled into the understand layer as a
# byte array.
set(ENGLISH_WORDS_SOURCE /usr/share/dict/web2)
if(NOT EXISTS ${ENGLISH_WORDS_SOURCE})
  message(FATAL_ERROR "${ENGLISH_WORDS_SOURCE} is missing: install the Debian package miscfiles (scripts/install-deps)")
endif()
set(ENGLISH_WORDS_GZ ${CMAKE_CURRENT_BINARY_DIR}/english_words.gz)
set(ENGLISH_WORDS_CPP ${CMAKE_CURRENT_BINARY_DIR}/english_words_data.cpp)
add_custom_command(
  OUTPUT ${ENGLISH_WORDS_CPP}
  COMMAND sh -c "tr A-Z a-z < '${ENGLISH_WORDS_SOURCE}' | LC_ALL=C grep -E '^[a-z]{3,28}$' | LC_ALL=C sort -u | gzip -n -9 > '${ENGLISH_WORDS_GZ}'"
  COMMAND sh -c "{ echo '#include <cstddef>'; echo 'extern const unsigned char VANTOLI_ENGLISH_WORDS_GZ[] = {'; xxd -i < '${ENGLISH_WORDS_GZ}'; echo '};'; echo 'extern const std::size_t VANTOLI_ENGLISH_WORDS_GZ_SIZE = sizeof(VANTOLI_ENGLISH_WORDS_GZ);'; } > '${ENGLISH_WORDS_CPP}'"
  DEPENDS ${ENGLISH_WORDS_SOURCE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Packing the English word list"
  VERBATIM)
target_sources(vantoli_understand PRIVATE ${ENGLISH_WORDS_CPP})
