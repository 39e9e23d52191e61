# Desktop integration files and the Debian package (make package / cpack -G DEB).
# The package installs under /usr; the application finds its dashboard and assets
# next to its executable (<prefix>/share/seo-quandrelix), so an unpacked copy works
# from any folder too.

set(VK_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${VK_PKG_DIR})
set(VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_SOURCE_DIR}/packaging/seo-quandrelix.1 ${VK_PKG_DIR}/seo-quandrelix.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${VK_PKG_DIR}/changelog @ONLY)

# Debian wants both compressed at the highest level without a time stamp (gzip -n);
# a native package names its changelog changelog.gz.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${VK_PKG_DIR}/seo-quandrelix.1.gz ${VK_PKG_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nkf ${VK_PKG_DIR}/seo-quandrelix.1
  COMMAND ${GZIP_PROGRAM} -9nkf ${VK_PKG_DIR}/changelog
  DEPENDS ${VK_PKG_DIR}/seo-quandrelix.1 ${VK_PKG_DIR}/changelog
  COMMENT "Compressing the manual page and the package changelog")
add_custom_target(packaging_files ALL
  DEPENDS ${VK_PKG_DIR}/seo-quandrelix.1.gz ${VK_PKG_DIR}/changelog.gz)

install(FILES ${CMAKE_SOURCE_DIR}/packaging/seo-quandrelix.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/src/vellumkit/dashboard/static/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME seo-quandrelix.svg)
install(FILES ${VK_PKG_DIR}/seo-quandrelix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${VK_PKG_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/seo-quandrelix)

set(VK_PACKAGE_MAINTAINER "SEO Quandrelix <contact@seo-quandrelix.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME seo-quandrelix)
set(CPACK_PACKAGE_VENDOR "SEO Quandrelix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local SEO audit of a website, with a topical map")
set(CPACK_PACKAGE_DESCRIPTION
    "SEO Quandrelix crawls one website politely, stores each crawl as a SQLite\n\
run and computes page issues, technical checks, a health score, an action\n\
plan, broken links, topical clusters and a topical map. It is driven from a\n\
local web dashboard and delivers CSV, JSON Lines, sitemap, XLSX and PDF\n\
reports.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Rendering pages with JavaScript uses Chromium when it is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
