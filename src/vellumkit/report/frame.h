// The frame every PDF report shares: A4 geometry, palette, severity colours,
// paragraph styles, safe text operations (escaping, truncation, readable
// URLs, links), the branded header band and footer, key-figure cards,
// section titles and the document itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "vellumkit/report/layout/document.h"
#include "vellumkit/report/layout/flowable.h"
#include "vellumkit/support/json.h"

namespace vellumkit::report {

using layout::Color;
using layout::FlowablePtr;
using layout::ParaStyle;
using layout::Story;

inline constexpr double MM = 72.0 / 25.4;
inline constexpr double PW = 595.2756, PH = 841.8898;  // A4 portrait
inline constexpr double BAND_H = 78;
inline constexpr double LM = 16 * MM, RM = 16 * MM;
inline constexpr double TOP_MARGIN = BAND_H + 14;
inline constexpr double BOTTOM_MARGIN = 22 * MM;
inline constexpr double FRAME_W = PW - LM - RM;

inline constexpr std::string_view BLUE = "#2b6fe6", PURPLE = "#7c3aed", ACCENT = "#6d5ef5",
                                  INK = "#1f2738", MUTED = "#6b7280", BORDER = "#e6e8f1",
                                  SOFT = "#f6f7fc", GOOD = "#16a34a", BAD = "#e5484d",
                                  WARN = "#f59e0b", LINK = "#2563eb", FAINT = "#9aa0ad",
                                  DARK_RED = "#b91c1c";

// Cluster colours, taken cyclically by cluster index.
inline constexpr std::array<std::string_view, 12> PALETTE = {
    "#2b6fe6", "#7c3aed", "#16a34a", "#f59e0b", "#0ea5e9", "#db2777",
    "#9333ea", "#0891b2", "#65a30d", "#e5484d", "#d97706", "#4f46e5"};
std::string_view palette_at(long long index);

struct Severity {
  std::string_view color;
  std::string_view name;  // French; "" for an unknown severity
};
// high / med / low / info; anything else MUTED with an empty name.
Severity SEV(std::string_view key);

// The base paragraph style: regular 10 pt, leading 14, INK.
ParaStyle _style();
ParaStyle _style(double size, double leading, std::string_view color = INK);

// Text of a JSON value for the reports: texts as they are, null "", numbers
// without a needless ".0", anything else as JSON.
std::string text_of(const json& v);

// Escaping for the inline markup (null counts as ""); _eq also escapes '"'.
std::string _e(std::string_view text);
std::string _e(const json& v);
inline std::string _e(const std::string& s) {
  return _e(std::string_view(s));
}
inline std::string _e(const char* s) {
  return _e(std::string_view(s));
}
std::string _eq(std::string_view text);

// The colour of a "#rgb"/"#rrggbb" text, else the fallback.
Color _color(const json& value, std::string_view fallback);
// The value when it is such a colour text, else the fallback.
std::string _color_str(const json& value, std::string_view fallback);

// A clickable link showing `text` (escaped) underlined in `colour`; the plain
// escaped text when the URL is empty.
std::string _a(std::string_view url, std::string_view text, std::string_view colour = LINK);

// At most n characters: the first n − 1 and "…" when longer.
std::string _trunc(std::string_view text, std::size_t n = 68);
// Path (or "/") plus "?query", percent-decoded, without scheme and host;
// truncated to maxlen when maxlen > 0.
std::string _url_disp(std::string_view url, std::size_t maxlen = 0);

// Closed hexagon path (vertices at −90°, −30°, 30°, 90°, 150°, 210°).
void _hexagon(layout::Canvas& canvas, double cx, double cy, double r);

// A data-URL logo opened and scaled to height h; nothing when it cannot be read.
struct LogoImage {
  std::shared_ptr<cairo_surface_t> surface;
  double width = 0, height = 0;  // drawn size
};
std::optional<LogoImage> _logo_size(std::string_view logo, double h);
enum class Plaque { No, Yes };
double _draw_logo_left(layout::Canvas& canvas, std::string_view logo, double x, double cy,
                       double h = 36, Plaque plaque = Plaque::No);

// Header band and footer of page `page`.
void _header_footer(layout::Canvas& canvas, int page, const json& data, const json& branding,
                    std::string_view lang);
// The footer text ("" when none is drawn).
std::string footer_text(const json& branding, std::string_view lang);

// One row of equal cells, each a value over an upper-case label.
struct Kpi {
  std::string value;  // markup-safe (already escaped)
  std::string label;  // French, translated here
  std::string_view color;
};
struct KpiLook {
  double value_size, value_leading, row_padding;
};
FlowablePtr kpi_row(const std::vector<Kpi>& cells, const KpiLook& look, std::string_view lang);
FlowablePtr _cards_table(const json& data, std::string_view lang);

// Upper-case bold 10 pt section title in the accent colour.
FlowablePtr _section(std::string_view text, std::string_view accent, std::string_view lang,
                     std::string dest = {});
// Title (accent, bold 17) and subtitle (MUTED 10), both escaped here.
Story _title_block(std::string_view title, std::string_view subtitle, std::string_view accent);

// The report document: A4, frame, metadata, _header_footer on every page.
layout::Document _make_doc(const std::string& title, const std::string& company, const json& data,
                           const json& branding, std::string_view lang);

// Common readings of a report input.
std::string company_of(const json& branding);              // "SEO Quandrelix" when empty
std::string accent_of(const json& data);                   // _color_str of branding.accent
const json& member(const json& record, const char* key);   // null when absent
const json& list_of(const json& record, const char* key);  // [] unless an array
long long whole(const json& v);                            // numbers and numeric texts, 0 otherwise
bool truthy_flag(const json& v);                           // true, or a number other than 0
std::string upper(std::string_view text);
std::string tr(std::string_view fr, std::string_view lang);  // shell::t as a string

}  // namespace vellumkit::report
