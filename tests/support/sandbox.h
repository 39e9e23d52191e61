// A temporary folder that removes itself; AppBaseSandbox also makes it the app base.
#pragma once

#include <filesystem>
#include <string>

namespace vktest {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Points the application's app base at a fresh temporary folder for the test's life.
class AppBaseSandbox {
 public:
  AppBaseSandbox();
  ~AppBaseSandbox();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

void write_text(const fs::path& path, const std::string& text);
// Writes a script its owner may run.
void write_script(const fs::path& path, const std::string& text);
std::string read_text(const fs::path& path);

}  // namespace vktest
