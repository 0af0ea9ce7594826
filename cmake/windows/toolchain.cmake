# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so std::thread works and
# -pthread links winpthreads statically). The libraries come from one static prefix that
# scripts/build-windows builds; nothing of the host's /usr/include or /usr/lib is searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KIVO_MINGW_TRIPLE}-windres)

# The prefix: given with -DKIVO_WINDOWS_PREFIX, else from the environment, else the current one of the
# build script's cache. try_compile projects read the toolchain again and get the same value.
if(NOT KIVO_WINDOWS_PREFIX)
  if(DEFINED ENV{KIVO_WINDOWS_PREFIX})
    set(KIVO_WINDOWS_PREFIX "$ENV{KIVO_WINDOWS_PREFIX}")
  else()
    set(KIVO_WINDOWS_PREFIX "$ENV{HOME}/.cache/kivo-windows/prefix")
  endif()
endif()
set(KIVO_WINDOWS_PREFIX "${KIVO_WINDOWS_PREFIX}" CACHE PATH "Static libraries and headers for the Windows build")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIVO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${KIVO_WINDOWS_PREFIX} /usr/${KIVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only: the prefix has no others, and the import library of mingw's zlib (libz.dll.a)
# must not be taken. CMake's platform files reset the suffixes after this file is read, so the setting
# lives in a project include that runs after them.
if(NOT CMAKE_PROJECT_INCLUDE)
  set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/static_libraries.cmake)
endif()
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config reads only the prefix's and mingw's own .pc files, with the flags of a static link.
set(ENV{PKG_CONFIG_LIBDIR} "${KIVO_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${KIVO_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
