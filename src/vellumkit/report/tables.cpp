/*
 * Builds the markup strings and flowables that report tables are made of. dot goes through font,
 * and the strings that font, dot and bold return can serve as cells of report_table, which makes a
 * paragraph of each cell and hands rows, widths and style to one layout::Table. Nothing is kept
 * between calls.
 */
#include "vellumkit/report/tables.h"

#include <cstdio>

namespace vellumkit::report {

namespace {

std::string size_text(double size) {
  char buf[16];
  // %g drops trailing zeros, so 8.5 gives "8.5" and 11.0 gives "11"; its six significant digits
  // fit the buffer even with a sign and exponent.
  std::snprintf(buf, sizeof buf, "%g", size);
  return buf;
}

}  // namespace

ParaStyle cell_style() {
  return _style(8.5, 11);
}

std::string font(std::string_view markup, std::string_view color, double size) {
  std::string out = "<font color=\"";
  out.append(color).append("\"");
  // Zero or less means no size attribute at all.
  if (size > 0) out.append(" size=\"").append(size_text(size)).append("\"");
  out.append(">").append(markup).append("</font>");
  return out;
}

std::string dot(std::string_view color, double size) {
  return font("●", color, size);
}

std::string bold(std::string_view markup) {
  std::string out = "<b>";
  out.append(markup).append("</b>");
  return out;
}

FlowablePtr note(std::string markup, std::string_view color, double size) {
  return layout::para(std::move(markup), _style(size, size + 3, color));
}

FlowablePtr report_table(const std::vector<Col>& cols, const std::vector<std::string>& heads,
                         const std::vector<std::vector<std::string>>& rows, std::string_view lang,
                         const TableLook& look) {
  std::vector<std::shared_ptr<const layout::Row>> out;
  auto make_row = [&](const std::vector<std::string>& cells, const ParaStyle& base) {
    auto row = std::make_shared<layout::Row>();
    for (std::size_t c = 0; c < cols.size(); ++c) {
      ParaStyle s = base;
      s.align = cols[c].align;
      // cols fixes the row length: with three columns, a two-cell row gets an empty third
      // paragraph and a fourth cell is dropped. Cells reach para as given, so they may hold
      // markup, while heads pass through _e first.
      row->push_back({layout::para(c < cells.size() ? cells[c] : std::string(), s)});
    }
    return row;
  };
  if (!heads.empty()) {
    std::vector<std::string> translated;
    for (const auto& h : heads) translated.push_back(_e(tr(h, lang)));
    ParaStyle head = _style(8, 10, MUTED);
    head.weight = layout::Weight::Bold;
    out.push_back(make_row(translated, head));
  }
  for (const auto& r : rows) out.push_back(make_row(r, cell_style()));
  layout::TableStyle style;
  style.pad_left = 2;
  style.pad_right = 4;
  style.pad_top = look.pad_top;
  style.pad_bottom = look.pad_bottom;
  style.valign = look.valign;
  style.row_rule = 0.5;
  style.repeat_rows = heads.empty() ? 0 : 1;
  std::vector<double> widths;
  for (const Col& c : cols) widths.push_back(c.width);
  return std::make_shared<layout::Table>(widths, std::move(out), style);
}

}  // namespace vellumkit::report
