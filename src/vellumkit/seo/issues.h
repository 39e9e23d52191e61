// Page issues of a run: which issues of the catalogue each page has, and the
// export issue map (label -> pages having it) that the exports, the workbook
// and the synthesis read.
//
//   storage::ReReadableSource src = [path] { return storage::stream_database(path); };
//   ExportIssues map = compute_export_issues(src, url_key_set(sitemap), {},
//                                            link_statuses_from_meta(meta));
//   for (const auto& group : map.groups()) ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/seo/issue_catalogue.h"
#include "vellumkit/seo/issue_context.h"
#include "vellumkit/storage/page_source.h"

namespace vellumkit::seo {

// French labels of the page's issues, in catalogue order, each once. The views
// point into the catalogue and stay valid.
std::vector<std::string_view> page_issues(const json& page, const IssueContext& ctx);
// The same as catalogue entries.
std::vector<const Issue*> page_issue_entries(const json& page, const IssueContext& ctx);

// One issue occurrence: the page's url ("" if missing), status (may be null) and
// title ("" if missing).
struct IssueRow {
  std::string url;
  json status;
  std::string title;
};

// The export issue map. Each page that has an issue is kept once as a row; each
// group lists the rows of one issue in page order. Groups come in the order in
// which their label first occurred while the pages were walked.
class ExportIssues {
 public:
  struct Group {
    const Issue* issue;
    std::vector<std::uint32_t> rows;  // indices into rows()
  };

  const std::vector<Group>& groups() const { return groups_; }
  const std::vector<IssueRow>& rows() const { return rows_; }
  const Group* find(std::string_view label) const;
  bool empty() const { return groups_.empty(); }

  // {label: [{url, status, title}, ...]}.
  json to_json() const;
  // The same as one-line JSON text, written block by block without building
  // the JSON tree (large runs give hundreds of thousands of rows).
  void write_json(const std::function<void(std::string_view)>& write) const;

  void add(const IssueRow& row, const std::vector<const Issue*>& issues);

 private:
  std::vector<IssueRow> rows_;
  std::vector<Group> groups_;
  std::vector<int> group_of_ = std::vector<int>(ISSUE_COUNT, -1);  // catalogue index -> group
};

// Two passes over a re-readable source: the issue context, then every page's
// issues. Only the context and the rows are held, never the pages. Failures
// (an unreadable run) reach the caller.
ExportIssues compute_export_issues(const storage::ReReadableSource& pages,
                                   const UrlKeySet& sitemap = {}, const UrlKeySet& neardup = {},
                                   const LinkStatuses& extra_status = {});
// The same over a list of page records.
ExportIssues compute_export_issues(const json& pages, const UrlKeySet& sitemap = {},
                                   const UrlKeySet& neardup = {},
                                   const LinkStatuses& extra_status = {});

// Statuses of the link check stored in the meta record (normalised classes
// `broken`, then `forbidden`, then `antibot`): every entry with a URL and an
// integer status; a later entry for the same URL wins.
LinkStatuses link_statuses_from_meta(const json& meta);

}  // namespace vellumkit::seo
