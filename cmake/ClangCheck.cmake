# cmake -DBUILD_DIR=<dir> -DOUT_DIR=<dir> -P cmake/ClangCheck.cmake
#
# Writes <OUT_DIR>/build.ninja: one step per entry of <BUILD_DIR>'s
# compile_commands.json that runs the same compile through clang's front end
# only (-fsyntax-only, warnings as errors) and touches a stamp when it passes.
# A build made with g++ then shows what clang would reject in every
# translation unit, at a fraction of the cost of a second full build; its
# generated sources must exist, so the build itself runs first. The stamps
# keep clang's header dependencies, so a second run checks only what changed.
# Targets that compile with a precompiled header get clang's own build of
# that header (g++'s is unreadable to clang), which their sources then use.
# Since the front end's whole cost is parsing, the other C++ sources are
# checked with one too: the heavy standard and third-party headers
# (PrecompiledHeaders.cmake), built once for each set of compile options
# that three or more of them share.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ClangCheck.cmake: ${var} not given")
  endif()
endforeach()
get_filename_component(BUILD_DIR "${BUILD_DIR}" ABSOLUTE)
get_filename_component(OUT_DIR "${OUT_DIR}" ABSOLUTE)
set(database "${BUILD_DIR}/compile_commands.json")
if(NOT EXISTS "${database}")
  message(FATAL_ERROR "ClangCheck.cmake: ${database} missing (configure and build ${BUILD_DIR} first)")
endif()
find_program(CLANG_C clang REQUIRED)
find_program(CLANG_CXX clang++ REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)

file(READ "${database}" json)
string(JSON count LENGTH "${json}")
math(EXPR last "${count} - 1")

