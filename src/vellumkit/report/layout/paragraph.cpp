/*
 * Turns marked-up text into wrapped Pango lines and paints them with cairo, along with link areas
 * and named destinations. Markup is parsed once on construction; wrap then builds the layout for a
 * width and records each line's height and ascent, and draw replays those records. So wrap must
 * run before draw, and the recorded lines must come from the same layout that draw walks. Drawing,
 * the painter adapter and the two factories at the end only wire up other flowables.
 */
#include <algorithm>
#include <cstdio>

#include "vellumkit/report/layout/flowable.h"

namespace vellumkit::report::layout {

namespace {

// A double, so dividing Pango's integer units by it keeps the fraction.
constexpr double UNIT = PANGO_SCALE;

// A cairo tag attribute value: single-quoted, with ' and \ escaped.
std::string quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// cairo copies a link URI into a PDF string without escaping it: a parenthesis
// or a backslash would end or alter the string. Those, blanks, control and
// non-ASCII bytes are percent-encoded, which names the same resource.
std::string pdf_safe_uri(std::string_view uri) {
  // The percent sign itself passes through, so a URI that is already encoded is not encoded twice.
  // An é arrives as bytes C3 A9 and leaves as %C3%A9.
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (char ch : uri) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and break
    // both the range test and the table index.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '\\') {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Offsets are bytes into the text, end excluded. The list takes ownership of the attribute, so it
// is not freed here.
void insert(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

// The caller owns the returned list and must unref it.
PangoAttrList* attributes_of(const Marked& m) {
  PangoAttrList* list = pango_attr_list_new();
  for (const StyledRun& run : m.runs) {
    const RunStyle& s = run.style;
    if (s.bold) insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), run.start, run.end);
    if (s.italic) insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), run.start, run.end);
    if (s.underline) {
      insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), run.start, run.end);
    }
    if (s.color) {
      // Clamping comes first because a component above 1 would overflow 16 bits; 0.5 becomes
      // 32767.
      auto c16 = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
      insert(list, pango_attr_foreground_new(c16(s.color->r), c16(s.color->g), c16(s.color->b)),
             run.start, run.end);
    }
    // Size 0 means the run keeps the paragraph's own size.
    if (s.size > 0) {
      insert(list, pango_attr_size_new(static_cast<int>(s.size * UNIT)), run.start, run.end);
    }
  }
  return list;
}

PangoAlignment pango_alignment(Align a) {
  if (a == Align::Center) return PANGO_ALIGN_CENTER;
  if (a == Align::Right) return PANGO_ALIGN_RIGHT;
  return PANGO_ALIGN_LEFT;
}

}  // namespace

Paragraph::Paragraph(std::string markup, ParaStyle style, std::string dest)
    : marked_(parse_markup(markup)), style_(style), dest_(std::move(dest)) {}

// Repeated calls with one width reuse the layout; a new width rebuilds everything. The result
// includes the space before and after.
double Paragraph::wrap(double w) {
  if (w == width_ && layout_) return height_;
  width_ = w;
  layout_ = plain_layout(marked_.text, style_.weight, style_.size);
  PangoLayout* l = layout_.get();
  if (style_.italic) {
    // The layout owns the description it returns, so a copy is changed and set back.
    PangoFontDescription* d = pango_font_description_copy(pango_layout_get_font_description(l));
    pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
  }
  PangoAttrList* attrs = attributes_of(marked_);
  pango_layout_set_attributes(l, attrs);
  // The layout holds its own reference by now.
  pango_attr_list_unref(attrs);
  // The floor of 1 matters because Pango reads a width of -1 as no wrapping at all.
  const double text_w = std::max(1.0, w - style_.left_indent);
  pango_layout_set_width(l, static_cast<int>(text_w * UNIT));
  pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(l, pango_alignment(style_.align));
  lines_.clear();
  height_ = style_.space_before + style_.space_after;
  const int count = pango_layout_get_line_count(l);
  for (int i = 0; i < count; ++i) {
    PangoRectangle logical;
    pango_layout_line_get_extents(pango_layout_get_line_readonly(l, i), nullptr, &logical);
    const double lh = logical.height / UNIT;
    // Lines keep the style's leading unless a larger inline size needs more.
    const double h = std::max(style_.leading, lh);
    // Pango measures y from the baseline downwards, so the top of the line is negative and its
    // negation is the ascent.
    lines_.push_back({h, -logical.y / UNIT, lh});
    height_ += h;
  }
  return height_;
}

