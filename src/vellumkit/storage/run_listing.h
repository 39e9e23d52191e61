// Descriptions of the runs of one project folder, as the run list shows them.
#pragma once

#include <cstdint>
#include <filesystem>

#include "vellumkit/support/json.h"

namespace vellumkit::storage {

// Descriptions of the ".db" and legacy ".json" runs of `folder`, newest first
// (file name without extension, descending). Runs that cannot be described
// (unreadable file, not a database, bad JSON) are left out.
json describe_runs(const std::filesystem::path& folder);

// File size in KiB rounded to the nearest whole number, halves to even.
std::int64_t size_kb(std::uintmax_t bytes);

}  // namespace vellumkit::storage
