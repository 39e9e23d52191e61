/*
 * Wraps C file output and temporary paths in objects that clean up when destroyed. A writer makes
 * a PartFile, opens an OutFile on its path, then calls close() and commit() in that order.
 * Failures in these calls throw through throw_io, while destructors stay silent.
 */
#include "vellumkit/exporter/out_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "vellumkit/support/fs.h"

namespace vellumkit::exporter {

namespace {
constexpr std::size_t BUFFER = 1 << 20;
}

void throw_io(const std::string& what, const fs::path& path, int err) {
  throw std::runtime_error(what + " " + path.string() + " : " + std::strerror(err));
}

OutFile::OutFile(const fs::path& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw_io("création impossible :", path_, errno);
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(file_, nullptr, _IOFBF, BUFFER);
}

OutFile::~OutFile() {
  // Errors are lost here, so a writer must call close() to learn of them.
  if (file_) std::fclose(file_);
}

void OutFile::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    // A write after close() may leave errno at 0, in which case EIO is reported.
    throw_io("écriture impossible :", path_, errno ? errno : EIO);
  }
}

void OutFile::close() {
  if (!file_) return;
  std::FILE* f = file_;
  // Cleared before anything can throw, so the destructor does not close the stream a second time.
  file_ = nullptr;
  const bool flushed = std::fflush(f) == 0;
  // Saved because fclose may overwrite the errno of a failed flush.
  const int err = errno;
  if (std::fclose(f) != 0 || !flushed)
    throw_io("écriture impossible :", path_, flushed ? errno : err);
}

ScratchDir::ScratchDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  const fs::path root = ec ? fs::path("/tmp") : base;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = root / ("vk-export-" + support::random_token(10));
    // mkdir both tests and creates in one step, so a name already taken gives EEXIST and another
    // token is tried. Mode 0700 keeps the folder to its owner.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) throw_io("création impossible :", candidate, errno);
  }
  throw_io("création impossible :", root, EEXIST);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

PartFile::PartFile(fs::path target) : target_(std::move(target)) {
  part_ = target_;
  // Appends to the whole name, so "run.xlsx" gives "run.xlsx.part" in the same folder, where a
  // rename needs no copy.
  part_ += ".part";
}

PartFile::~PartFile() {
  std::error_code ec;
  // After a commit the file has gone from this name and the removal does nothing.
  fs::remove(part_, ec);
}

void PartFile::commit() {
  std::error_code ec;
  fs::rename(part_, target_, ec);
  if (ec) throw_io("remplacement impossible :", target_, ec.value());
}

}  // namespace vellumkit::exporter
