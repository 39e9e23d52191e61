// The page issue catalogue: every issue the program reports on a page, with its
// identifier, French label (the key by which exports, workbook sheets and the
// synthesis join on it), severity and rule; English labels are translations. Everything else (the
// dashboard's catalogue, the order of a page's labels, the export issue map) is
// derived from this one table.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "vellumkit/seo/issue_context.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

// `info` issues are findings, not faults.
enum class Severity { high, med, low, info };
std::string_view severity_name(Severity sev);

struct PageView;

struct Issue {
  std::string_view id;
  std::string_view label;  // French; its English form comes from the translation table
  Severity sev;
  bool (*applies)(const PageView& page, const IssueContext& ctx);
};

inline constexpr std::size_t ISSUE_COUNT = 59;
extern const std::array<Issue, ISSUE_COUNT> CATALOGUE;

const Issue* issue_by_id(std::string_view id);
const Issue* issue_by_label(std::string_view label);

// The English label (the translation table's), or the French one when it has none.
std::string_view label_en(const Issue& issue);

// [{id, label, label_en, sev}] in catalogue order.
json catalogue_json();

}  // namespace vellumkit::seo
