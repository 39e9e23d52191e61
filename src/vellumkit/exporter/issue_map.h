// The export issue map as the exporters read it: issue label -> rows (`url`,
// `status`, `title`), either computed here (seo::ExportIssues, rows held once)
// or sent by the dashboard as JSON ({label: [{url, status, title}]}).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellumkit/exporter/columns.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

class IssueMap {
 public:
  struct Row {
    std::string_view url;
    const json& status;
    std::string_view title;
  };
  using RowFn = std::function<void(const Row&)>;

  IssueMap() = default;
  explicit IssueMap(seo::ExportIssues computed);
  // A map sent as JSON; anything but an object is an empty map.
  explicit IssueMap(json sent);

  bool empty() const { return group_count() == 0; }
  std::size_t group_count() const;
  std::string_view label(std::size_t group) const;
  std::size_t row_count(std::size_t group) const;
  void for_each_row(std::size_t group, const RowFn& fn) const;

 private:
  std::shared_ptr<const seo::ExportIssues> computed_;
  std::vector<std::pair<std::string, json>> sent_;  // label, rows (an array)
};

// Issue labels per page `url`, labels in the map's order.
IssuesByPage _invert_issues(const IssueMap& map);

}  // namespace vellumkit::exporter
