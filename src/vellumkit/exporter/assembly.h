// Export assembly for one run: which data a format needs, the export context
// (pages, issue map and its inversion, link rows, cluster shape, keywords),
// the writing of one export file and the generated file names.
//
// A context of a named run reads only that run's database (or legacy file):
// nothing of the server's shared state reaches it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/exporter/issue_map.h"
#include "vellumkit/seo/issue_context.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

// Computations that only enrich an export, supplied by the subsystems that own
// them. An empty one, or one that throws, gives its empty form.
struct Enrichments {
  // Near-duplicate page keys (URL keys of final URLs).
  std::function<seo::UrlKeySet(const storage::ReReadableSource&)> near_duplicates;
  // Keyword report ({top_words, top_bigrams, top_trigrams, ...}) without keywords.
  std::function<json(const storage::ReReadableSource&)> keyword_report;
  // Site synthesis over the pages, the meta record and the sitemap.
  std::function<json(const storage::ReReadableSource&, const json& meta, const json& sitemap)>
      synthesis;
};

// The enrichments of the application: near duplicates, keyword report and
// synthesis of the text analytics.
Enrichments standard_enrichments();

// What an explicit-run export computes.
struct Needs {
  bool liens = false, cocons = false, issues = false, lexical = false;
};
Needs _BESOINS_EXPORT(std::string_view fmt);
inline constexpr Needs ALL_NEEDS{true, true, true, true};

struct ExportContext {
  storage::ReReadableSource pages;
  IssueMap issues_map;
  IssuesByPage bypage;
  json links_broken;  // link rows, or null
  json cocoons;       // cluster export shape, or null
  json keywords;      // keyword report or data, or null
};

// A run read for export: pages re-readable, meta and sitemap read once.
struct RunData {
  storage::ReReadableSource pages;
  json meta = json::object();
  json sitemap = json::array();
};
// The named run (database first, else legacy file); nothing when neither exists.
std::optional<RunData> read_named_run(std::string_view project, std::string_view run_id);

// The issue map of explicit pages; empty when there are none or on failure.
IssueMap _compute_issues_for(const storage::ReReadableSource& pages, const json& sitemap_list,
                             const seo::LinkStatuses& extra_status, const Enrichments& enrich);

// The export context of a named run. Throws std::runtime_error
// "run introuvable : {project}/{run_id}" when the run does not exist.
ExportContext named_export_context(std::string_view project, std::string_view run_id,
                                   const Needs& needs, const Enrichments& enrich);

// The cluster export shape of a stored cocoons result, or null.
json _cocoons_export_shape(const json& cocoons);

// Writes the export of `fmt` from a context ("xlsx", "jsonl", "sitemap", else CSV).
void write_export(std::string_view fmt, const std::filesystem::path& target,
                  const ExportContext& ctx, const std::string& lang);

// Extension and default stem of a format.
std::string export_extension(std::string_view fmt);
// The file stem made of a user's name: separators and blanks become "-", ends
// cleaned, cut to 80 characters; "export" when nothing is left. Never holds a
// path separator, so the file stays in its folder.
std::string export_stem(std::string_view fmt, const std::optional<std::string>& name);
// stem + "_" + local YYYYmmdd_HHMMSS + "." + extension.
std::string export_file_name(std::string_view fmt, const std::optional<std::string>& name,
                             std::chrono::system_clock::time_point now);

}  // namespace vellumkit::exporter
