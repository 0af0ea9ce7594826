# The project's settings for the Windows build (configured with cmake/windows/toolchain.cmake): everything
# is linked statically against the prefix of scripts/build-windows, so the programs need only Windows' own
# DLLs.

# Windows 10 and later; the wide-character API by default (the code calls the ...W functions by name).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
# The libraries are static: without these their headers declare every function as imported from a DLL.
add_compile_definitions(CURL_STATICLIB XML_STATIC PCRE2_STATIC UTF8PROC_STATIC ZIP_STATIC)
# libstdc++, libgcc and winpthreads linked in as well.
add_link_options(-static)

# The header-only libraries are the host's (Debian's) headers, through a folder of links in the prefix: the
# host's CMake files for them would add -isystem /usr/include, the Linux C library's headers.
set(KIVO_HOST_HEADERS ${KIVO_WINDOWS_PREFIX}/host-include)
foreach(header IN ITEMS boost nlohmann toml++)
  if(NOT EXISTS ${KIVO_HOST_HEADERS}/${header})
    message(FATAL_ERROR "${KIVO_HOST_HEADERS}/${header} is missing: scripts/build-windows makes it")
  endif()
endforeach()
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
# Boost.Asio's sockets.
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KIVO_HOST_HEADERS}
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KIVO_HOST_HEADERS})
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${KIVO_HOST_HEADERS}
  INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)

# The application manifest of a program (cmake/windows/program.manifest.in: UTF-8 as its code page, long
# paths, run as the user), embedded as a resource compiled by windres.
enable_language(RC)
function(kivo_windows_manifest target)
  set(KIVO_MANIFEST_NAME ${target})
  set(KIVO_MANIFEST_FILE ${CMAKE_BINARY_DIR}/manifests/${target}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.manifest.in ${KIVO_MANIFEST_FILE} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/program.rc.in ${CMAKE_BINARY_DIR}/manifests/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/manifests/${target}.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/manifests/${target}.rc TARGET_DIRECTORY ${target}
    PROPERTIES OBJECT_DEPENDS ${KIVO_MANIFEST_FILE})
endfunction()
