// The table look shared by the reports: a 0.5-point BORDER rule under every
// row, 2 points of left padding, 4 above and below, bold 8-point MUTED column
// heads repeated on every page, small body text, a coloured "●" for a
// status or a severity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/report/frame.h"

namespace vellumkit::report {

struct Col {
  double width = 0;  // 0 shares the rest
  layout::Align align = layout::Align::Left;
};

struct TableLook {
  double pad_top = 4, pad_bottom = 4;
  layout::VAlign valign = layout::VAlign::Top;
};

// `heads` are French texts (translated here); no head row when empty.
FlowablePtr report_table(const std::vector<Col>& cols, const std::vector<std::string>& heads,
                         const std::vector<std::vector<std::string>>& rows, std::string_view lang,
                         const TableLook& look = {});

// A coloured "●" (markup).
std::string dot(std::string_view color, double size = 0);
// `markup` in a colour / at a size (markup).
std::string font(std::string_view markup, std::string_view color, double size = 0);
std::string bold(std::string_view markup);

// Body text of report tables.
ParaStyle cell_style();
// A small MUTED or faint line (8 points unless given).
FlowablePtr note(std::string markup, std::string_view color = MUTED, double size = 8);

}  // namespace vellumkit::report
