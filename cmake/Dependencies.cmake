# Every library the application links, all from Debian packages (scripts/bootstrap.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(VK_PKGS REQUIRED IMPORTED_TARGET
  libcurl sqlite3 libxml-2.0 icu-uc icu-i18n libpcre2-8 zlib cpp-httplib
  xlsxwriter cairo pangocairo libsodium libzip eigen3)

add_library(vk_deps INTERFACE)
target_link_libraries(vk_deps INTERFACE PkgConfig::VK_PKGS nlohmann_json::nlohmann_json Threads::Threads)

# The desktop's secret store for the account credential; without it the
# credential lives in a file of the app base folder that only its owner reads.
# Only the one source that talks to it sees its headers.
pkg_check_modules(VK_SECRET QUIET libsecret-1)
if(VK_SECRET_FOUND)
  target_link_libraries(vk_deps INTERFACE ${VK_SECRET_LINK_LIBRARIES})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/vellumkit/dashboard/secret_service.cpp
    PROPERTIES COMPILE_DEFINITIONS VK_HAVE_LIBSECRET
               INCLUDE_DIRECTORIES "${VK_SECRET_INCLUDE_DIRS}")
endif()

# The native window: GTK 3 and WebKit2GTK 4.1, optional at build time. Without
# them the default start-up opens the dashboard in the browser. They are linked
# into the window's own module only (cmake/WindowModule.cmake), which the
# application loads when it shows the window.
option(VK_NATIVE_WINDOW "Build the native window when GTK 3 and WebKit2GTK 4.1 are installed" ON)
set(VK_WEBKIT_FOUND FALSE)
if(VK_NATIVE_WINDOW)
  pkg_check_modules(VK_WEBKIT QUIET gtk+-3.0 webkit2gtk-4.1)
endif()
if(VK_WEBKIT_FOUND)
  message(STATUS "Native window: GTK 3 + WebKit2GTK 4.1, as a module loaded on demand")
else()
  message(STATUS "Native window: not built (GTK 3 / WebKit2GTK 4.1 not found); the dashboard opens in the browser")
endif()
