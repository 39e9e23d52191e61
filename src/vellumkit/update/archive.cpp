/*
 * Judges the entry names of a zip archive and unpacks it through libzip. Unpacking makes two
 * passes: the first checks and copies the names, the second writes files and folders, so a refused
 * name stops the work before anything is written. Failures are thrown, and files already written
 * stay for the caller to remove.
 */
#include "vellumkit/update/archive.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumkit::update {

namespace {

namespace fs = std::filesystem;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

// Serves when zip_open fails and there is only a code, no archive to ask. The text is copied
// before zip_error_fini releases the error that owns it.
std::string zip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_message(zip_t* z) {
  return zip_error_strerror(zip_get_error(z));
}

void extract_entry(zip_t* z, zip_uint64_t index, const fs::path& target) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z, index, 0), zip_fclose);
  if (!in) throw std::runtime_error(archive_message(z));
  std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(target.c_str(), "wb"),
                                                         std::fclose);
  if (!out) throw std::runtime_error("écriture impossible : " + target.filename().string());
  std::vector<char> block(65536);
  zip_int64_t n = 0;
  // zip_fread gives 0 at the end of the entry and a negative count on error, so the loop stops on
  // both and the sign is tested afterwards.
  while ((n = zip_fread(in.get(), block.data(), block.size())) > 0) {
    if (std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out.get()) !=
        static_cast<std::size_t>(n)) {
      throw std::runtime_error("écriture impossible : " + target.filename().string());
    }
  }
  if (n < 0) throw std::runtime_error(zip_error_strerror(zip_file_get_error(in.get())));
  // Closing flushes the last buffered bytes, so a full disk may show only here. release() comes
  // first so that the deleter does not close the file a second time.
  if (std::fclose(out.release()) != 0) {
    throw std::runtime_error("écriture impossible : " + target.filename().string());
  }
}

// A program packed on a Unix system stays runnable; nothing else of the
// stored mode is applied.
void keep_exec_bits(zip_t* z, zip_uint64_t index, const fs::path& target) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // The Unix mode sits in the upper 16 bits: 0755 & 0111 is non-zero and goes on, 0644 & 0111 is 0
  // and returns.
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0 ||
      opsys != ZIP_OPSYS_UNIX || ((attributes >> 16) & 0111) == 0) {
    return;
  }
  std::error_code ec;
  fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
}

}  // namespace

bool entree_dans_dossier(std::string_view entry) {
  if (entry.find('\0') != std::string_view::npos) return false;
  if (!entry.empty() && (entry.front() == '/' || entry.front() == '\\')) return false;
  if (entry.size() >= 2 && entry[1] == ':') return false;  // "C:..." drive
  int depth = 0;
  std::size_t start = 0;
  while (start <= entry.size()) {
    std::size_t end = entry.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = entry.size();
    const std::string_view part = entry.substr(start, end - start);
    if (part == "..") {
      // Depth may fall back to 0 but not below: "a/../b" runs 1, 0, 1 and passes, "a/../../b" runs
      // 1, 0, -1 and is refused.
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

void deballer_zip(const fs::path& zip, const fs::path& folder) {
  int code = 0;
  Archive z(zip_open(zip.c_str(), ZIP_RDONLY, &code));
  if (!z) throw std::runtime_error(zip_message(code));
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) throw std::runtime_error(archive_message(z.get()));
    if (!entree_dans_dossier(name)) {
      throw std::runtime_error(std::string("entrée d'archive hors zone : ") + name);
    }
    names.emplace_back(name);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = names[static_cast<std::size_t>(i)];
    // The check counted "\" as a separator, so the path must be built the same way: "a\b.txt"
    // becomes b.txt in folder a.
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    const fs::path target = (folder / name).lexically_normal();
    if (name.empty() || name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    extract_entry(z.get(), static_cast<zip_uint64_t>(i), target);
    keep_exec_bits(z.get(), static_cast<zip_uint64_t>(i), target);
  }
}

}  // namespace vellumkit::update
