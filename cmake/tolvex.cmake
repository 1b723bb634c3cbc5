# Shared build rules: warnings, sanitizers, one static library per folder and
# one test program per folder.

set(TOLVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# g++ 12 at -O2 and above reports overlapping copies inside libstdc++'s own
# string code wherever a string is assigned or joined (s = "x" among them),
# copies that cannot overlap: a known false positive of that compiler.
# -Wrestrict stays on in Debug builds, which do not optimize, and for
# every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TOLVEX_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
# The CI build (scripts/test.sh) allows no warning at all; a developer's
# build may leave the option off and still see them.
if(TOLVEX_WERROR)
  list(APPEND TOLVEX_WARNINGS -Werror)
endif()
# The options of test programs. g++ 12 at -O2 and above also reports a copy
# of more than PTRDIFF_MAX bytes inside libstdc++'s operator+(const char*,
# std::string&&) ("x" + std::to_string(n)), whose length check throws before
# any such copy: another false positive of that compiler, as
# -Wstringop-overflow and, with that off, as -Warray-bounds. The tests join
# texts so in hundreds of places, and they run in the sanitized Debug build,
# where AddressSanitizer checks every access; the libraries and programs
# that ship keep both warnings.
set(TOLVEX_TEST_WARNINGS ${TOLVEX_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TOLVEX_TEST_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow> $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>)
endif()

# The linker: lld where it is installed (it links the large sanitized test
# programs several times faster than ld.bfd), else the compiler's default.
# -DTOLVEX_LINKER=bfd (or gold, mold) picks one; "default" adds no option.
set(TOLVEX_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: lld when it works)")
if(TOLVEX_LINKER STREQUAL "")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
  check_cxx_source_compiles("int main() { return 0; }" TOLVEX_HAVE_LLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(TOLVEX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
elseif(NOT TOLVEX_LINKER STREQUAL "default")
  add_link_options(-fuse-ld=${TOLVEX_LINKER})
endif()

# nettle and expat stay the system's shared libraries, although their
# static archives would save an empty program about 440,000 instructions of
# the loader's symbol look-ups (bench/RESULTS.md): a security update of the
# XML parser or the crypto library must reach every installed binary
# without a rebuild of ours. They are not linked but bound with dlopen when
# first used (os_late.h), so a start that needs neither does not map them.
# Relative relocations packed (DT_RELR): the executable's 11,700 of them
# shrink from a 280 KB table to 2 KB, which the loader no longer pages in.
# ld.bfd writes them with the C library's version need; lld 14 leaves that
# out, which the loader refuses, so the programs that start often
# (tolvex_packed_relocs) link with ld.bfd when it can.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
check_cxx_source_compiles("int main() { return 0; }" TOLVEX_HAVE_PACKED_RELOCS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
function(tolvex_packed_relocs target)
  if(TOLVEX_HAVE_PACKED_RELOCS AND NOT TOLVEX_FUZZ)
    target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  endif()
endfunction()

# Static libraries are also linked into driver libraries, so code is PIC; keep
# calls inside the tree inlinable all the same.
add_compile_options(-fno-semantic-interposition)

# A central-log block names the source file that reported (__FILE__): as a
# path from the repository's root, not from the folder or machine it was
# built on. Ninja names the sources from the build folder ("../general/..."),
# other generators by their full path; both forms are mapped. Only the
# macro is mapped: the debug information keeps the paths that gdb and the
# sanitizers' reports find the sources by.
file(RELATIVE_PATH TOLVEX_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" TOLVEX_SOURCE_FROM_BUILD "${TOLVEX_SOURCE_FROM_BUILD}")
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(TOLVEX_SOURCE_FROM_BUILD)
  add_compile_options(-fmacro-prefix-map=${TOLVEX_SOURCE_FROM_BUILD}/=)
endif()

# Each function and object in a section of its own, and the linker drops
# what no program reaches: tolvex loses a sixth of its code and 1,900 of its
# relocations, and the code a start runs lies closer together (24 page
# faults fewer for the empty program). Not for the fuzz build, whose
# coverage counters live in sections that only their bounds reach.
if(NOT TOLVEX_FUZZ)
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

if(TOLVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitized programs link at a fixed address: a position-independent
  # one spends most of its start relocating itself (objasm has 383,000
  # relative relocations, 9 MB of them, mostly the sanitizers' tables), and
  # the tests start such programs some 10,000 times. A start of tolvex
  # costs half the processor time so, one of objasm or a test program two
  # fifths. Only the executables of this build: the libraries stay PIC (a
  # driver library is loaded by dlopen), and the Release build that ships
  # keeps its position-independent programs.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()
# The fuzz build: every library gets coverage instrumentation and the
# sanitizers, and the allocator maps onto malloc so that ASan sees each block.
if(TOLVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVEX_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(TOLVEX_MAL_MALLOC ON)
endif()
if(TOLVEX_MAL_MALLOC)
  add_compile_definitions(TOLVEX_MAL_MALLOC=1)
endif()

# Every test and fuzz program runs in a private installation of its own
# (tests/support/private_zre.cpp), linked into it as an object.
if(TOLVEX_TESTS OR TOLVEX_FUZZ)
  add_library(tolvex_private_zre OBJECT ${CMAKE_SOURCE_DIR}/tests/support/private_zre.cpp)
  target_compile_options(tolvex_private_zre PRIVATE ${TOLVEX_WARNINGS})
endif()

# tolvex_library(<name> [DEPS <libs...>])
# Builds every .cpp of the current folder (tests/ excluded) into a static
# library <name>, with headers included by their path from the root.
function(tolvex_library name)
  cmake_parse_arguments(TL "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_compile_options(${name} PRIVATE ${TOLVEX_WARNINGS})
  if(TL_DEPS)
    target_link_libraries(${name} PUBLIC ${TL_DEPS})
  endif()
endfunction()

# The compile options of a test file (and of the precompiled header that
# every test file uses, which must match them).
function(tolvex_test_object_options target)
  target_compile_options(${target} PRIVATE ${TOLVEX_TEST_WARNINGS})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_compile_definitions(${target} PRIVATE TOLVEX_BINARY_DIR="${CMAKE_BINARY_DIR}" TOLVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(TOLVEX_SANITIZE)
    # Every undefined-behaviour check stays, as a trap (reported with its
    # stack and line by AddressSanitizer) instead of a call with a message:
    # the test files, thick with assertion macros, build a fifth faster.
    target_compile_options(${target} PRIVATE -fsanitize-undefined-trap-on-error)
  endif()
endfunction()

set(TOLVEX_TEST_SHARD_SIZE 12 CACHE STRING "GoogleTest cases a CTest shard runs in one process, about")

# tolvex_test_shards(<program>)
# Registers the GoogleTest cases of <program> with CTest after each link
# (cmake/test_shards.cmake): some TOLVEX_TEST_SHARD_SIZE cases a process, as
# the CTest tests <program>/shard-I-of-N, instead of a process a case: a
# sanitized start and its leak scan at exit cost some 0.3 s of processor
# time, more than most cases. The program's properties
#   TOLVEX_TEST_SHARD_SIZE  its own shard size, for a program of slow cases
#   TOLVEX_TESTS_ALONE      a list of GoogleTest filters (Suite.*:Other.Case),
#                           each the cases that need a process of their own
#                           (the CTest test <program>/<filter>)
# may be set after the call (or given to tolvex_tests as SHARD_SIZE and
# ALONE, which set nothing in a build without tests). Alone go only cases whose process state is the
# point: what a process does once (its first al_init, its initial process)
# or what a fork of it must not have seen; a case that fails after other
# cases has a leftover to clear instead.
function(tolvex_test_shards program)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_shards.cmake)
  set(size $<TARGET_PROPERTY:${program},TOLVEX_TEST_SHARD_SIZE>)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${program}> -D NAME=${program}
            -D CTEST_FILE=${ctest_file} -D SHARD_SIZE=$<IF:$<BOOL:${size}>,${size},${TOLVEX_TEST_SHARD_SIZE}>
            "-D ALONE=$<JOIN:$<TARGET_PROPERTY:${program},TOLVEX_TESTS_ALONE>,|>" -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TIMEOUT=300 -P ${CMAKE_SOURCE_DIR}/cmake/test_shards.cmake
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  # Until the program is built CTest shows one test that says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [==[${ctest_file}]==])\n"
       "  include([==[${ctest_file}]==])\n"
       "else()\n"
       "  add_test([==[${program}_NOT_BUILT]==] [==[${program}_NOT_BUILT]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tolvex_tests(<lib> [DEPS <libs...>] [SHARD_SIZE <cases>])
# The tests/test_*.cpp of the current folder (found by glob: a new file needs
# no edit here) make one GoogleTest program <lib>_tests, linked with <lib>
# and DEPS, whose cases CTest runs some at a time (tolvex_test_shards). One
# program per folder rather than per file: linking the large sanitized
# libraries is most of the build. SHARD_SIZE: the program's own shard size,
# for a folder whose cases take seconds each.
#
# Each file is also a target of its own, the object library <lib>_<file>
# (e.g. al_1_test_log_event for tests/test_log_event.cpp), for what only that
# file needs:
#   target_compile_definitions(<lib>_<file> PRIVATE NAME="value")  its compile only
#   target_link_libraries(<lib>_<file> PRIVATE <lib2>)  linked into <lib>_tests
#   add_dependencies(<lib>_<file> <target>)  built before the tests run
# The program itself is ${<lib>_TEST_PROGRAM} (<lib>_tests). The files of a
# folder share one program: their helpers belong in an anonymous namespace
# (or are static), test names are unique in the folder, and a global test
# environment is registered with TOLVEX_FILE_ENVIRONMENT
# (general/lib/os/tests/file_environment.h) so that it sets up only for the
# tests of its own file.
#
# The files of a folder also compile together, some TOLVEX_TEST_UNITY_BYTES
# of source to a translation unit (tolvex_tests_unity below): a test file
# alone spends more than a second loading the GoogleTest header and
# instantiating the same assertion templates again. So the names at file
# scope, anonymous namespaces included, differ between the files of a
# folder too, and a file #undefs the macros it defines. A file whose own
# target gets compile definitions, options or sources of its own compiles
# alone as before; libraries and dependencies added to a file's target also
# reach its group. TOLVEX_TEST_UNITY_BYTES=0 compiles every file alone.
function(tolvex_tests lib)
  if(NOT TOLVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(TT "" "SHARD_SIZE" "DEPS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  if(NOT tests)
    return()
  endif()
  set(program ${lib}_tests)
  # The GoogleTest headers, compiled once for every test file of the build.
  if(NOT TARGET tolvex_test_pch)
    add_library(tolvex_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
    tolvex_test_object_options(tolvex_test_pch)
    target_precompile_headers(tolvex_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  endif()
  set(objects)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(target ${lib}_${base})
    add_library(${target} OBJECT ${t})
    tolvex_test_object_options(${target})
    target_link_libraries(${target} PRIVATE ${lib} ${TT_DEPS})
    target_precompile_headers(${target} REUSE_FROM tolvex_test_pch)
    # What a file's target has before its folder's CMakeLists.txt adds to
    # it, for tolvex_tests_unity to compare with.
    foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS SOURCES LINK_LIBRARIES)
      get_target_property(v ${target} ${p})
      set_property(TARGET ${target} PROPERTY TOLVEX_FIRST_${p} "${v}")
    endforeach()
    list(APPEND objects ${target})
  endforeach()
  add_executable(${program})
  if(TOLVEX_SANITIZE)
    target_sources(${program} PRIVATE ${CMAKE_SOURCE_DIR}/general/lib/os/tests/sanitizer_options.cpp)
  endif()
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${program} PRIVATE ${objects} ${lib} ${TT_DEPS} tolvex_private_zre GTest::gtest GTest::gtest_main GTest::gmock)
  tolvex_test_shards(${program})
  if(TT_SHARD_SIZE)
    set_property(TARGET ${program} PROPERTY TOLVEX_TEST_SHARD_SIZE ${TT_SHARD_SIZE})
  endif()
  if(TT_ALONE)
    set_property(TARGET ${program} PROPERTY TOLVEX_TESTS_ALONE ${TT_ALONE})
  endif()
  set(${lib}_TEST_PROGRAM ${program} PARENT_SCOPE)
  if(TOLVEX_TEST_UNITY_BYTES GREATER 0)
    # After the folder's CMakeLists.txt has added to the files' targets.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tolvex_tests_unity [[${lib}]] [[${tests}]])")
  endif()
endfunction()

set(TOLVEX_TEST_UNITY_BYTES 100000 CACHE STRING
    "Test source compiled as one translation unit, in bytes (0: each test file alone)")

# tolvex_tests_unity(<lib> <files>): the files of tolvex_tests(<lib>) whose
# own targets got nothing but libraries and dependencies are grouped in
# folder order, up to TOLVEX_TEST_UNITY_BYTES of source a group, each group
# one generated file that includes them and an object library
# <lib>_tests_unity_<n> linked into the program. Such a file stays a source
# of its own target as a header only: the target keeps its dependencies
# and libraries, the group gets them too.
function(tolvex_tests_unity lib files)
  set(groups)
  set(group)
  set(bytes 0)
  foreach(t IN LISTS files)
    get_filename_component(base ${t} NAME_WE)
    set(target ${lib}_${base})
    set(alone FALSE)
    foreach(p COMPILE_DEFINITIONS COMPILE_OPTIONS SOURCES)
      get_target_property(v ${target} ${p})
      get_target_property(first ${target} TOLVEX_FIRST_${p})
      if(NOT "${v}" STREQUAL "${first}")
        set(alone TRUE)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    file(SIZE ${t} size)
    if(group AND bytes GREATER_EQUAL TOLVEX_TEST_UNITY_BYTES)
      string(REPLACE ";" "|" group "${group}")
      list(APPEND groups "${group}")
      set(group)
      set(bytes 0)
    endif()
    list(APPEND group ${t})
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  if(group)
    string(REPLACE ";" "|" group "${group}")
    list(APPEND groups "${group}")
  endif()
  set(n 0)
  foreach(g IN LISTS groups)
    string(REPLACE "|" ";" g "${g}")
    list(LENGTH g files_in_group)
    if(files_in_group LESS 2)
      continue()  # a file alone compiles in its own target
    endif()
    math(EXPR n "${n} + 1")
    set(unity ${lib}_tests_unity_${n})
    set(text "// Generated by tolvex_tests_unity (cmake/tolvex.cmake): ${lib}'s test files of group ${n}.\n")
    set(libs)
    set(deps)
    foreach(t IN LISTS g)
      string(APPEND text "#include \"${t}\"\n")
      get_filename_component(base ${t} NAME_WE)
      set(target ${lib}_${base})
      set_source_files_properties(${t} PROPERTIES HEADER_FILE_ONLY ON)
      get_target_property(v ${target} LINK_LIBRARIES)
      list(APPEND libs ${v})
      get_target_property(v ${target} MANUALLY_ADDED_DEPENDENCIES)
      if(v)
        list(APPEND deps ${v})
      endif()
    endforeach()
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${unity}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "${text}" @ONLY)
    add_library(${unity} OBJECT ${source})
    tolvex_test_object_options(${unity})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ says nothing of a test class whose fixture is in an anonymous
      # namespace of the main file, but does once that file is included:
      # here each included file is its own unit, as it was alone.
      target_compile_options(${unity} PRIVATE -Wno-subobject-linkage)
    endif()
    list(REMOVE_DUPLICATES libs)
    target_link_libraries(${unity} PRIVATE ${libs})
    if(deps)
      list(REMOVE_DUPLICATES deps)
      add_dependencies(${unity} ${deps})
    endif()
    target_precompile_headers(${unity} REUSE_FROM tolvex_test_pch)
    target_link_libraries(${lib}_tests PRIVATE ${unity})
  endforeach()
endfunction()
