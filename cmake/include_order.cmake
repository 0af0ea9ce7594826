# Fails when an area under src/ includes a header of an area that comes after it in the order of the
# top-level CMakeLists.txt (KIVO_AREAS, the one list of that order). The libraries' link order catches a
# wrong dependency only once it is linked; an include alone compiles, so it is checked here.
#
#   cmake -DLIST_FILE=<CMakeLists.txt with KIVO_AREAS> -DSOURCE_ROOT=<folder of the area folders>
#         -P cmake/include_order.cmake
cmake_minimum_required(VERSION 3.25)

foreach(input LIST_FILE SOURCE_ROOT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "include_order: -D${input}=... is required")
  endif()
endforeach()

get_filename_component(SOURCE_ROOT ${SOURCE_ROOT} ABSOLUTE)
file(READ ${LIST_FILE} list_text)
string(REGEX MATCH "set\\(KIVO_AREAS([^)]*)\\)" found "${list_text}")
if(NOT found)
  message(FATAL_ERROR "include_order: no set(KIVO_AREAS ...) in ${LIST_FILE}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" ";" areas "${CMAKE_MATCH_1}")
list(FILTER areas EXCLUDE REGEX "^$")

set(findings "")
set(checked 0)
foreach(area IN LISTS areas)
  list(FIND areas ${area} position)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
    ${SOURCE_ROOT}/${area}/*.cpp ${SOURCE_ROOT}/${area}/*.hpp ${SOURCE_ROOT}/${area}/*.h ${SOURCE_ROOT}/${area}/*.c)
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "[\"<]([a-z_]+)/([^\">]*)" header "${line}")
      set(used ${CMAKE_MATCH_1})
      list(FIND areas ${used} used_position)
      if(used_position GREATER position)
        file(RELATIVE_PATH shown ${SOURCE_ROOT} ${source})
        string(APPEND findings "  ${shown}: ${area} includes \"${used}/${CMAKE_MATCH_2}\" of ${used}, which comes after it\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(findings)
  string(REPLACE ";" " → " order "${areas}")
  message(FATAL_ERROR "include_order: an area may include only the areas before it (${order}):\n${findings}")
endif()
message(STATUS "include_order: ${checked} files of ${SOURCE_ROOT} follow the area order")
