/*
 * Reads inline markup into plain text plus byte ranges for styles and links. The parser gathers
 * literal text and decoded entities, and hands them to a builder before it applies a tag, so the
 * tag finds the text before it already in place. The builder keeps a stack of open tags, each
 * holding the full style in force inside it. What cannot be read as a tag or entity stays in the
 * text, and the escape functions prepare outside text so that it comes through unchanged.
 */
#include "vellumkit/report/layout/markup.h"

#include <cstdlib>

#include "vellumkit/support/text.h"

namespace vellumkit::report::layout {

namespace {

struct Tag {
  std::string name;  // lower case, without '/'
  bool closing = false;
  bool self_closing = false;
  std::vector<std::pair<std::string, std::string>> attrs;  // values decoded
};

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters pass
// through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Decodes the entity at s[pos] ('&'), appends it and advances; false when it
// is not a known entity (the caller keeps the '&' literally).
bool decode_entity(std::string_view s, std::size_t& pos, std::string& out) {
  const std::size_t semi = s.find(';', pos);
  // Names are limited to 9 characters, so an '&' in running text is not paired with a distant ';'.
  if (semi == std::string_view::npos || semi - pos > 10) return false;
  const std::string_view name = s.substr(pos + 1, semi - pos - 1);
  static const std::pair<std::string_view, std::string_view> NAMED[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  for (const auto& [n, v] : NAMED) {
    if (name == n) {
      out += v;
      pos = semi + 1;
      return true;
    }
  }
  if (name.size() >= 2 && name[0] == '#') {
    const bool hexa = name[1] == 'x' || name[1] == 'X';
    const std::string digits(name.substr(hexa ? 2 : 1));
    if (digits.empty()) return false;
    char* end = nullptr;
    const unsigned long cp = std::strtoul(digits.c_str(), &end, hexa ? 16 : 10);
    // Trailing characters, zero, surrogates and values past U+10FFFF are refused; "&#233;" passes
    // and appends two UTF-8 bytes.
    if (*end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    support::append_utf8(out, static_cast<char32_t>(cp));
    pos = semi + 1;
    return true;
  }
  return false;
}

std::string decode_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // On success decode_entity has already moved i past the ';'; on failure i is unchanged and the
    // '&' is copied as it stands.
    if (s[i] == '&' && decode_entity(s, i, out)) continue;
    out += s[i++];
  }
  return out;
}

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
}

// Reads the tag starting at s[pos] ('<'); nothing when it is not a tag.
std::optional<Tag> read_tag(std::string_view s, std::size_t pos, std::size_t& end) {
  std::size_t i = pos + 1;
  Tag tag;
  if (i < s.size() && s[i] == '/') {
    tag.closing = true;
    ++i;
  }
  const std::size_t name_start = i;
  while (i < s.size() && is_name_char(s[i])) ++i;
  if (i == name_start) return std::nullopt;
  tag.name = lower(s.substr(name_start, i - name_start));
  // Each turn reads one name="value" pair, until '>' or '/>' ends the tag. An attribute without a
  // quoted value makes the whole tag invalid, and the caller then keeps its text.
  for (;;) {
    skip_blanks(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '>') break;
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>') {
      tag.self_closing = true;
      // Both ways out of the loop leave i on the '>', so end becomes the position just after the
      // tag.
      ++i;
      break;
    }
    const std::size_t attr_start = i;
    while (i < s.size() && is_name_char(s[i])) ++i;
    if (i == attr_start) return std::nullopt;
    std::string attr = lower(s.substr(attr_start, i - attr_start));
    skip_blanks(s, i);
    if (i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    skip_blanks(s, i);
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
    const char quote = s[i++];
    const std::size_t close = s.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    tag.attrs.emplace_back(std::move(attr), decode_text(s.substr(i, close - i)));
    i = close + 1;
  }
  end = i + 1;
  return tag;
}

std::string attr_of(const Tag& tag, std::string_view name) {
  for (const auto& [k, v] : tag.attrs) {
    if (k == name) return v;
  }
  return {};
}

// Collects the text, runs and links while tags open and close. Ranges are half open: "a<b>bc</b>"
// gives the text "abc" with a plain run from 0 to 1 and a bold one from 1 to 3.
class Builder {
 public:
  Marked take() {
    close_run();
    return std::move(out_);
  }

  void text(std::string_view piece) {
    if (piece.empty()) return;
    open_run();
    out_.text += piece;
  }

