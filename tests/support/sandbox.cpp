#include "support/sandbox.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/storage.h"

namespace vktest {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vktest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The storage layer keeps its data folder once resolved; forget it whenever the
// app base moves so that each sandbox gets its own runs.
AppBaseSandbox::AppBaseSandbox() {
  vellumkit::shell::set_app_base_override(dir_.path());
  vellumkit::storage::reset_data_root();
}
AppBaseSandbox::~AppBaseSandbox() {
  vellumkit::shell::clear_app_base_override();
  vellumkit::storage::reset_data_root();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void write_script(const fs::path& path, const std::string& text) {
  write_text(path, text);
  fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vktest
