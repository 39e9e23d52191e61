#include "vellumkit/shell/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace vellumkit::shell {

namespace {

std::mutex g_override_mutex;
std::optional<fs::path> g_override;
std::optional<fs::path> g_static_override;

fs::path executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// <prefix>/share/seo-quandrelix when the executable lives in <prefix>/bin of an installed tree.
std::optional<fs::path> installed_resources() {
  static const std::optional<fs::path> found = []() -> std::optional<fs::path> {
    const fs::path exe = executable_path();
    if (exe.empty()) return std::nullopt;
    const fs::path prefix = exe.parent_path().parent_path();
    const fs::path res = prefix / VK_INSTALL_DATADIR;
    std::error_code ec;
    if (exe.parent_path() == prefix / VK_INSTALL_BINDIR &&
        fs::is_directory(res / "vellumkit" / "dashboard" / "static", ec)) {
      return res;
    }
    return std::nullopt;
  }();
  return found;
}

// The folder holding `vellumkit/dashboard/static` in either layout: the built
// dashboard lives in the build tree until it is installed.
fs::path code_root() {
  if (auto res = installed_resources()) return *res;
  return fs::path(VK_BUILD_RESOURCES);
}

fs::path user_data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share";
  }
  return fs::current_path();
}

fs::path ensure_dir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  return p;
}

bool is_blank_or_forbidden(unsigned char c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x1c || c == 0x1d || c == 0x1e ||
             c == 0x1f;
  }
}

}  // namespace

bool is_installed_build() {
  return installed_resources().has_value();
}

void set_app_base_override(const fs::path& base) {
  std::lock_guard lock(g_override_mutex);
  g_override = base;
}

void clear_app_base_override() {
  std::lock_guard lock(g_override_mutex);
  g_override.reset();
}

fs::path app_base() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return ensure_dir(*g_override);
  }
  if (is_installed_build()) return ensure_dir(user_data_home() / "SEO Quandrelix");
  return fs::path(VK_SOURCE_DIR);
}

fs::path data_dir() {
  return ensure_dir(app_base() / "data");
}
fs::path exports_dir() {
  return ensure_dir(app_base() / "exports");
}

std::string clean_file_name(const std::string& name, std::size_t max_chars) {
  std::string out;
  bool in_run = false;
  for (unsigned char c : name) {
    if (is_blank_or_forbidden(c)) {
      if (!in_run) out.push_back('-');
      in_run = true;
    } else {
      out.push_back(static_cast<char>(c));
      in_run = false;
    }
  }
  auto strip = [](char c) { return c == '-' || c == '_' || c == '.'; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  out = out.substr(b, e - b);
  // Cut to max_chars characters, never inside a UTF-8 sequence.
  std::size_t chars = 0, i = 0;
  while (i < out.size() && chars < max_chars) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 1;
    i += len;
    ++chars;
  }
  return out.substr(0, std::min(i, out.size()));
}

std::string export_folder_name(const std::string& name) {
  std::string out = clean_file_name(name, 60);
  return out.empty() ? "site" : out;
}

fs::path project_exports_dir(const std::string& name) {
  return ensure_dir(exports_dir() / export_folder_name(name));
}

void set_static_dir_override(const fs::path& dir) {
  std::lock_guard lock(g_override_mutex);
  g_static_override = dir;
}

void clear_static_dir_override() {
  std::lock_guard lock(g_override_mutex);
  g_static_override.reset();
}

fs::path static_dir() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_static_override) return *g_static_override;
  }
  return code_root() / "vellumkit" / "dashboard" / "static";
}

fs::path assets_dir() {
  if (auto res = installed_resources()) return *res / "assets";
  return fs::path(VK_SOURCE_DIR) / "assets";
}

fs::path icon_path() {
  return assets_dir() / "icon.ico";
}

fs::path bundled_browser() {
  if (!is_installed_build()) return {};
  const fs::path prefix = executable_path().parent_path().parent_path();
  return prefix / "lib" / "seo-quandrelix" / "chromium" / "chromium";
}

}  // namespace vellumkit::shell