# Ninja treats '$' specially everywhere, and ' ' and ':' in paths.
function(ninja_escape_path out path)
  string(REPLACE "$" "$$" path "${path}")
  string(REPLACE " " "$ " path "${path}")
  string(REPLACE ":" "$:" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(text "# Made by cmake/ClangCheck.cmake from ${database}; do not edit.\n")
string(APPEND text "ninja_required_version = 1.10\n")
string(APPEND text "rule check\n")
# Options only g++ knows (the warnings it is told to leave out) are no error.
string(APPEND text "  command = cd \"$dir\" && $compiler $args -fsyntax-only -Werror -Wno-unknown-warning-option -MD -MT $out -MF $out.d && touch $out\n")
string(APPEND text "  depfile = $out.d\n")
string(APPEND text "  deps = gcc\n")
string(APPEND text "  description = clang $file\n\n")
string(APPEND text "rule pch\n")
string(APPEND text "  command = cd \"$dir\" && $compiler $args -Werror -Wno-unknown-warning-option -MD -MT $out -MF $out.d -o $out\n")
string(APPEND text "  depfile = $out.d\n")
string(APPEND text "  deps = gcc\n")
string(APPEND text "  description = clang precompiled $file\n\n")
file(MAKE_DIRECTORY "${OUT_DIR}/stamps" "${OUT_DIR}/pch")
# Ninja files and headers are written only when they changed, so that ninja
# keeps its records.
function(write_if_changed path text)
  file(WRITE "${path}.new" "${text}")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

# The database's entries; a unity source (a batch of sources compiled as
# one unit) stands for each of its sources, checked alone with the batch's
# options: clang leaves out some of its warnings of unused file-scope names
# (constants) outside the main file, so checking the batch would hide them.
set(n 0)
foreach(j RANGE ${last})
  # The whole database is parsed once per GET: take the entry, then its fields.
  string(JSON entry GET "${json}" ${j})
  string(JSON dir GET "${entry}" directory)
  string(JSON file GET "${entry}" file)
  string(JSON command GET "${entry}" command)
  set(files "${file}")
  if(file MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx$")
    file(STRINGS "${file}" lines REGEX "^#include \"")
    list(TRANSFORM lines REPLACE "^#include \"(.*)\"$" "\\1")
    set(files ${lines})
  endif()
  foreach(f IN LISTS files)
    set(raw_${n}_dir "${dir}")
    set(raw_${n}_file "${f}")
    string(REPLACE " -c ${file}" " -c ${f}" raw_${n}_command "${command}")
    math(EXPR n "${n} + 1")
  endforeach()
endforeach()
math(EXPR last "${n} - 1")

# First pass: each entry's compiler and arguments, and how many C++ sources
# without a precompiled header of their own share each set of options.
foreach(i RANGE ${last})
  set(dir "${raw_${i}_dir}")
  set(file "${raw_${i}_file}")
  set(command "${raw_${i}_command}")
  # The compiler (and a launcher such as ccache before it) gives way to
  # clang: every word before the first option. The object file is not written.
  separate_arguments(words UNIX_COMMAND "${command}")
  set(prefix "")
  foreach(word IN LISTS words)
    if(word MATCHES "^-")
      break()
    endif()
    string(APPEND prefix "${word} ")
  endforeach()
  if(NOT command MATCHES " -c ")
    message(FATAL_ERROR "ClangCheck.cmake: no -c in the command for ${file}")
  endif()
  string(LENGTH "${prefix}" skip)
  string(SUBSTRING "${command}" ${skip} -1 args)
  string(REGEX REPLACE "(^| )-o [^ ]+" "" args "${args}")
  if(file MATCHES "\\.c$")
    set(compiler "${CLANG_C}")
  else()
    set(compiler "${CLANG_CXX}")
  endif()
  set(entry_${i}_dir "${dir}")
  set(entry_${i}_file "${file}")
  set(entry_${i}_command "${command}")
  set(entry_${i}_compiler "${compiler}")
  set(entry_${i}_args "${args}")
  if(NOT args MATCHES " -include [^ ]+/cmake_pch\\.hxx( |$)" AND compiler STREQUAL CLANG_CXX)
    string(REGEX REPLACE " -c [^ ]+" "" shared "${args}")
    string(MD5 group "${dir}|${shared}")
    set(entry_${i}_group ${group})
    set(group_${group}_dir "${dir}")
    set(group_${group}_args "${shared}")
    if(NOT DEFINED group_${group}_count)
      set(group_${group}_count 0)
    endif()
    math(EXPR group_${group}_count "${group_${group}_count} + 1")
  endif()
endforeach()

set(stamps "")
foreach(i RANGE ${last})
  set(dir "${entry_${i}_dir}")
  set(file "${entry_${i}_file}")
  set(command "${entry_${i}_command}")
  set(compiler "${entry_${i}_compiler}")
  set(args "${entry_${i}_args}")
  # CMake's precompiled header: "-include <dir>/cmake_pch.hxx" in every
  # source of the target, and a source of its own that builds the header.
  set(pch_input "")
  set(group "${entry_${i}_group}")
  if(args MATCHES " -include ([^ ]+/cmake_pch\\.hxx)( |$)")
    set(header "${CMAKE_MATCH_1}")
    string(MD5 pch_key "${header}")
    set(pch "${OUT_DIR}/pch/${pch_key}.pch")
    if(file MATCHES "/cmake_pch\\.hxx\\.cxx$")
      string(REGEX REPLACE " -x c\\+\\+-header| -include [^ ]+| -c [^ ]+" "" args "${args}")
      string(REPLACE "$" "$$" args "${args}")
      ninja_escape_path(pch_esc "${pch}")
      ninja_escape_path(header_esc "${header}")
      string(APPEND text "build ${pch_esc}: pch ${header_esc}\n")
      # The header starts with the pragma that makes it a system header,
      # which clang ignores, with a warning, in the file it is given.
      string(APPEND text "  dir = ${dir}\n  compiler = ${compiler}\n")
      string(APPEND text "  args = ${args} -Wno-pragma-system-header-outside-header -x c++-header ${header}\n  file = ${header}\n")
      list(APPEND stamps "${pch}")
      continue()
    endif()
    string(REPLACE " -include ${header}" " -include-pch ${pch}" args "${args}")
    ninja_escape_path(pch_input "${pch}")
    set(pch_input " | ${pch_input}")
  endif()
  # Building the header costs about what it saves on two sources.
  if(group AND group_${group}_count GREATER_EQUAL 3)
    set(pch "${OUT_DIR}/pch/${group}.pch")
    ninja_escape_path(pch_esc "${pch}")
    if(NOT group_${group}_written)
      set(group_${group}_written TRUE)
      # Engine code gets JSON and the protocol buffer runtime too.
      set(headers ${TARN_STD_HEADERS})
      if(group_${group}_args MATCHES " -I${source_dir}/src( |$)")
        set(headers ${TARN_ENGINE_HEADERS})
      endif()
      list(TRANSFORM headers PREPEND "#include ")
      list(JOIN headers "\n" header_text)
      set(header "${OUT_DIR}/pch/${group}.hxx")
      write_if_changed("${header}" "${header_text}\n")
      ninja_escape_path(header_esc "${header}")
      string(REPLACE "$" "$$" group_args "${group_${group}_args}")
      string(APPEND text "build ${pch_esc}: pch ${header_esc}\n")
      string(APPEND text "  dir = ${group_${group}_dir}\n  compiler = ${compiler}\n")
      string(APPEND text "  args = ${group_args} -x c++-header ${header}\n  file = ${header}\n")
      list(APPEND stamps "${pch}")
    endif()
    string(APPEND args " -include-pch ${pch}")
    set(pch_input " | ${pch_esc}")
  endif()
  # One stamp per source and build target: a file compiled twice (as the
  # replay tests and the fuzz targets share theirs) is checked each time.
  string(MD5 key "${dir}|${command}")
  get_filename_component(name "${file}" NAME)
  set(stamp "${OUT_DIR}/stamps/${name}.${key}")
  string(REPLACE "$" "$$" args "${args}")
  ninja_escape_path(file_esc "${file}")
  string(APPEND text "build ${stamp}: check ${file_esc}${pch_input}\n")
  string(APPEND text "  dir = ${dir}\n  compiler = ${compiler}\n  args = ${args}\n  file = ${file}\n")
  list(APPEND stamps "${stamp}")
endforeach()
list(JOIN stamps " " all)
string(APPEND text "\nbuild all: phony ${all}\ndefault all\n")

write_if_changed("${OUT_DIR}/build.ninja" "${text}")
