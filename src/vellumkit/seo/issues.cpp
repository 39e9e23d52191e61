/*
 * Judges pages against the issue catalogue and collects the outcome as a map from issue to pages.
 * A page is turned into a view and tested by each catalogue rule with the run's context; if it has
 * a hit, it becomes one shared row that its groups refer to by index. The context must be complete
 * before the first page is judged, so the pages are read twice. The map can be built as a JSON
 * tree or streamed as text.
 */
#include "vellumkit/seo/issues.h"

#include <unordered_map>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/page_view.h"

namespace vellumkit::seo {

namespace {

// Appends a JSON text value ("…" with escapes; invalid UTF-8 replaced).
void append_json_text(std::string& out, std::string_view text) {
  // The default error handler of dump throws on invalid UTF-8; `replace` lets the export go on
  // with substitute characters.
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr std::size_t kBlockBytes = 1 << 20;

}  // namespace

std::vector<const Issue*> page_issue_entries(const json& page, const IssueContext& ctx) {
  const PageView view(page);
  std::vector<const Issue*> found;
  for (const Issue& issue : CATALOGUE) {
    if (issue.applies(view, ctx)) found.push_back(&issue);
  }
  return found;
}

std::vector<std::string_view> page_issues(const json& page, const IssueContext& ctx) {
  std::vector<std::string_view> labels;
  for (const Issue* issue : page_issue_entries(page, ctx)) labels.push_back(issue->label);
  return labels;
}

const ExportIssues::Group* ExportIssues::find(std::string_view label) const {
  for (const Group& g : groups_) {
    if (g.issue->label == label) return &g;
  }
  return nullptr;
}

void ExportIssues::add(const IssueRow& row, const std::vector<const Issue*>& issues) {
  if (issues.empty()) return;
  const auto index = static_cast<std::uint32_t>(rows_.size());
  rows_.push_back(row);
  for (const Issue* issue : issues) {
    // The position comes from pointer subtraction, so the pointers passed in must point into
    // CATALOGUE itself, not to copies of its entries.
    const auto pos = static_cast<std::size_t>(issue - CATALOGUE.data());
    // -1 means no group yet. Creating it on the first hit is what puts the groups in order of
    // first occurrence.
    if (group_of_[pos] < 0) {
      group_of_[pos] = static_cast<int>(groups_.size());
      groups_.push_back({issue, {}});
    }
    groups_[static_cast<std::size_t>(group_of_[pos])].rows.push_back(index);
  }
}

json ExportIssues::to_json() const {
  json out = json::object();
  for (const Group& g : groups_) {
    json list = json::array();
    for (const std::uint32_t i : g.rows) {
      const IssueRow& r = rows_[i];
      list.push_back({{"url", r.url}, {"status", r.status}, {"title", r.title}});
    }
    out[std::string(g.issue->label)] = std::move(list);
  }
  return out;
}

void ExportIssues::write_json(const std::function<void(std::string_view)>& write) const {
  std::string block = "{";
  for (std::size_t n = 0; n < groups_.size(); ++n) {
    if (n) block += ',';
    append_json_text(block, groups_[n].issue->label);
    block += ":[";
    bool first = true;
    for (const std::uint32_t i : groups_[n].rows) {
      const IssueRow& r = rows_[i];
      block += first ? "{\"url\":" : ",{\"url\":";
      first = false;
      append_json_text(block, r.url);
      block += ",\"status\":" + r.status.dump(-1, ' ', false, json::error_handler_t::replace);
      block += ",\"title\":";
      append_json_text(block, r.title);
      block += '}';
      // The size is checked after a whole row, so a block can exceed the limit by about one row.
      // `first` survives the flush, so the next row still starts with its comma.
      if (block.size() >= kBlockBytes) {
        write(block);
        block.clear();
      }
    }
    block += ']';
  }
  // With no groups the single block written is "{}".
  block += '}';
  write(block);
}

namespace {

// The second pass: every page's issues against the context.
ExportIssues judge_pages(const PageWalk& pages, const IssueContext& ctx) {
  ExportIssues out;
  for_each_page(pages, [&](const json& page) {
    const std::vector<const Issue*> issues = page_issue_entries(page, ctx);
    if (issues.empty()) return;
    // A missing status becomes null; the reference keeps the temporary value alive until the row
    // is added.
    const json& status = page.is_object() && page.contains("status") ? page["status"] : json();
    out.add({crawler::field_text(page, "url"), status, crawler::field_text(page, "title")}, issues);
  });
  return out;
}

}  // namespace

ExportIssues compute_export_issues(const storage::ReReadableSource& pages, const UrlKeySet& sitemap,
                                   const UrlKeySet& neardup, const LinkStatuses& extra_status) {
  // The lambda confines the first source to its own scope, so it is released before the second one
  // is opened.
  const IssueContext ctx = [&] {
    const storage::PageSourcePtr first = pages();
    return build_context(*first, sitemap, neardup, extra_status);
  }();
  const storage::PageSourcePtr second = pages();
  return judge_pages(walk(*second), ctx);
}

ExportIssues compute_export_issues(const json& pages, const UrlKeySet& sitemap,
                                   const UrlKeySet& neardup, const LinkStatuses& extra_status) {
  return judge_pages(walk(pages), build_context(pages, sitemap, neardup, extra_status));
}

LinkStatuses link_statuses_from_meta(const json& meta) {
  // Normalising first lets results stored without an anti-bot class yield that class too.
  const json buckets = buckets_liens(meta);
  LinkStatuses out;
  std::unordered_map<std::string, std::size_t> position;
  for (const char* key : {"broken", "forbidden", "antibot"}) {
    const auto list = buckets.find(key);
    if (list == buckets.end() || !list->is_array()) continue;
    for (const json& entry : *list) {
      const std::string& url = crawler::field_text(entry, "url");
      const auto status = crawler::field_status(entry);
      if (url.empty() || !status) continue;
      const auto [it, added] = position.try_emplace(url, out.size());
      if (added) {
        out.emplace_back(url, *status);
      } else {
        // The URL keeps its first place but takes the later status: 404 under `broken`, then 403
        // under `antibot`, gives one entry with 403.
        out[it->second].second = *status;
      }
    }
  }
  return out;
}

}  // namespace vellumkit::seo
