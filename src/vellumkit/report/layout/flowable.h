// The flowing content of a report: elements asked for their height at a given
// width, then drawn on the page at a position (top-down page coordinates).
// Tables can be split between rows across pages; other elements move whole
// to the next page.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellumkit/report/layout/canvas.h"
#include "vellumkit/report/layout/color.h"
#include "vellumkit/report/layout/markup.h"
#include "vellumkit/report/layout/text_engine.h"

namespace vellumkit::report::layout {

class Flowable {
 public:
  virtual ~Flowable() = default;
  // Height at width w (cached by the element for the last width asked).
  virtual double wrap(double w) = 0;
  // Draws at (x, top) with the width given to the last wrap.
  virtual void draw(cairo_t* cr, double x, double top) = 0;
  // The two parts of a split at the available height, or nothing when the
  // element cannot be split there.
  virtual std::optional<std::pair<std::shared_ptr<Flowable>, std::shared_ptr<Flowable>>> split(
      double /*w*/, double /*avail*/) {
    return std::nullopt;
  }
  // The least height that must fit on a page for the element to start there.
  virtual double min_height(double w) { return wrap(w); }
  // Keep on the same page as the element that follows (section titles).
  virtual bool keep_with_next() const { return false; }
};

using FlowablePtr = std::shared_ptr<Flowable>;
using Story = std::vector<FlowablePtr>;

struct ParaStyle {
  double size = 10;
  double leading = 14;
  Color color = hex("#1f2738");
  Weight weight = Weight::Regular;
  bool italic = false;
  Align align = Align::Left;
  double space_before = 0;
  double space_after = 0;
  double left_indent = 0;
  bool keep_with_next = false;
};

// A paragraph of inline markup (markup.h); links become PDF link annotations,
// `dest` makes it a named destination for internal links ("#name").
class Paragraph : public Flowable {
 public:
  Paragraph(std::string markup, ParaStyle style, std::string dest = {});
  double wrap(double w) override;
  void draw(cairo_t* cr, double x, double top) override;
  bool keep_with_next() const override { return style_.keep_with_next; }
  const Marked& marked() const { return marked_; }

 private:
  struct Line {
    double height, ascent, logical_h;
  };
  Marked marked_;
  ParaStyle style_;
  std::string dest_;
  LayoutPtr layout_;
  double width_ = -1, height_ = 0;
  std::vector<Line> lines_;
};

class Spacer : public Flowable {
 public:
  explicit Spacer(double h) : h_(h) {}
  double wrap(double) override { return h_; }
  void draw(cairo_t*, double, double) override {}

 private:
  double h_;
};

// A drawing of fixed height over the whole width, drawn on a canvas whose
// origin is its bottom-left corner.
class Drawing : public Flowable {
 public:
  using Painter = std::function<void(Canvas&, double w, double h)>;
  Drawing(double height, Painter paint) : h_(height), paint_(std::move(paint)) {}
  double wrap(double w) override {
    w_ = w;
    return h_;
  }
  void draw(cairo_t* cr, double x, double top) override;

 private:
  double h_, w_ = 0;
  Painter paint_;
};

enum class VAlign { Top, Middle };

struct TableStyle {
  double pad_left = 2, pad_right = 6, pad_top = 4, pad_bottom = 4;
  VAlign valign = VAlign::Top;
  double row_rule = 0;  // line under every row, 0 for none
  Color row_rule_color = hex("#e6e8f1");
  double col_rule = 0;  // line after every cell but the last
  Color col_rule_color = hex("#e6e8f1");
  std::optional<Color> background;
  double radius = 0;
  std::size_t repeat_rows = 0;  // head rows repeated on every page
};

using Cell = std::vector<FlowablePtr>;
using Row = std::vector<Cell>;

// Column widths: a positive width is fixed, 0 shares the rest equally.
class Table : public Flowable {
 public:
  Table(std::vector<double> widths, std::vector<std::shared_ptr<const Row>> rows, TableStyle style);
  double wrap(double w) override;
  void draw(cairo_t* cr, double x, double top) override;
  std::optional<std::pair<FlowablePtr, FlowablePtr>> split(double w, double avail) override;
  double min_height(double w) override;
  std::size_t row_count() const { return rows_.size(); }

 private:
  std::vector<double> widths_;
  std::vector<std::shared_ptr<const Row>> rows_;
  TableStyle style_;
  double width_ = -1;
  std::vector<double> cols_, heights_;
};

// Shorthands.
FlowablePtr para(std::string markup, const ParaStyle& style, std::string dest = {});
FlowablePtr spacer(double h);

}  // namespace vellumkit::report::layout
