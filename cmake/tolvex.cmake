# Shared build rules: warnings, sanitizers, one static library per folder and
# one test program per test source.

set(TOLVEX_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# The CI build (scripts/test.sh) allows no warning at all; a developer's
# build may leave the option off and still see them.
if(TOLVEX_WERROR)
  list(APPEND TOLVEX_WARNINGS -Werror)
endif()

# Static libraries are also linked into driver libraries, so code is PIC; keep
# calls inside the tree inlinable all the same.
add_compile_options(-fno-semantic-interposition)

if(TOLVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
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

# tolvex_tests(<lib> [DEPS <libs...>])
# Each tests/test_*.cpp of the current folder becomes one GoogleTest program
# <lib>_<file>, linked with <lib>, registered with CTest.
function(tolvex_tests lib)
  if(NOT TOLVEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(TT "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(base ${t} NAME_WE)
    set(target ${lib}_${base})
    add_executable(${target} ${t})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_options(${target} PRIVATE ${TOLVEX_WARNINGS})
    target_link_libraries(${target} PRIVATE ${lib} ${TT_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target} PRIVATE TOLVEX_BINARY_DIR="${CMAKE_BINARY_DIR}" TOLVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
