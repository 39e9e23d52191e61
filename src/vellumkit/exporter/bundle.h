// The export bundle pushed to the account service: the run's pages as a
// gzip-compressed, Base64-encoded JSON Lines dataset, its issue labels per
// page, its meta record and sitemap, and the site synthesis.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "vellumkit/exporter/assembly.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

inline constexpr const char* BUNDLE_SCHEMA_VERSION = "2";
inline constexpr const char* DATASET_FORMAT = "jsonl-full+gzip+base64";

struct Dataset {
  std::size_t pages = 0;
  json fields = json::array();  // sorted field names of the first page
  std::string gz_base64;
};

// Streams the pages into gzip (level 6, modification time 0) and Base64: one
// JSON line per page, ", " and ": " separators, no line feed after the last.
Dataset encode_dataset(storage::PageSource& pages);

// Sets schema_version, dataset_format, dataset_pages, dataset_fields,
// dataset_gz and issues_by_page on `bundle`.
void attach_dataset(json& bundle, const Dataset& dataset, const IssuesByPage& issues_by_page);

// The bundle of a stored run, without the dashboard, in the member order of a
// headless push, or {ok: false, error} for a missing ("run introuvable pour
// remontée auto") or empty ("run vide") run. Clusters and the link check are
// added by the caller before this when missing (their owners are elsewhere).
json headless_bundle(std::string_view domain, std::string_view run_id, const Enrichments& enrich,
                     std::chrono::system_clock::time_point now);

// ISO 8601 UTC time with microseconds (left out when zero) and "+00:00".
std::string iso_utc(std::chrono::system_clock::time_point when);

}  // namespace vellumkit::exporter
