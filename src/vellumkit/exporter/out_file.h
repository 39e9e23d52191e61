// Files the exporters write: a buffered output file whose every failure is
// thrown with its French message, a scratch folder removed on destruction, and
// the ".part" sibling that replaces its target in one step only once complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vellumkit::exporter {

namespace fs = std::filesystem;

class OutFile {
 public:
  // Creates or truncates `path`; throws std::runtime_error when it cannot.
  explicit OutFile(const fs::path& path);
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void write(std::string_view bytes);
  // Flushes and closes; throws when the data could not be written.
  void close();

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
};

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes (failures to remove ignored).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `target` + ".part": written first, then moved over the target by commit().
// Removed on destruction when still there, so a failure leaves the target as it was.
class PartFile {
 public:
  explicit PartFile(fs::path target);
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  const fs::path& path() const { return part_; }
  void commit();

 private:
  fs::path target_, part_;
};

[[noreturn]] void throw_io(const std::string& what, const fs::path& path, int err);

}  // namespace vellumkit::exporter
