# luabind, compiled from Debian's source package (scripts/fetch-luabind.sh puts
# it into third_party/luabind) against LuaJIT, as a static library of its own
# outside the project's warning flags. A checkout without the sources fetches
# them once here, so that a plain rebuild after a merge keeps working.
if(TARGET luabind)
  return()
endif()
set(TARN_LUABIND_DIR ${CMAKE_SOURCE_DIR}/third_party/luabind)
if(NOT EXISTS ${TARN_LUABIND_DIR}/src/class.cpp)
  message(STATUS "luabind sources missing: running scripts/fetch-luabind.sh")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-luabind.sh RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0 OR NOT EXISTS ${TARN_LUABIND_DIR}/src/class.cpp)
    message(FATAL_ERROR "luabind sources missing in ${TARN_LUABIND_DIR}: run scripts/install-deps.sh")
  endif()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(LUAJIT REQUIRED IMPORTED_TARGET luajit)
find_package(Boost 1.74 REQUIRED)

file(GLOB luabind_srcs CONFIGURE_DEPENDS ${TARN_LUABIND_DIR}/src/*.cpp)
add_library(luabind STATIC ${luabind_srcs})
# The package's generated options header: every option off (exceptions on,
# error checking on, a static library).
set(luabind_gen ${CMAKE_BINARY_DIR}/generated/luabind)
file(WRITE ${luabind_gen}/luabind/build_information.hpp.tmp
  "// Build options of the luabind library: none set.\n#pragma once\n")
configure_file(${luabind_gen}/luabind/build_information.hpp.tmp ${luabind_gen}/luabind/build_information.hpp COPYONLY)
target_include_directories(luabind SYSTEM PUBLIC ${TARN_LUABIND_DIR} ${luabind_gen})
target_compile_definitions(luabind PUBLIC LUABIND_USE_CXX11 BOOST_BIND_GLOBAL_PLACEHOLDERS)
target_compile_options(luabind PRIVATE -w)
# The sanitizer builds leave out one check for luabind's code, in its own
# files and in its templates built into ours (scripts/sanitizers/ubsan-ignore.txt).
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
  target_compile_options(luabind PUBLIC
    -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/scripts/sanitizers/ubsan-ignore.txt)
endif()
set_target_properties(luabind PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(luabind PUBLIC PkgConfig::LUAJIT Boost::headers)
