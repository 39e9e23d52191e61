// Flat exports of a run's pages: the CSV table, the JSON Lines file of page
// texts and the sitemap. Each writer walks a re-readable source and writes as
// it goes; only the sitemap holds its (at most the run's qualifying) locations.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vellumkit/exporter/columns.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

// A re-readable source replaying a list held in memory.
storage::ReReadableSource list_source(std::shared_ptr<const json> pages);

// The CSV file (UTF-8 with BOM, CRLF, minimal quoting): pages are walked once
// into a scratch JSON Lines file of flattened cells, then the CSV is written to
// `path` + ".part" and moved over `path`. On failure the target is untouched,
// no ".part" or scratch file remains, and the error is thrown.
void write_csv_stream(const storage::ReReadableSource& pages, const std::filesystem::path& path,
                      const IssuesByPage* issues_by_page = nullptr, std::string_view lang = "fr");

// One JSON record per page: url, status, title, meta_description, h1,
// word_count, faq, text; every line ended by a line feed.
void write_jsonl_stream(const storage::ReReadableSource& pages, const std::filesystem::path& path);

// Most locations written to one sitemap file.
inline constexpr std::size_t SITEMAP_MAX_URLS = 50000;

// The sitemap XML of the indexable, self-canonical HTML pages (one walk).
std::string to_sitemap_xml(storage::PageSource& pages);

// Text of a CSV field: quoted only when it holds a comma, a quote or a line break.
std::string csv_field(const json& cell);

}  // namespace vellumkit::exporter
