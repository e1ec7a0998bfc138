# Installed (Linux; the Windows build ships as the zip of scripts/build-windows):
# the program and its manual page (compressed, as Debian keeps them).
include(GNUInstallDirs)
file(STRINGS ${CMAKE_SOURCE_DIR}/config/version.h version_line REGEX "kVersion = \"")
string(REGEX REPLACE ".*kVersion = \"([^\"]+)\".*" "\\1" HOARDWICK_VERSION "${version_line}")
set(MANUAL_PAGE ${CMAKE_SOURCE_DIR}/docs/hoardwick.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/hoardwick.1.gz
  COMMAND gzip -9 -n -c ${MANUAL_PAGE} > ${CMAKE_BINARY_DIR}/hoardwick.1.gz
  DEPENDS ${MANUAL_PAGE})
add_custom_target(manual_page ALL DEPENDS ${CMAKE_BINARY_DIR}/hoardwick.1.gz)
install(TARGETS hoardwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/hoardwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: cpack -G DEB in the build directory. Shared libraries
# are found by dpkg-shlibdeps; what the program starts is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hoardwick)
set(CPACK_PACKAGE_VERSION ${HOARDWICK_VERSION})
set(CPACK_PACKAGE_CONTACT "hoardwick developers <hoardwick@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "back up the games you bought on an online game storefront")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "hoardwick signs in to an online game storefront with cookies
exported from your browser and backs up every purchased item: all its
downloadable files, a full-page screenshot and PDF print of its page made
with headless Chromium, and the videos embedded in the page (yt-dlp).
Interrupted runs go on where they stopped; no file is overwritten in place.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The browser is needed; its driver is fetched when none is installed.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium | google-chrome-stable, yt-dlp")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium-driver")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
