# cmake -DCTEST=<ctest> -DBUILD_DIR=<dir> -DFIXTURE=<name> -DCLEANUP=<test>
#       -P CheckTestFixture.cmake
# Fails, naming them, when a test of the build other than the fixture's
# cleanup does not require the fixture: such a test may still be running
# when the cleanup looks for what the suite left behind. Reads CTest's own
# listing of the tests (--show-only=json-v1, one key a line).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} --show-only=json-v1
  WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_FILE ${BUILD_DIR}/ctest-tests.json RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ctest --show-only failed in ${BUILD_DIR}")
endif()
# A test's own name at depth 3, a property's name at depth 5, a list value
# at depth 6 (jsoncpp indents by two spaces).
file(STRINGS ${BUILD_DIR}/ctest-tests.json lines
  REGEX "^(      |          )\"name\" : |^            \"[^\"]*\",?$")
set(test "")
set(property "")
set(tests "")
set(missing "")
foreach(line IN LISTS lines)
  if(line MATCHES "^      \"name\" : \"(.*)\",?$")
    if(test AND NOT test STREQUAL CLEANUP AND NOT required)
      list(APPEND missing "${test}")
    endif()
    set(test "${CMAKE_MATCH_1}")
    list(APPEND tests "${test}")
    set(required FALSE)
  elseif(line MATCHES "^          \"name\" : \"(.*)\",?$")
    set(property "${CMAKE_MATCH_1}")
  elseif(property STREQUAL "FIXTURES_REQUIRED" AND line MATCHES "^            \"${FIXTURE}\",?$")
    set(required TRUE)
  endif()
endforeach()
if(test AND NOT test STREQUAL CLEANUP AND NOT required)
  list(APPEND missing "${test}")
endif()
list(LENGTH tests count)
if(NOT CLEANUP IN_LIST tests)
  message(FATAL_ERROR "the listing read from ${BUILD_DIR}/ctest-tests.json holds no test ${CLEANUP} (${count} tests read): its layout has changed")
endif()
if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "tests that do not require the fixture ${FIXTURE}:\n  ${shown}")
endif()
message(STATUS "all ${count} tests but ${CLEANUP} require ${FIXTURE}")
