# Writes a CTest file with one test per GoogleTest suite of TEST_EXECUTABLE:
# each runs the executable once with --gtest_filter=Suite.*. Run after every
# link of the executable (cmake -P), with TEST_EXECUTABLE, TEST_FILE and
# TEST_TIMEOUT set; SLOW_SUITES (comma-separated) are given a high cost, so
# that a parallel run starts them first.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result
  TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

string(REPLACE "," ";" slow_suites "${SLOW_SUITES}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot; a typed or
  # parameterised suite carries a comment after it.
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
    if(suite IN_LIST slow_suites)
      string(APPEND content "set_tests_properties([==[${suite}]==] PROPERTIES COST 1000)\n")
    endif()
  endif()
endforeach()
file(WRITE "${TEST_FILE}.new" "${content}")
file(RENAME "${TEST_FILE}.new" "${TEST_FILE}")
