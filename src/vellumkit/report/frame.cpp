/*
 * Supplies the small conversions the report code builds on: JSON values to texts, numbers, flags
 * and colours, and plain text to escaped markup, links and shortened URLs. Unsuitable input
 * generally yields a neutral result such as an empty text, 0 or the given fallback. member is the
 * base of the record readers, and text_of and whole then turn what it returns into something
 * printable.
 */
#include "vellumkit/report/frame.h"

#include <glib.h>

#include <cmath>

#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::report {

std::string_view palette_at(long long index) {
  const long long n = static_cast<long long>(PALETTE.size());
  // The second modulo is needed because % keeps the sign in C++: -1 becomes 11, and 12 wraps to 0.
  return PALETTE[static_cast<std::size_t>(((index % n) + n) % n)];
}

Severity SEV(std::string_view key) {
  if (key == "high") return {"#e5484d", "Critique"};
  if (key == "med") return {"#f59e0b", "Important"};
  if (key == "low") return {"#d4a307", "Mineur"};
  if (key == "info") return {"#3b82f6", "Info"};
  return {MUTED, ""};
}

ParaStyle _style() {
  return ParaStyle{};
}

ParaStyle _style(double size, double leading, std::string_view color) {
  ParaStyle s;
  s.size = size;
  s.leading = leading;
  s.color = layout::hex(color);
  return s;
}

std::string text_of(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Whole floats below 1e15 convert exactly and print as integers, so 12.0 gives "12"; 12.5 goes
    // on to the JSON writer.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
      return std::to_string(static_cast<long long>(d));
    }
  }
  return support::dump_json(v);
}

std::string _e(std::string_view text) {
  return layout::escape_text(text);
}

std::string _e(const json& v) {
  return layout::escape_text(text_of(v));
}

std::string _eq(std::string_view text) {
  return layout::escape_attr(text);
}

Color _color(const json& value, std::string_view fallback) {
  if (value.is_string()) {
    if (auto c = layout::parse_color(value.get_ref<const std::string&>())) return *c;
  }
  return layout::hex(fallback);
}

std::string _color_str(const json& value, std::string_view fallback) {
  if (value.is_string() && layout::parse_color(value.get_ref<const std::string&>())) {
    return value.get<std::string>();
  }
  return std::string(fallback);
}

// The URL is escaped as an attribute and the text as markup, while the colour is inserted as
// given, so pass a plain colour text.
std::string _a(std::string_view url, std::string_view text, std::string_view colour) {
  if (url.empty()) return _e(text);
  return "<a href=\"" + _eq(url) + "\" color=\"" + std::string(colour) + "\"><u>" + _e(text) +
         "</u></a>";
}

// Counts code points, not bytes, so accented letters are not cut in half. With n = 5, "abcdefg"
// becomes "abcd…"; n = 0 is handled apart because n - 1 would wrap around.
std::string _trunc(std::string_view text, std::size_t n) {
  if (support::code_point_count(text) <= n) return std::string(text);
  if (n == 0) return "";
  return std::string(support::prefix_code_points(text, n - 1)) + "…";
}

std::string _url_disp(std::string_view url, std::size_t maxlen) {
  std::string_view rest = url;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const std::size_t path = rest.find_first_of("/?#");
    // A URL that ends after its host has no path left and is shown as "/".
    rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  }
  // The fragment and query are split off before decoding, so an encoded "#" or "?" stays part of
  // the path: "/a%20b?q=1#top" ends as "/a b?q=1".
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  std::string path(rest.substr(0, q));
  std::string out = path.empty() ? std::string(1, '/') : path;
  // A "?" with nothing behind it is dropped.
  if (q != std::string_view::npos && q + 1 < rest.size()) {
    out.push_back('?');
    out.append(rest.substr(q + 1));
  }
  // Decoding can produce bytes that are not valid UTF-8, hence the clean-up afterwards and before
  // the code points are counted.
  out = support::sanitize_utf8(support::percent_decode(out));
  if (out.empty()) out.assign(1, '/');
  return maxlen ? _trunc(out, maxlen) : out;
}

// Only builds the path; the caller sets the colour and strokes or fills it.
void _hexagon(layout::Canvas& canvas, double cx, double cy, double r) {
  for (int k = 0; k < 6; ++k) {
    const double a = (-90.0 + 60.0 * k) * M_PI / 180.0;
    const double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
    if (k == 0) {
      canvas.move_to(x, y);
    } else {
      canvas.line_to(x, y);
    }
  }
  canvas.close_path();
}

std::string company_of(const json& branding) {
  // A name made of spaces alone counts as empty; any other name is returned with its spaces kept.
  const std::string c = text_of(member(branding, "company"));
  return support::trim_space(c).empty() ? "SEO Quandrelix" : c;
}

std::string accent_of(const json& data) {
  return _color_str(member(member(data, "branding"), "accent"), ACCENT);
}

// Returns a reference into record or to a shared null, so record must outlive it. Since null is
// not an object, calls can be nested without checking the intermediate level.
const json& member(const json& record, const char* key) {
  static const json null_value;
  if (!record.is_object()) return null_value;
  const auto it = record.find(key);
  return it == record.end() ? null_value : *it;
}

const json& list_of(const json& record, const char* key) {
  static const json empty = json::array();
  const json& v = member(record, key);
  return v.is_array() ? v : empty;
}

// Fractions are cut towards zero, so 12.7 gives 12. Texts are read up to the first character that
// is not part of a number: "12 pages" gives 12, and "abc" gives 0 through the exception.
long long whole(const json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<long long>(d) : 0;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    try {
      return static_cast<long long>(std::stod(v.get<std::string>()));
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Texts are false whatever they say, even "true" or "1".
bool truthy_flag(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return v.is_number() && whole(v) != 0;
}

std::string upper(std::string_view text) {
  // g_utf8_strup expects valid UTF-8, so the text is cleaned first; the buffer it returns belongs
  // to this function and is freed after copying.
  const std::string clean = support::sanitize_utf8(text);
  gchar* up = g_utf8_strup(clean.c_str(), static_cast<gssize>(clean.size()));
  std::string out(up);
  g_free(up);
  return out;
}

std::string tr(std::string_view fr, std::string_view lang) {
  return std::string(shell::t(fr, lang));
}

}  // namespace vellumkit::report
