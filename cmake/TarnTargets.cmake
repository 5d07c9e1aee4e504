# Helpers shared by the folder CMakeLists: a library made of folders, each of
# which may carry a deps.cmake naming what it needs, and a test executable per
# test folder registered with CTest under a label.

include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)

# tarn_collect_folders(<target> <root>): adds the sources of every direct
# subfolder of <root> (recursively, tests excluded) to <target> and includes
# the folder's deps.cmake when there is one. Inside deps.cmake the variables
# TARN_TARGET and TARN_FOLDER name the library and the folder.
function(tarn_collect_folders target root)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${root}/*")
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${child}")
      continue()
    endif()
    get_filename_component(name "${child}" NAME)
    if(name STREQUAL "include" OR name STREQUAL "tests")
      continue()
    endif()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${child}/*.cpp" "${child}/*.c")
    list(FILTER srcs EXCLUDE REGEX "/tests/")
    target_sources(${target} PRIVATE ${srcs})
    if(EXISTS "${child}/deps.cmake")
      set(TARN_TARGET ${target})
      set(TARN_FOLDER ${child})
      include("${child}/deps.cmake")
    endif()
  endforeach()
endfunction()

# tarn_add_test_folder(<name> <dir> <label> <libs...>): one gtest executable
# test_<name> from every .cpp under <dir>; its cases are discovered into CTest
# with the label. A deps.cmake in <dir> may add to it (TARN_TARGET).
function(tarn_add_test_folder name dir label)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  # Programs that tests start as processes of their own live in programs/.
  list(FILTER srcs EXCLUDE REGEX "/programs/")
  if(NOT srcs)
    return()
  endif()
  set(target test_${name})
  add_executable(${target} ${srcs})
  # main() comes from the libraries given (tests/support/TestMain.cpp).
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  target_compile_options(${target} PRIVATE ${TARN_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(EXISTS "${dir}/deps.cmake")
    set(TARN_TARGET ${target})
    set(TARN_FOLDER ${dir})
    include("${dir}/deps.cmake")
  endif()
  tarn_test_objects(${target})
  tarn_discover_tests(${target} ${label})
endfunction()

# tarn_test_objects(<target>): how a test executable's own objects are
# compiled. Their time goes to the compiler, not to running them (the tests
# spend theirs in the engine and the rasteriser), so the optimised presets
# build them at -Og, which keeps their backtraces whole; the sanitizer
# presets keep their own level. A test executable of several sources gets a precompiled
# header of the heavy third-party headers most of them pull in.
function(tarn_test_objects target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  # Each source is small beside the engine and gtest headers it parses, so
  # they are compiled TARN_TEST_BATCH at a time, one unit each batch: their
  # file-scope names must then differ within the folder.
  if(TARN_TEST_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARN_TEST_BATCH})
    # X11's headers declare global names (Font, Window, Status) and macros
    # (None, Bool) that the engine's headers use too: such sources stay alone.
    get_target_property(srcs ${target} SOURCES)
    foreach(src IN LISTS srcs)
      if(src MATCHES "\\.cpp$" AND EXISTS "${src}")
        file(STRINGS "${src}" x11 REGEX "^#include <X11/" LIMIT_COUNT 1)
        if(x11)
          set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endif()
    endforeach()
    # g++ takes a batched source for a header, and a test whose fixture lives
    # in that source's anonymous namespace for a type with internal linkage
    # in a header: a warning that holds only for real headers.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(LENGTH srcs count)
  # Building the header costs about what it saves on three sources.
  if(count LESS 5)
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(engine IN_LIST libs)
    tarn_precompile(${target} <gtest/gtest.h> ${TARN_ENGINE_HEADERS})
  else()
    tarn_precompile(${target} <gtest/gtest.h> ${TARN_STD_HEADERS})
  endif()
endfunction()

# tarn_precompile(<target> <headers...>): <target> compiled with the headers
# precompiled once. The compiler cache stores such objects only when told
# that it cannot see the macros and time macros used through the header;
# clang's header must not record its build time for the same reason.
function(tarn_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # g++ 12 counts the standard headers read from a precompiled header as our
  # own code: its known false reports of bounds and overflows inside inlined
  # std::string copies, silent in system headers, then appear at -O2.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
endfunction()

# tarn_discover_tests(<target> <label>): the gtest cases of <target> as CTest
# tests under the label. Tests never reach beyond loopback: the network layer
# refuses any other address and fails the test that tried. Power actions of
# the platform layer are only recorded under test. Sound goes to the loopback
# device: tests/support/TestMain.cpp sets that switch, since a third variable
# here would be split apart on its way through test discovery. Each case
# requires test_processes, as every test does (below).
function(tarn_discover_tests target label)
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${label} ENVIRONMENT W32_NET=loopback
               ENVIRONMENT_MODIFICATION W32_POWER_RECORD_ONLY=set:1
               TIMEOUT ${TARN_TEST_TIMEOUT}
               FIXTURES_REQUIRED test_processes
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# tarn_require_test_processes(<tests...>): tests added by add_test in the
# calling folder. Every test of the suite requires the fixture
# test_processes, whose cleanup, leftover_processes (tests/CMakeLists.txt),
# then runs only after all of them have ended and fails when a process one
# of them started is still running.
function(tarn_require_test_processes)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED test_processes)
endfunction()
