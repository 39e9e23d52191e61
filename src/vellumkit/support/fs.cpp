/*
 * Reads whole files and replaces files atomically. A replacement is written in full to a randomly
 * named file in the target's own folder, flushed to disk, closed and only then renamed, since a
 * rename is atomic only within one file system.
 */
#include "vellumkit/support/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vellumkit::support {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets the fail bit on out, not on in, so it is returned as an empty string and
  // not as a failure.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::string random_token(std::size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // The size includes the closing NUL: 37 - 2 = 35 is the index of the last character, '9'.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out(n, 'a');
  for (auto& c : out) c = kAlphabet[pick(gen)];
  return out;
}

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::runtime_error(what + " " + path.string() + " : " + std::strerror(err));
}

void write_all(int fd, std::string_view content, const fs::path& path) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // write may accept only part of the data, so the loop continues from where it stopped; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("écriture impossible :", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view content) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = dir / (target.filename().string() + "." + random_token(8) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a name collision is worth another try with a new token; other errors end the loop at
    // once.
    if (fd < 0 && errno != EEXIST) fail("création impossible :", tmp, errno);
  }
  if (fd < 0) fail("création impossible :", tmp, EEXIST);
  try {
    write_all(fd, content, tmp);
    // Without the flush before the rename, a crash could leave the target name pointing at
    // incomplete content.
    if (::fsync(fd) != 0) fail("écriture impossible :", tmp, errno);
    if (::close(fd) != 0) {
      // The descriptor must not be closed a second time by the handler below.
      fd = -1;
      fail("écriture impossible :", tmp, errno);
    }
    fd = -1;
    if (::rename(tmp.c_str(), target.c_str()) != 0)
      fail("remplacement impossible :", target, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
}

}  // namespace vellumkit::support
