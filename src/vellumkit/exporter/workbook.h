// The workbook (XLSX) of a run: the Pages sheet (the CSV's columns), one sheet
// per issue label (most rows first), the broken/refused link sheet, the cluster
// sheets and the keyword sheet. libxlsxwriter writes it in constant-memory mode
// (each sheet's rows go to a scratch file as they are written) straight to a
// ".part" sibling of the target, moved over the target once complete.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/exporter/issue_map.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

struct WorkbookData {
  json broken;  // link rows (seo::link_rows), or null
  const IssueMap* issues = nullptr;
  const IssuesByPage* issues_by_page = nullptr;
  json cocoons;   // cluster export shape, or null
  json keywords;  // {top_words, top_bigrams, top_trigrams}, or null
  std::string lang = "fr";
};

// Throws on any failure of reading the pages or writing the file; the target
// is then left as it was.
void write_xlsx_stream(const storage::ReReadableSource& pages, const std::filesystem::path& path,
                       const WorkbookData& data);

// Names of the issue sheets for these labels (translated) and row counts, in
// order, as the workbook gives them (exposed for tests).
std::vector<std::string> issue_sheet_names(
    const std::vector<std::pair<std::string, std::size_t>>& labels);

}  // namespace vellumkit::exporter
