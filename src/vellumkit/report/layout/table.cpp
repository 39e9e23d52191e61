/*
 * Lays out rows of stacked flowables in columns, paints them with background and rules, and breaks
 * a table in two when it does not fit. wrap resolves column widths and row heights into shared
 * state that draw, split and min_height read, so draw relies on an earlier wrap. Splitting makes
 * two new tables that share the row objects, with the leading repeat rows present in both.
 */
#include <algorithm>

#include "vellumkit/report/layout/flowable.h"

namespace vellumkit::report::layout {

Table::Table(std::vector<double> widths, std::vector<std::shared_ptr<const Row>> rows,
             TableStyle style)
    : widths_(std::move(widths)), rows_(std::move(rows)), style_(style) {}

// Positive widths are fixed and the others divide what is left equally: for w = 500 and widths
// 100, 0, 0 the columns are 100, 200, 200. The same w returns the sum of the stored heights.
double Table::wrap(double w) {
  if (w == width_) {
    double total = 0;
    for (double h : heights_) total += h;
    return total;
  }
  width_ = w;
  double fixed = 0;
  int shares = 0;
  for (double cw : widths_) {
    if (cw > 0) {
      fixed += cw;
    } else {
      ++shares;
    }
  }
  // Stays at zero when the fixed columns already exceed w; the test on shares avoids dividing by
  // zero.
  const double rest = shares ? std::max(0.0, w - fixed) / shares : 0;
  cols_.clear();
  for (double cw : widths_) cols_.push_back(cw > 0 ? cw : rest);
  heights_.clear();
  double total = 0;
  for (const auto& row : rows_) {
    double h = 0;
    // Cells beyond the last column are ignored, and a short row leaves its remaining columns
    // empty.
    for (std::size_t c = 0; c < row->size() && c < cols_.size(); ++c) {
      const double inner = std::max(1.0, cols_[c] - style_.pad_left - style_.pad_right);
      double cell_h = 0;
      for (const FlowablePtr& f : (*row)[c]) cell_h += f->wrap(inner);
      // The tallest cell sets the row height.
      h = std::max(h, cell_h);
    }
    h += style_.pad_top + style_.pad_bottom;
    heights_.push_back(h);
    total += h;
  }
  return total;
}

void Table::draw(cairo_t* cr, double x, double top) {
  double total = 0;
  for (double h : heights_) total += h;
  double table_w = 0;
  for (double cw : cols_) table_w += cw;
  // The background goes first, or it would cover the content and rules.
  if (style_.background) {
    const Color& b = *style_.background;
    cairo_set_source_rgb(cr, b.r, b.g, b.b);
    round_rect_path(cr, x, top, table_w, total, style_.radius);
    cairo_fill(cr);
  }
  double y = top;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = *rows_[r];
    const double row_h = heights_[r];
    double cx = x;
    for (std::size_t c = 0; c < cols_.size(); ++c) {
      if (c < row.size()) {
        const double inner = std::max(1.0, cols_[c] - style_.pad_left - style_.pad_right);
        double content_h = 0;
        // Cells may be shared with another table from split and wrapped there since, so they are
        // measured again at this width before drawing.
        for (const FlowablePtr& f : row[c]) content_h += f->wrap(inner);
        double cy = y + style_.pad_top;
        if (style_.valign == VAlign::Middle) {
          // With a row of 40, padding 4 and 4 and content 12, the content moves down by 10.
          cy += (row_h - style_.pad_top - style_.pad_bottom - content_h) / 2;
        }
        for (const FlowablePtr& f : row[c]) {
          const double h = f->wrap(inner);
          f->draw(cr, cx + style_.pad_left, cy);
          cy += h;
        }
      }
      // Rules stand between columns only, while row rules below also close the last row.
      if (style_.col_rule > 0 && c + 1 < cols_.size()) {
        const Color& k = style_.col_rule_color;
        cairo_set_source_rgb(cr, k.r, k.g, k.b);
        cairo_set_line_width(cr, style_.col_rule);
        cairo_move_to(cr, cx + cols_[c], y);
        cairo_line_to(cr, cx + cols_[c], y + row_h);
        cairo_stroke(cr);
      }
      cx += cols_[c];
    }
    y += row_h;
    if (style_.row_rule > 0) {
      const Color& k = style_.row_rule_color;
      cairo_set_source_rgb(cr, k.r, k.g, k.b);
      cairo_set_line_width(cr, style_.row_rule);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + table_w, y);
      cairo_stroke(cr);
    }
  }
}

// Ten rows of 20 with one repeat row and avail = 90 give a first part of rows 0 to 3 and a second
// part of row 0 plus rows 4 to 9. No split is returned when everything fits.
std::optional<std::pair<FlowablePtr, FlowablePtr>> Table::split(double w, double avail) {
  wrap(w);
  const std::size_t head = std::min(style_.repeat_rows, rows_.size());
  double used = 0;
  std::size_t fit = 0;
  while (fit < rows_.size() && used + heights_[fit] <= avail) used += heights_[fit++];
  // At least one body row must go with the head rows, and something must remain.
  if (fit <= head || fit >= rows_.size()) return std::nullopt;
  std::vector<std::shared_ptr<const Row>> first(rows_.begin(), rows_.begin() + fit);
  std::vector<std::shared_ptr<const Row>> rest(rows_.begin(), rows_.begin() + head);
  rest.insert(rest.end(), rows_.begin() + fit, rows_.end());
  return std::make_pair(std::make_shared<Table>(widths_, std::move(first), style_),
                        std::make_shared<Table>(widths_, std::move(rest), style_));
}

// Height of the repeat rows plus one body row, the least that split accepts as a first part.
double Table::min_height(double w) {
  wrap(w);
  const std::size_t n = std::min(rows_.size(), style_.repeat_rows + 1);
  double h = 0;
  for (std::size_t i = 0; i < n; ++i) h += heights_[i];
  return h;
}

}  // namespace vellumkit::report::layout