  // Applies a tag; false when the tag is not part of the markup.
  bool apply(const Tag& tag) {
    static const std::string_view KNOWN[] = {"b", "strong", "i", "em", "u", "font", "span", "a"};
    if (tag.name == "br") {
      text("\n");
      return true;
    }
    bool known = false;
    for (auto k : KNOWN) known = known || tag.name == k;
    if (!known) return false;
    // A self-closing tag other than br is accepted and dropped, since it encloses no text to
    // style.
    if (tag.closing) {
      close_tag(tag.name);
    } else if (!tag.self_closing) {
      open_tag(tag);
    }
    return true;
  }

 private:
  struct Open {
    std::string name;
    RunStyle style;
    std::size_t link = SIZE_MAX;  // index in out_.links for <a href>
  };

  RunStyle current() const { return stack_.empty() ? RunStyle{} : stack_.back().style; }

  void open_tag(const Tag& tag) {
    // The run before the tag must end while the stack still holds its style, because close_run
    // records the current one.
    close_run();
    // Starting from the enclosing style makes nesting add up: in "<b><i>x</i></b>" the x is bold
    // and italic. Popping the tag brings the outer style back.
    Open open{tag.name, current()};
    const std::string& n = tag.name;
    if (n == "b" || n == "strong") open.style.bold = true;
    if (n == "i" || n == "em") open.style.italic = true;
    if (n == "u") open.style.underline = true;
    if (n == "font" || n == "span" || n == "a") {
      // A value that does not parse or is out of range leaves the inherited one: size "12" is
      // taken, while "0", "200" and "big" are ignored.
      if (auto c = parse_color(attr_of(tag, "color"))) open.style.color = c;
      const std::string size = attr_of(tag, "size");
      if (!size.empty()) {
        const double v = std::strtod(size.c_str(), nullptr);
        if (v > 0 && v < 200) open.style.size = v;
      }
      const std::string face = lower(attr_of(tag, "face"));
      if (face.find("bold") != std::string::npos) open.style.bold = true;
    }
    if (n == "a") {
      const std::string href = attr_of(tag, "href");
      if (!href.empty()) {
        open.link = out_.links.size();
        // The end is provisional, equal to the start; close_tag sets it once the link's text is
        // known.
        out_.links.push_back({out_.text.size(), out_.text.size(), href});
      }
    }
    stack_.push_back(std::move(open));
  }

  void close_tag(const std::string& name) {
    // Closes up to the matching open tag; a stray closing tag is ignored.
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name != name && !(name == "strong" && stack_[k].name == "b")) continue;
      close_run();
      // Tags opened inside the matching one are popped with it, and their links end here too: in
      // "<b><i>x</b>y" the y is plain.
      while (stack_.size() > k) {
        if (stack_.back().link != SIZE_MAX) out_.links[stack_.back().link].end = out_.text.size();
        stack_.pop_back();
      }
      return;
    }
  }

  // A run starts only when text arrives, so tags with nothing between them leave no empty run.
  void open_run() {
    if (run_open_) return;
    run_open_ = true;
    run_start_ = out_.text.size();
  }
  void close_run() {
    if (!run_open_) return;
    run_open_ = false;
    if (out_.text.size() > run_start_)
      out_.runs.push_back({run_start_, out_.text.size(), current()});
  }

  Marked out_;
  std::vector<Open> stack_;
  bool run_open_ = false;
  std::size_t run_start_ = 0;
};

}  // namespace

Marked parse_markup(std::string_view markup) {
  // Pango takes valid UTF-8 only: clean first, so byte offsets stay exact.
  const std::string clean = support::sanitize_utf8(markup);
  const std::string_view s = clean;
  Builder b;
  std::string literal;
  auto flush = [&] {
    b.text(literal);
    literal.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '<') {
      std::size_t end = 0;
      if (auto tag = read_tag(s, i, end)) {
        flush();
        // A well-formed tag outside the markup, such as "<div>", is refused here; its '<' is then
        // added as text and the scan goes on with the next character.
        if (b.apply(*tag)) {
          i = end;
          continue;
        }
      }
      literal += s[i++];
    } else if (s[i] == '&') {
      if (!decode_entity(s, i, literal)) literal += s[i++];
    } else {
      literal += s[i++];
    }
  }
  flush();
  return b.take();
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input means the '&' of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string escape_attr(std::string_view text) {
  std::string out;
  // Quotes are replaced after the other escapes; in the reverse order the '&' of "&quot;" would
  // itself be escaped. Single quotes stay as they are, so the result belongs between double
  // quotes.
  for (char c : escape_text(text)) {
    if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vellumkit::report::layout
