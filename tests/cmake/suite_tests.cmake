# Run by ctest before it runs anything (a test include file): lists the cases
# of DALVO_TEST_BINARY that DALVO_TEST_FILTER selects and registers one test
# per GoogleTest suite, which runs that suite's listed cases in one process.
# A process per case would spend most of a sanitizer build's run starting the
# binary (its libraries, the sanitizer's set-up, the leak check at exit).
execute_process(
  COMMAND "${DALVO_TEST_BINARY}" --gtest_list_tests "--gtest_filter=${DALVO_TEST_FILTER}"
  WORKING_DIRECTORY "${DALVO_TEST_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed
  TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${DALVO_TEST_BINARY} failed (${listed}): ${listing_errors}")
endif()

# The listing: "Suite." lines, each followed by "  Case" lines; either may
# end in a comment (a parameter's or a type's value, any bytes at all), which
# goes before the listing is split into lines.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_of_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)" AND DEFINED suite)
    list(APPEND cases_of_${suite} "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  # The cases by name, so that a filter that takes part of a suite runs only
  # that part.
  string(REPLACE ";" ":" filter "${cases_of_${suite}}")
  add_test("${suite}" "${DALVO_TEST_BINARY}" "--gtest_filter=${filter}")
  set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${DALVO_TEST_DIR}")
endforeach()
