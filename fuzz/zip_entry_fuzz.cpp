// libFuzzer target: zip entry validation of update packages. The input is
// read as an archive (every entry name checked) and as one entry name, whose
// verdict must agree with where the name lands once joined to the folder. A
// name that climbs out and back in ("../folder/x") is refused on purpose.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vellumkit/update/archive.h"

namespace {

// Where the name lands under /folder, "\" read as a separator.
bool lands_inside(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  const std::filesystem::path folder("/folder");
  const std::string joined = (folder / name).lexically_normal().generic_string();
  return joined == "/folder" || joined == "/folder/" || joined.starts_with("/folder/");
}

bool has_parent_step(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

void check_archive(const uint8_t* data, size_t size) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(data, size, 0, &error);
  if (!src) return;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!z) {
    zip_source_free(src);
    zip_error_fini(&error);
    return;
  }
  const zip_int64_t n = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < n && i < 4096; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name) (void)vellumkit::update::entree_dans_dossier(name);
  }
  zip_discard(z);
  zip_error_fini(&error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_archive(data, size);
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (name.find('\0') != std::string_view::npos) return 0;
  const bool inside = vellumkit::update::entree_dans_dossier(name);
  // An accepted name always lands inside. A refused one climbs at some point
  // (even if it comes back in), or starts like an absolute or drive path.
  if (inside && !lands_inside(std::string(name))) __builtin_trap();
  const bool rooted =
      name.starts_with('/') || name.starts_with('\\') || (name.size() >= 2 && name[1] == ':');
  if (!inside && !rooted && !has_parent_step(name)) __builtin_trap();
  return 0;
}
