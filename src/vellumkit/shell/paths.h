// Where the application keeps what it writes, and where its read-only resources are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vellumkit::shell {

namespace fs = std::filesystem;

// The app base folder: in an installed build the per-user data folder
// ($XDG_DATA_HOME, else ~/.local/share, followed by "SEO Quandrelix"), created
// with its parents; run from the source tree, the root of the source tree.
fs::path app_base();
fs::path data_dir();     // app base / "data", created
fs::path exports_dir();  // app base / "exports", created
// exports / safe form of `name`, created.
fs::path project_exports_dir(const std::string& name);
fs::path static_dir();  // dashboard static files (read-only resources)
fs::path icon_path();   // assets/icon.ico (read-only resources)
// The read-only assets folder: <prefix>/share/seo-quandrelix/assets when
// installed, the source tree's assets folder otherwise.
fs::path assets_dir();
// The headless browser shipped inside an installed build
// (<prefix>/lib/seo-quandrelix/chromium/chromium); empty when not installed.
fs::path bundled_browser();

// The folder-name rule of project export folders (see project_exports_dir).
std::string export_folder_name(const std::string& name);
// A name made safe for one path component: every run of blanks and of
// \ / : * ? " < > | becomes one "-", leading and trailing "-", "_", "." go,
// then it is cut to `max_chars` characters. May be empty.
std::string clean_file_name(const std::string& name, std::size_t max_chars);

// True when the running executable sits in a tree laid out by `cmake --install`.
bool is_installed_build();

// Tests point the app base and the resources somewhere of their own.
void set_app_base_override(const fs::path& base);
void clear_app_base_override();
void set_static_dir_override(const fs::path& dir);
void clear_static_dir_override();

}  // namespace vellumkit::shell
