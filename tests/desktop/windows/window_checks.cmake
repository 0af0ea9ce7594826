# The desktop window's checks in the Windows build, for this folder's CMakeLists.txt to include: the
# window library driven by window_test.cpp with a stand-in Edge (fake_browser.cpp) and a stand-in
# WebView2 runtime library (fake_runtime.cpp), run under Wine on a virtual display. They sit in a folder
# of their own: the check plants a WebView2Loader.dll beside its program for a while. The Unix program
# Wine hands the default browser's addresses to is a script written here.
set(KIVO_WINDOW_CHECK_DIR ${CMAKE_BINARY_DIR}/tests/window)

add_executable(window_fake_browser WIN32 ${CMAKE_CURRENT_LIST_DIR}/fake_browser.cpp)
target_link_options(window_fake_browser PRIVATE -municode)
kivo_warnings(window_fake_browser)

add_library(window_fake_runtime SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_runtime.cpp)
target_include_directories(window_fake_runtime PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(window_fake_runtime PRIVATE ole32 uuid)
set_target_properties(window_fake_runtime PROPERTIES PREFIX "")
kivo_warnings(window_fake_runtime)

add_executable(window_check ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
target_link_libraries(window_check PRIVATE kivo_platform_window)
target_link_options(window_check PRIVATE -municode)
kivo_warnings(window_check)
set_target_properties(window_check window_fake_browser window_fake_runtime PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${KIVO_WINDOW_CHECK_DIR})

file(WRITE ${KIVO_WINDOW_CHECK_DIR}/unix_browser.sh "#!/bin/sh\necho \"$1\" >> \"$KIVO_TEST_UNIX_BROWSER_LOG\"\n")
file(CHMOD ${KIVO_WINDOW_CHECK_DIR}/unix_browser.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
add_test(NAME windows_window_check
  COMMAND window_check $<TARGET_FILE:window_fake_browser> $<TARGET_FILE:window_fake_runtime>
  WORKING_DIRECTORY ${KIVO_WINDOW_CHECK_DIR})
set_tests_properties(windows_window_check PROPERTIES TIMEOUT 300 ENVIRONMENT
  "KIVO_TEST_UNIX_BROWSER=${KIVO_WINDOW_CHECK_DIR}/unix_browser.sh;KIVO_TEST_UNIX_BROWSER_LOG=${KIVO_WINDOW_CHECK_DIR}/unix_browser.log")
