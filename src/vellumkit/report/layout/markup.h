// The small inline markup of report paragraphs, read into plain text with
// styled runs and link ranges. Tags: <b>, <i>, <u>, <br/>,
// <font color="#…" size="…" face="Helvetica-Bold">, <a href="…" color="…">.
// Entities: &amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xH;. Texts from
// outside are escaped before they enter (escape_text / escape_attr), so a tag
// or entity can only come from the report code. Anything malformed is kept
// as literal text: parsing never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/report/layout/color.h"

namespace vellumkit::report::layout {

struct RunStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<Color> color;
  double size = 0;  // 0: the paragraph's size
  bool operator==(const RunStyle&) const = default;
};

struct StyledRun {
  std::size_t start = 0, end = 0;  // byte range in `text`
  RunStyle style;
};

struct LinkRange {
  std::size_t start = 0, end = 0;  // byte range in `text`
  std::string target;              // decoded href: a URL, or "#name" for a destination
};

struct Marked {
  std::string text;  // UTF-8, line breaks as '\n'
  std::vector<StyledRun> runs;
  std::vector<LinkRange> links;
};

Marked parse_markup(std::string_view markup);

// "&" "<" ">" escaped; escape_attr also escapes the double quote.
std::string escape_text(std::string_view text);
std::string escape_attr(std::string_view text);

}  // namespace vellumkit::report::layout
