// The settings file config.json: defaults shared by every crawl, export language,
// account-service address. Read on every use, written atomically.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::appconfig {

// The defaults table, in its fixed key order.
const json& DEFAULT();

// Effective settings: DEFAULT overlaid by the file's object (file keys win, extra
// file keys are kept). A missing, unreadable or invalid file, or one that does not
// hold an object, gives a copy of DEFAULT.
json get();

// Merges the keys of `changes` that DEFAULT knows into get(), writes the result
// atomically and returns it. Throws std::invalid_argument when `changes` is not an
// object and std::runtime_error when the file cannot be written (old file kept).
json save(const json& changes);

// Crawl pace and worker count from the settings, for crawls started without
// their own: the default when empty, zero or not a number, otherwise clamped to
// what a crawl accepts (a file written by an older version or by hand may
// hold anything).
inline constexpr double MIN_RATE = 0.1;
inline constexpr double MAX_RATE = 100.0;
inline constexpr int MAX_WORKERS = 16;
double crawl_rate();
int crawl_workers();

// Base URL of the account service: the `bo_url` setting, or the built-in base
// when it is empty (or not a text), without trailing "/".
std::string bo_base();

// app base / "config.json".
std::filesystem::path _file();

// Public IP echo services, in the order they are asked. Read from the file's
// "ip_services" list when present (edited by hand, like max_concurrent).
std::vector<std::string> ip_services();

}  // namespace vellumkit::appconfig
