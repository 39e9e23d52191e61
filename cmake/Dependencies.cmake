# Every library the application links, all from Debian packages (scripts/bootstrap.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(VK_PKGS REQUIRED IMPORTED_TARGET
  libcurl sqlite3 libxml-2.0 icu-uc icu-i18n libpcre2-8 zlib cpp-httplib
  xlsxwriter cairo pangocairo libsodium libzip eigen3)

add_library(vk_deps INTERFACE)
target_link_libraries(vk_deps INTERFACE PkgConfig::VK_PKGS nlohmann_json::nlohmann_json Threads::Threads)
