# Included after project() (CMAKE_PROJECT_INCLUDE) of every project built with toolchain.cmake: link
# static libraries only, never a DLL's import library (.dll.a).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_FIND_LIBRARY_PREFIXES lib "")
