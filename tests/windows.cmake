# The Windows build's tests, run under wine by scripts/test-windows. The
# fake storefront stays a Linux program (cpp-httplib over OpenSSL has no
# Windows build here): the end-to-end script starts the one of the Linux
# build (build/) and points the Windows test build of hoardwick at it.

# The Linux build's test CA, which its fake storefront serves under; wine
# reads the Linux file system as drive Z:. Schannel under wine accepts any
# certificate when no CA is given, so the test build always names one.
set(HOARDWICK_WINDOWS_TEST_CA "Z:${CMAKE_SOURCE_DIR}/build/testca/ca.crt" CACHE STRING
  "the fake storefront's CA as the Windows test build reads it")
set(FAKE_STOREFRONT "localhost:{{PORT}}" "objects.localhost" "mirror"
  "files.objects.localhost:{{PORT}}" "cdn.localhost:{{PORT}}" "drive.google.com"
  "${HOARDWICK_WINDOWS_TEST_CA}")

add_library(test_ports_from_environment STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/fake_storefront/ports_from_environment.cc)
set(FAKE_CONSTANTS ${CMAKE_CURRENT_SOURCE_DIR}/fake_storefront/storefront_constants.cc)
target_include_directories(test_ports_from_environment PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(test_ports_from_environment INTERFACE
  -include ${CMAKE_CURRENT_SOURCE_DIR}/fake_storefront/ports.h)

hoardwick_storefront_executable(hoardwick-fakestore
  ${CMAKE_CURRENT_SOURCE_DIR}/fake_storefront/test_build_main.cc ${FAKE_CONSTANTS}
  ${FAKE_STOREFRONT})
target_link_libraries(hoardwick-fakestore PRIVATE test_ports_from_environment)

add_library(fake_storefront_constants STATIC ${FAKE_CONSTANTS})
target_include_directories(fake_storefront_constants PUBLIC ${CMAKE_SOURCE_DIR})
hoardwick_storefront_definitions(fake_storefront_constants ${FAKE_STOREFRONT})

# The unit tests, less those that cannot run here:
set(unit_tests_not_on_windows
  # they serve the fake storefront in the test process (cpp-httplib and
  # OpenSSL, which have no Windows build here)
  dltool/transfer_test net/http_session_test app/upload_test app/item_loop_test
  app/video_stage_test fake_storefront/fake_storefront_test formats/cookie_file_test
  # their children are POSIX shell scripts, or they fork, use a pseudo
  # terminal, resource limits or POSIX modes (the Windows counterparts are
  # the _win_test.cc files)
  platform/subprocess_test platform/scratch_dir_test browser/driver_manager_test
  dltool/progress_test util/fullpage_screenshot_test app/entry_test)
file(GLOB_RECURSE unit_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*.cc)
# Single cases of files that otherwise run here, left out of the wine run
# by scripts/test-windows (the file below holds them as a gtest filter):
set(unit_cases_not_on_windows
  # its item holds a file named with a backslash and a line end, which no
  # Windows name can hold; and it checks SHA256SUMS with the system's
  # "sha256sum -c", a Linux program that gives no status under wine
  Fingerprints.FilesFromBeforeWithinABudgetThenChecksumFiles
  # checks SHA256SUMS with "sha256sum -c" (as above)
  Fingerprints.AForeignChecksumFileIsKeptAsAnOldCopy)
list(JOIN unit_cases_not_on_windows ":" unit_cases_filter)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/unit_cases_not_on_windows.txt "${unit_cases_filter}\n")

# Tests of POSIX code (the Linux build runs them).
list(FILTER unit_srcs EXCLUDE REGEX "_posix_test\\.cc$")
foreach(name ${unit_tests_not_on_windows})
  list(FILTER unit_srcs EXCLUDE REGEX "/unit/${name}\\.cc$")
endforeach()
# The zip files of the archive tests, written by the fake storefront's
# minizip writer (the one part of it that builds here); the PNG tests make
# their images with libspng itself. hw_formats links both only privately.
add_executable(unit_tests ${unit_srcs} ${CMAKE_CURRENT_SOURCE_DIR}/fake_storefront/zip_writer.cc)
hoardwick_program(unit_tests)
target_link_libraries(unit_tests PRIVATE hw_app fake_storefront_constants
  test_ports_from_environment GTest::gtest GTest::gtest_main PkgConfig::MINIZIP PkgConfig::SPNG)
target_compile_definitions(unit_tests PRIVATE HW_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}"
  HW_TEST_CHILD="$<TARGET_FILE_NAME:test_child>")

# A child for the process tests: prints, waits, starts children of its own.
add_executable(test_child ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_child.cc)
hoardwick_program(test_child)
target_link_libraries(test_child PRIVATE hw_platform)
target_link_options(test_child PRIVATE -municode)
add_dependencies(unit_tests test_child)

# Stand-ins for chromedriver.exe, chrome.exe and yt-dlp.exe, in a folder of
# their own that tests/windows/e2e_wine puts on the PATH to show that no
# child outlives a killed hoardwick.exe.
foreach(tool chromedriver chrome yt-dlp)
  add_executable(fake_${tool} ${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_tool.cc)
  set_target_properties(fake_${tool} PROPERTIES OUTPUT_NAME ${tool}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_tools)
  target_link_options(fake_${tool} PRIVATE -municode)
endforeach()
target_sources(fake_chrome PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_chrome.rc)
