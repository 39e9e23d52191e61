/*
 * Drives the writing of the whole workbook, one sheet after another, into a ".part" file. The
 * Pages sheet streams from the source, while the issue sheets read their rows through IssueMap;
 * the remaining sheets come from helpers that take the JSON in WorkbookData. In the sheets filled
 * here, row 0 is left to the headers, data starts at row 1, and finish() receives the last row
 * used.
 */
#include "vellumkit/exporter/workbook.h"

#include <algorithm>

#include "vellumkit/exporter/book.h"
#include "vellumkit/exporter/workbook_sheets.h"
#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"

namespace vellumkit::exporter {

namespace {

constexpr HeaderStyle PAGES_STYLE{0x1A1D27, 0xFFFFFF};
constexpr HeaderStyle ISSUE_STYLE{0xE8A33D, 0x1A1D27};
// Leaves 7 of the 31 characters for the count: " (1234)" just fits after a full base.
constexpr std::size_t SHEET_BASE_CHARS = 24;
// Excel accepts no sheet name longer than 31 characters.
constexpr std::size_t SHEET_MAX_CHARS = 31;

void pages_sheet(Book& book, const storage::ReReadableSource& pages, const WorkbookData& data) {
  // The custom keys are needed first, because the column list and headers must be complete before
  // the sheet is added.
  const auto keys = _custom_keys(pages);
  const Columns cols = _cols(keys, data.lang);
  std::vector<std::string> headers;
  std::vector<double> widths;
  for (const Column& c : cols) {
    headers.push_back(c.header);
    const auto len = static_cast<double>(support::code_point_count(c.header)) + 2;
    // "url" would give 3 + 2 = 5 and gets 12; a header of 60 characters gets 50.
    widths.push_back(std::clamp(len, 12.0, 50.0));
  }
  Sheet sheet = book.add_sheet(shell::t("Pages", data.lang), headers, PAGES_STYLE);
  std::uint32_t row = 0;
  auto stream = pages();
  storage::for_each_page(*stream, [&](const json& page) {
    const json cells = _flatten_with_issues(page, keys, data.issues_by_page, data.lang);
    ++row;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      const auto it = cells.find(cols[c].id);
      // A column the page has no value for is left unwritten; the others keep their positions.
      if (it != cells.end()) sheet.cell(row, static_cast<std::uint16_t>(c), *it);
    }
  });
  sheet.widths(widths);
  sheet.finish(row);
}

std::string base_sheet_name(std::string_view label) {
  std::string name(label);
  for (char& c : name) {
    // Excel refuses these characters in sheet names; a space in their place keeps words apart, so
    // "a/b" becomes "a b".
    if (std::string_view("\\/?*[]:").find(c) != std::string_view::npos) c = ' ';
  }
  std::string_view trimmed = support::trim_space(name);
  // A sheet name may not begin with an apostrophe.
  while (!trimmed.empty() && trimmed.front() == '\'') {
    // Trimmed again at each step, as a space may hide another apostrophe: "' 'x" ends as "x".
    trimmed = support::trim_space(trimmed.substr(1));
  }
  std::string base(support::prefix_code_points(trimmed, SHEET_BASE_CHARS));
  return base.empty() ? "Probleme" : base;
}

// Counts code points rather than bytes, so an accented letter is never split.
std::string cut(std::string_view text, std::size_t chars) {
  return std::string(support::prefix_code_points(text, chars));
}

void issue_sheets(Book& book, const IssueMap& issues, const std::string& lang) {
  // Holds group indexes, not rows. order, labels and names stay parallel, so names[i] belongs to
  // group order[i].
  std::vector<std::size_t> order;
  for (std::size_t g = 0; g < issues.group_count(); ++g) {
    if (issues.row_count(g) > 0) order.push_back(g);
  }
  // Stable, so labels with equal counts keep the map's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return issues.row_count(a) > issues.row_count(b);
  });
  std::vector<std::pair<std::string, std::size_t>> labels;
  for (const auto g : order) {
    labels.emplace_back(std::string(shell::t(issues.label(g), lang)), issues.row_count(g));
  }
  // All names are made in one call because each must differ from those before it.
  const auto names = issue_sheet_names(labels);
  const std::vector<std::string> headers = {std::string(shell::t("url", lang)),
                                            std::string(shell::t("statut", lang)),
                                            std::string(shell::t("title", lang))};
  for (std::size_t i = 0; i < order.size(); ++i) {
    Sheet sheet = book.add_sheet(names[i], headers, ISSUE_STYLE);
    std::uint32_t row = 0;
    issues.for_each_row(order[i], [&](const IssueMap::Row& r) {
      ++row;
      sheet.text(row, 0, r.url);
      // get<double>() needs a number, so a null or text status goes through the general cell call.
      if (r.status.is_number()) {
        sheet.number(row, 1, r.status.get<double>());
      } else {
        sheet.cell(row, 1, r.status);
      }
      sheet.text(row, 2, r.title);
    });
    sheet.widths({70, 10, 50});
    sheet.finish(row);
  }
}

}  // namespace

// Each name is base plus count, cut to the limit, then numbered on a clash: two "Title" labels
// with 3 rows give "Title (3)" and "Title (3) #2".
std::vector<std::string> issue_sheet_names(
    const std::vector<std::pair<std::string, std::size_t>>& labels) {
  std::vector<std::string> names, taken;
  for (const auto& [label, count] : labels) {
    const std::string name =
        cut(base_sheet_name(label) + " (" + std::to_string(count) + ")", SHEET_MAX_CHARS);
    std::string candidate = name;
    // Compared in lower case, since Excel treats names differing only in case as the same.
    for (int n = 2;
         std::find(taken.begin(), taken.end(), support::lower_unicode(candidate)) != taken.end();
         ++n) {
      std::string suffix = " #";
      suffix += std::to_string(n);
      // The name is shortened, not the suffix: " #2" leaves 28 characters and " #10" leaves 27.
      // The suffix is ASCII, so its size is its character count.
      candidate = cut(name, SHEET_MAX_CHARS - suffix.size()) + suffix;
    }
    taken.push_back(support::lower_unicode(candidate));
    names.push_back(candidate);
  }
  return names;
}

void write_xlsx_stream(const storage::ReReadableSource& pages, const std::filesystem::path& path,
                       const WorkbookData& data) {
  PartFile part(path);
  {
    // The inner block ends the book's life before the finished file is moved; an exception skips
    // commit() and the part file is removed.
    Book book(part.path());
    pages_sheet(book, pages, data);
    if (data.issues) issue_sheets(book, *data.issues, data.lang);
    link_sheet(book, data.broken, data.lang);
    cluster_sheets(book, data.cocoons, data.lang);
    keyword_sheet(book, data.keywords, data.lang);
    book.close();
  }
  part.commit();
}

}  // namespace vellumkit::exporter
