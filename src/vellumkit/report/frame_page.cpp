// The page of every report: logo, header band, footer and the document.
#include <glib.h>

#include <cmath>
#include <cstring>

#include "vellumkit/report/frame.h"
#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"

namespace vellumkit::report {

namespace {

// 8 MiB of decoded image, that is 8388608 bytes; base64_payload applies it to the encoded length.
constexpr std::size_t MAX_LOGO_BYTES = 8 << 20;
// Pixels per side, tested by open_jpeg before it allocates a surface.
constexpr int MAX_LOGO_SIDE = 3000;

// Read position over a string it does not own; the string must outlive the reader.
struct Bytes {
  const std::string& data;
  std::size_t pos = 0;
};

// Cairo's read callback: it delivers exactly the requested length or fails. pos never passes the
// end of the data, so the subtraction cannot wrap.
cairo_status_t read_bytes(void* closure, unsigned char* out, unsigned int length) {
  auto* b = static_cast<Bytes*>(closure);
  if (b->data.size() - b->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, b->data.data() + b->pos, length);
  b->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Takes over the caller's reference and releases it with the last shared_ptr. Cairo reports
// failure through the surface status rather than a null pointer, which is why the callers check
// the status.
std::shared_ptr<cairo_surface_t> own(cairo_surface_t* s) {
  return {s, cairo_surface_destroy};
}

std::shared_ptr<cairo_surface_t> open_png(const std::string& bytes) {
  // The reader may live on the stack because Cairo reads the whole PNG before the call returns.
  Bytes reader{bytes};
  auto s = own(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// Width and height from the frame header of a JPEG; false when there is none.
bool jpeg_size(const std::string& b, int& w, int& h) {
  // Skips the two-byte start-of-image marker, which _logo_size has already recognised.
  std::size_t i = 2;
  // The furthest byte read below is b[i + 8], so this bound covers every access in the loop.
  while (i + 9 < b.size()) {
    if (static_cast<unsigned char>(b[i]) != 0xFF) return false;
    const auto marker = static_cast<unsigned char>(b[i + 1]);
    const std::size_t len =
        (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
    // Markers C0 to CF start a frame and carry the size, except C4, C8 and CC, which have other
    // uses in JPEG.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Past marker, length and the precision byte, the height comes before the width, both
      // big-endian.
      h = (static_cast<unsigned char>(b[i + 5]) << 8) | static_cast<unsigned char>(b[i + 6]);
      w = (static_cast<unsigned char>(b[i + 7]) << 8) | static_cast<unsigned char>(b[i + 8]);
      return w > 0 && h > 0;
    }
    // The length includes its own two bytes, so a smaller value is malformed. The step adds 2 for
    // the marker: a length of 16 moves on by 18.
    if (len < 2) return false;
    i += 2 + len;
  }
  return false;
}

// A JPEG is embedded as it is: the surface only carries its size and the
// compressed data, which the PDF writer copies unchanged.
std::shared_ptr<cairo_surface_t> open_jpeg(const std::string& bytes) {
  int w = 0, h = 0;
  if (!jpeg_size(bytes, w, h) || w > MAX_LOGO_SIDE || h > MAX_LOGO_SIDE) return nullptr;
  auto s = own(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  // The surface keeps the compressed data after bytes is gone, so it gets its own copy, which
  // Cairo frees through g_free.
  auto* copy = static_cast<unsigned char*>(g_memdup2(bytes.data(), bytes.size()));
  cairo_surface_set_mime_data(s.get(), CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), g_free, copy);
  return s;
}

// Decodes whatever follows the first comma of a data URL and ignores the declared media type. A
// missing comma, an oversized text or a foreign character gives an empty string.
std::string base64_payload(std::string_view logo) {
  const std::size_t comma = logo.find(',');
  // Four characters encode three bytes, so the limit on the text is 8388608 * 4 / 3 + 4 =
  // 11184814, checked before anything is copied or decoded.
  if (comma == std::string_view::npos || logo.size() - comma > MAX_LOGO_BYTES * 4 / 3 + 4) {
    return {};
  }
  const std::string text(logo.substr(comma + 1));
  for (char c : text) {
    // g_base64_decode silently skips characters outside its alphabet, so they are refused
    // beforehand.
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
                    c == '=' || c == '\n' || c == '\r';
    if (!ok) return {};
  }
  gsize n = 0;
  guchar* raw = g_base64_decode(text.c_str(), &n);
  // The explicit length matters because image data contains zero bytes.
  std::string out(reinterpret_cast<const char*>(raw), n);
  g_free(raw);
  return out;
}

double meta_x() {
  return PW - RM;
}

// The two concentric outline hexagons that stand for a missing logo.
void hexagon_mark(layout::Canvas& c, const Color& color, double line_width, double cx, double cy) {
  c.set_color(color);
  c.set_line_width(line_width);
  c.set_round_joins();
  _hexagon(c, cx, cy, 17);
  c.stroke();
  _hexagon(c, cx, cy, 8);
  c.stroke();
}

}  // namespace

// Chooses the decoder by the first bytes of the image, PNG or JPEG; other formats give nothing.
// The width follows the proportions: 200 by 100 pixels at h = 36 is drawn 72 wide.
std::optional<LogoImage> _logo_size(std::string_view logo, double h) {
  const std::string bytes = base64_payload(logo);
  if (bytes.size() < 4) return std::nullopt;
  std::shared_ptr<cairo_surface_t> s;
  if (bytes.compare(0, 4, "\x89PNG") == 0) s = open_png(bytes);
  if (static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8) {
    s = open_jpeg(bytes);
  }
  if (!s) return std::nullopt;
  const int iw = cairo_image_surface_get_width(s.get());
  const int ih = cairo_image_surface_get_height(s.get());
  if (iw <= 0 || ih <= 0) return std::nullopt;
  return LogoImage{s, h * iw / ih, h};
}

// Draws the logo with its left edge at x, centred vertically on cy, and returns the drawn width. A
// result of 0 means nothing was drawn, which the header uses to switch to the hexagon mark.
double _draw_logo_left(layout::Canvas& canvas, std::string_view logo, double x, double cy, double h,
                       Plaque plaque) {
  const auto img = _logo_size(logo, h);
  if (!img) return 0;
  if (plaque == Plaque::Yes) {
    canvas.set_color(layout::hex("#ffffff"));
    // The plaque reaches 7 points beyond the logo on each side, so callers must leave that room.
    canvas.round_rect(x - 7, cy - h / 2 - 7, img->width + 14, h + 14, 6);
    canvas.fill();
  }
  cairo_t* cr = canvas.cr();
  const double scale = h / cairo_image_surface_get_height(img->surface.get());
  cairo_save(cr);
  cairo_translate(cr, x, cy + h / 2);
  // Image rows run downwards while the canvas has y upwards, so the origin moves to the logo's top
  // left corner and the vertical scale is negative.
  cairo_scale(cr, scale, -scale);
  cairo_set_source_surface(cr, img->surface.get(), 0, 0);
  cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(img->surface.get()),
                  cairo_image_surface_get_height(img->surface.get()));
  cairo_fill(cr);
  cairo_restore(cr);
  return img->width;
}

// An absent report_footer yields the generated sentence, with the credit unless hide_ads is set. A
// custom text replaces it entirely, and an empty or blank one results in no footer.
std::string footer_text(const json& branding, std::string_view lang) {
  const json& custom = member(branding, "report_footer");
  const std::string company = company_of(branding);
  if (custom.is_null()) {
    std::string text = tr("Rapport généré par", lang);
    text.append(1, ' ').append(company);
    if (!truthy_flag(member(branding, "hide_ads"))) {
      text.append(1, ' ').append(shell::t(shell::CREDIT_PIED, lang));
    }
    return text;
  }
  std::string text = text_of(custom);
  for (std::size_t p = text.find("{nom}"); p != std::string::npos; p = text.find("{nom}", p)) {
    text.replace(p, 5, company);
    // Continues behind the inserted name, so a company name that itself contains "{nom}" is not
    // expanded again without end.
    p += company.size();
  }
  return std::string(support::trim_space(text));
}

// Draws on the canvas in absolute page coordinates, outside the content frame. Missing or invalid
// branding colours fall back to the standard palette.
void _header_footer(layout::Canvas& c, int page, const json& data, const json& branding,
                    std::string_view lang) {
  using layout::hex;
  const Color c1 = _color(member(branding, "color1"), BLUE);
  const Color c2 = _color(member(branding, "color2"), PURPLE);
  const Color accent = _color(member(branding, "accent"), ACCENT);
  const std::string company = company_of(branding);
  const std::string logo = text_of(member(branding, "logo"));
  const bool white = text_of(member(branding, "header_style")) == "white";
  const double cy = PH - 39, lx = LM + 4;
  const layout::Weight bold = layout::Weight::Bold;
  if (white) {
    double mark = _draw_logo_left(c, logo, lx, cy, 38, Plaque::No);
    if (mark == 0) {
      hexagon_mark(c, accent, 2.4, lx + 16, cy);
      // Room taken by the hexagon mark in place of a logo width, so the company name starts at lx
      // + 44.
      mark = 32;
    }
    if (logo.empty()) {
      c.set_color(accent);
      c.draw_string(lx + mark + 12, cy - 2, company, bold, 19);
    }
    c.set_color(accent);
    c.set_line_width(3);
    c.line(0, PH - BAND_H, PW, PH - BAND_H);
    // Both branches must end by setting a colour, because the lines of text on the right are drawn
    // with whatever is current.
    c.set_color(hex(MUTED));
  } else {
    c.rect(0, PH - BAND_H, PW, BAND_H);
    c.fill_gradient(0, PH - BAND_H, c1, PW, PH, c2);
    // Starting at lx + 7 puts the left edge of the 7-point plaque exactly at lx.
    if (_draw_logo_left(c, logo, lx + 7, cy, 34, Plaque::Yes) == 0) {
      hexagon_mark(c, hex("#ffffff"), 2.2, LM + 16, cy);
      // Uses the white that hexagon_mark has just set.
      c.draw_string(LM + 42, cy - 2, company, bold, 19);
    }
    c.set_color(hex("#ffffff"), 0.9);
  }
  const auto regular = layout::Weight::Regular;
  c.draw_string(meta_x(), PH - 30, tr("Audit de", lang) + " " + text_of(member(data, "domain")),
                regular, 9, layout::Align::Right);
  c.draw_string(meta_x(), PH - 43,
                text_of(member(data, "date")) + " · " +
                    std::to_string(whole(member(data, "pages"))) + " " + tr("pages", lang),
                regular, 9, layout::Align::Right);
  if (!truthy_flag(member(branding, "hide_ads"))) {
    c.draw_string(meta_x(), PH - 56, tr(shell::CREDIT_EN_TETE, lang), regular, 9,
                  layout::Align::Right);
  }
  c.set_color(hex(BORDER));
  c.set_line_width(0.6);
  c.line(LM, 18 * MM, PW - RM, 18 * MM);
  c.set_color(hex(MUTED));
  const std::string footer = footer_text(branding, lang);
  if (!footer.empty()) c.draw_string(LM, 13 * MM, footer, regular, 8);
  c.draw_string(PW - RM, 13 * MM, "page " + std::to_string(page), regular, 8, layout::Align::Right);
}

layout::Document _make_doc(const std::string& title, const std::string& company, const json& data,
                           const json& branding, std::string_view lang) {
  layout::PageGeometry g;
  g.width = PW;
  g.height = PH;
  g.frame_x = LM;
  g.frame_top = TOP_MARGIN;
  g.frame_w = FRAME_W;
  // What remains between the top and bottom margins: 841.89 - 78 - 14 - 62.36 is about 687.5
  // points. BAND_H + 14 has to stay equal to TOP_MARGIN.
  g.frame_h = PH - BAND_H - 14 - BOTTOM_MARGIN;
  layout::Document doc(g, title, company);
  // Copies just the fields the header prints, so the page callback does not hold the whole report
  // data.
  const json header = {{"domain", member(data, "domain")},
                       {"date", member(data, "date")},
                       {"pages", member(data, "pages")}};
  // The callback is stored in the returned document and runs after this function has ended, so it
  // owns copies of all it needs, the language included.
  doc.on_page = [header, branding, lang = std::string(lang)](layout::Canvas& c, int page) {
    _header_footer(c, page, header, branding, lang);
  };
  return doc;
}

}  // namespace vellumkit::report
