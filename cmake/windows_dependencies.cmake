# The libraries of the Windows build, cross-built from source by
# scripts/build-windows into HOARDWICK_WINDOWS_PREFIX (static archives), under
# the target names that the Linux build gets from pkg-config.
set(HOARDWICK_WINDOWS_PREFIX "" CACHE PATH "prefix of the cross-built dependencies")
if(NOT EXISTS "${HOARDWICK_WINDOWS_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "no cross-built dependencies in '${HOARDWICK_WINDOWS_PREFIX}': "
    "build with scripts/build-windows")
endif()
set(prefix ${HOARDWICK_WINDOWS_PREFIX})

function(hoardwick_windows_library target archive)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_LINK_LIBRARIES "${prefix}/lib/${archive};${ARGN}")
endfunction()

find_library(ZLIB_ARCHIVE NAMES libz.a REQUIRED)
# libcurl over Schannel: Windows' own TLS and certificate store (curl's
# Windows configuration also brings its LDAP client, over wldap32).
hoardwick_windows_library(PkgConfig::CURL libcurl.a ${ZLIB_ARCHIVE} bcrypt advapi32 crypt32 ws2_32
  secur32 wldap32)
set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
hoardwick_windows_library(PkgConfig::GUMBO libgumbo.a)
hoardwick_windows_library(PkgConfig::UTF8PROC libutf8proc.a)
set_property(TARGET PkgConfig::UTF8PROC APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
hoardwick_windows_library(PkgConfig::SPNG libspng.a ${ZLIB_ARCHIVE})
set_property(TARGET PkgConfig::SPNG APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC)
# minizip from zlib's contrib/minizip, with its wide-path file functions.
hoardwick_windows_library(PkgConfig::MINIZIP libminizip.a ${ZLIB_ARCHIVE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include)
hoardwick_windows_library(GTest::gtest libgtest.a)
hoardwick_windows_library(GTest::gtest_main libgtest_main.a)

# The browser finder reads chrome.exe's version resource.
link_libraries(version)

# One file to copy: the C and C++ runtimes and winpthreads linked in.
add_link_options(-static)
