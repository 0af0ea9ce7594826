# Shared helpers for the area CMakeLists files.

# CI builds (scripts/test with CI set) turn every warning into an error.
option(KIVO_WERROR "Treat compiler warnings as errors" OFF)

function(kivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KIVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kivo_library(<name> SOURCES ... DEPS ...): a static library of one area, with the shared
# precompiled header of the core library (json.hpp costs seconds per translation unit).
function(kivo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  kivo_warnings(${name})
  if(NOT name STREQUAL "kivo_core")
    target_precompile_headers(${name} REUSE_FROM kivo_core)
  endif()
endfunction()

# The precompiled header of the test executables: the core library's headers and GoogleTest, whose
# headers cost about as much per unit as json.hpp. Built with the tests' own flags (the warnings and the
# global sanitizer options), so every test unit can use it.
function(kivo_test_pch)
  if(TARGET kivo_test_pch)
    return()
  endif()
  # Written only when its text changes: a new time stamp at every configure would rebuild it every run.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kivo_test_pch.cpp
    CONTENT "// The unit that builds the tests' precompiled header.\n")
  add_library(kivo_test_pch OBJECT ${CMAKE_BINARY_DIR}/kivo_test_pch.cpp)
  target_link_libraries(kivo_test_pch PRIVATE kivo_core GTest::gtest GTest::gmock)
  kivo_warnings(kivo_test_pch)
  target_precompile_headers(kivo_test_pch PRIVATE <nlohmann/json.hpp> <string> <vector> <map> <memory>
    <functional> <optional> <string_view> <filesystem> <mutex> <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# A folder as the test programs see it. Cross-built for Windows and run under Wine, a Linux path is the
# same path on drive Z:, which Wine maps to the root of the Linux file system.
function(kivo_test_path out path)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# kivo_test(<name> SOURCES ... DEPS ... [ONE_PROCESS]): one GoogleTest executable per area, registered
# with CTest: a CTest test per GoogleTest test, or with ONE_PROCESS one CTest test for the whole program
# (for tests that share a peer that is costly to start). Cross-built for Windows every program is one
# CTest test: listing the tests would start each program under the emulator (Wine) at every ctest run,
# and every start of a Windows program there costs about a second.
function(kivo_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  kivo_test_pch()
  add_executable(${name} ${ARG_SOURCES})
  # The shared helpers (tests/support) are linked into every suite: their sockets, children and folders are
  # the system-specific part of the tests.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kivo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  kivo_warnings(${name})
  target_precompile_headers(${name} REUSE_FROM kivo_test_pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  kivo_test_path(bin_dir "${KIVO_BIN_DIR}")
  kivo_test_path(source_dir "${CMAKE_SOURCE_DIR}")
  set(environment "KIVO_TEST_BIN_DIR=${bin_dir};KIVO_SOURCE_DIR=${source_dir}")
  if(ARG_ONE_PROCESS OR (WIN32 AND CMAKE_CROSSCOMPILING))
    add_test(NAME ${name} COMMAND ${name})
    set(whole_program_properties)
    if(NOT ARG_ONE_PROCESS)
      # Every test of the program in one run.
      set(whole_program_properties TIMEOUT 900)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" ${whole_program_properties}
                         ${ARG_PROPERTIES})
  else()
    # One variable per property: the discovery splits a list value and keeps only its first entry.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "KIVO_TEST_BIN_DIR=${bin_dir}"
                         ENVIRONMENT_MODIFICATION "KIVO_SOURCE_DIR=set:${source_dir}" ${ARG_PROPERTIES})
  endif()
endfunction()
