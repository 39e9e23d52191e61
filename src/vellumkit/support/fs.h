// File helpers: whole-file reads and atomic replacement of a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumkit::support {

namespace fs = std::filesystem;

// The whole content of a file, or nothing if it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Writes `content` to a temporary file beside `target` ("{name}.{random}.tmp"),
// then renames it over `target` in one step. Readers see the old file or the new
// one, never a partial file. On failure the temporary file is removed and the
// error is thrown as std::runtime_error; the old file is left untouched.
void write_file_atomic(const fs::path& target, std::string_view content);

// A random lower-case alphanumeric text of `n` characters (file names only).
std::string random_token(std::size_t n);

}  // namespace vellumkit::support
