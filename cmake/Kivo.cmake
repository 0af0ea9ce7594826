# Shared helpers for the area CMakeLists files.

function(kivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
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

# kivo_test(<name> SOURCES ... DEPS ...): one GoogleTest executable per area, registered with CTest.
function(kivo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  kivo_warnings(${name})
  target_precompile_headers(${name} REUSE_FROM kivo_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KIVO_TEST_BIN_DIR=${KIVO_BIN_DIR};KIVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_PROPERTIES})
endfunction()