void Paragraph::draw(cairo_t* cr, double x, double top) {
  if (!layout_) return;
  PangoLayout* l = layout_.get();
  const double left = x + style_.left_indent;
  double y = top + style_.space_before;
  if (!dest_.empty()) {
    const std::string attrs =
        "name=" + quoted(dest_) + " x=" + number(x) + " y=" + number(std::max(0.0, top - 4));
    cairo_tag_begin(cr, CAIRO_TAG_DEST, attrs.c_str());
    cairo_tag_end(cr, CAIRO_TAG_DEST);
  }
  const Color& c = style_.color;
  PangoLayoutIter* iter = pango_layout_get_iter(l);
  int i = 0;
  do {
    const Line& line = lines_[static_cast<std::size_t>(i)];
    PangoLayoutLine* pl = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle in_layout, own;
    pango_layout_iter_get_line_extents(iter, nullptr, &in_layout);
    pango_layout_line_get_extents(pl, nullptr, &own);
    // Extra leading is shared equally above and below the text. With height 14, logical height 11
    // and ascent 9, the baseline is y + 10.5.
    const double baseline = y + (line.height - line.logical_h) / 2 + line.ascent;
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    // The difference between the two extents is the shift that alignment gives the line.
    cairo_move_to(cr, left + (in_layout.x - own.x) / UNIT, baseline);
    pango_cairo_show_layout_line(cr, pl);
    cairo_new_path(cr);
    for (const LinkRange& link : marked_.links) {
      const auto line_start = static_cast<std::size_t>(pl->start_index);
      const auto line_end = line_start + static_cast<std::size_t>(pl->length);
      // Both ranges are half-open, so a link that wraps gets one area per line it touches.
      if (link.end <= line_start || link.start >= line_end || link.target.empty()) continue;
      int* ranges = nullptr;
      int n = 0;
      // Mixed text directions can split one link into several x ranges. They already include the
      // alignment shift, so only left is added.
      pango_layout_line_get_x_ranges(pl, static_cast<int>(std::max(link.start, line_start)),
                                     static_cast<int>(std::min(link.end, line_end)), &ranges, &n);
      for (int k = 0; k < n; ++k) {
        const double x0 = left + ranges[2 * k] / UNIT, x1 = left + ranges[2 * k + 1] / UNIT;
        if (x1 - x0 < 0.5) continue;
        // An internal target loses its # to match the name written by the destination tag.
        const std::string target = link.target[0] == '#'
                                       ? "dest=" + quoted(link.target.substr(1))
                                       : "uri=" + quoted(pdf_safe_uri(link.target));
        const std::string attrs = target + " rect=[" + number(x0) + " " +
                                  number(baseline - line.ascent) + " " + number(x1 - x0) + " " +
                                  number(line.logical_h) + "]";
        cairo_tag_begin(cr, CAIRO_TAG_LINK, attrs.c_str());
        cairo_tag_end(cr, CAIRO_TAG_LINK);
      }
      g_free(ranges);
    }
    y += line.height;
    ++i;
  } while (pango_layout_iter_next_line(iter) && i < static_cast<int>(lines_.size()));
  pango_layout_iter_free(iter);
}

void Drawing::draw(cairo_t* cr, double x, double top) {
  // Canvas receives the bottom edge of the drawing, not its top.
  Canvas canvas(cr, x, top + h_);
  paint_(canvas, w_, h_);
}

FlowablePtr para(std::string markup, const ParaStyle& style, std::string dest) {
  return std::make_shared<Paragraph>(std::move(markup), style, std::move(dest));
}

FlowablePtr spacer(double h) {
  return std::make_shared<Spacer>(h);
}

}  // namespace vellumkit::report::layout
