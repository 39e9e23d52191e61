/*
 * Gives one read interface over two storages, with groups numbered from 0 to group_count() - 1.
 * Each accessor uses the computed map when its pointer is set and the JSON pairs otherwise.
 * for_each_row lends rows to a callback without building a list, and _invert_issues uses it to
 * turn label -> rows into url -> labels.
 */
#include "vellumkit/exporter/issue_map.h"

#include <algorithm>

namespace vellumkit::exporter {

namespace {

// Row::status is a reference, so a row without a status needs a null that outlives the callback.
const json NULL_STATUS = nullptr;

std::string_view text_member(const json& row, std::string_view name) {
  if (!row.is_object()) return {};
  const auto it = row.find(name);
  if (it == row.end() || !it->is_string()) return {};
  // The view points into the row's own string, so it must not outlive that row.
  return it->get_ref<const std::string&>();
}

}  // namespace

IssueMap::IssueMap(seo::ExportIssues computed)
    : computed_(std::make_shared<const seo::ExportIssues>(std::move(computed))) {}

IssueMap::IssueMap(json sent) {
  if (!sent.is_object()) return;
  for (auto& [label, rows] : sent.items()) {
    // A label whose value is not an array stays as a group with no rows, so the other code can
    // iterate without checking.
    sent_.emplace_back(label, rows.is_array() ? std::move(rows) : json::array());
  }
}

std::size_t IssueMap::group_count() const {
  return computed_ ? computed_->groups().size() : sent_.size();
}

std::string_view IssueMap::label(std::size_t group) const {
  if (computed_) return computed_->groups()[group].issue->label;
  return sent_[group].first;
}

std::size_t IssueMap::row_count(std::size_t group) const {
  if (computed_) return computed_->groups()[group].rows.size();
  return sent_[group].second.size();
}

void IssueMap::for_each_row(std::size_t group, const RowFn& fn) const {
  if (computed_) {
    for (const auto index : computed_->groups()[group].rows) {
      const seo::IssueRow& row = computed_->rows()[index];
      fn({row.url, row.status, row.title});
    }
    return;
  }
  for (const json& row : sent_[group].second) {
    // Members are looked up on objects only; another kind of row gets end(), hence a null status
    // and empty texts.
    const auto status = row.is_object() ? row.find("status") : row.end();
    fn({text_member(row, "url"), status == row.end() ? NULL_STATUS : *status,
        text_member(row, "title")});
  }
}

IssuesByPage _invert_issues(const IssueMap& map) {
  IssuesByPage out;
  for (std::size_t g = 0; g < map.group_count(); ++g) {
    const std::string label(map.label(g));
    map.for_each_row(g, [&](const IssueMap::Row& row) {
      if (row.url.empty()) return;
      auto& labels = out[std::string(row.url)];
      // A page listed twice under one label gets that label once.
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    });
  }
  return out;
}

}  // namespace vellumkit::exporter
