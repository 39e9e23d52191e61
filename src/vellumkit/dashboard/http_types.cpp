/*
 * Builds the replies that routes return and turns loosely typed request values into checked C++
 * ones. Each Reply factory starts from a default Reply, whose status is 200, and sets what
 * differs. _body_json yields a JSON object whose members can then be handed to the value readers
 * further down. A bad body raises BodyError and an unusable value raises ValidationError, so
 * callers must be ready for both; nothing here keeps state between calls.
 */
#include "vellumkit/dashboard/http_types.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "vellumkit/support/fs.h"
#include "vellumkit/support/text.h"

namespace vellumkit::dashboard {

std::optional<std::string> Request::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) {
      // The first match decides: for "a=&a=1" the empty first value gives nullopt and the later
      // one is not looked at.
      if (value.empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string Request::header(std::string_view name) const {
  // The map's keys are stored in lower case, so the name asked for must be folded too or the
  // lookup would miss.
  auto it = headers.find(support::lower_ascii(name));
  return it == headers.end() ? std::string() : it->second;
}

Reply Reply::json(const vellumkit::json& data) {
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.body = support::dump_json(data);
  return r;
}

Reply Reply::bad_request(std::string message) {
  Reply r;
  r.status = 400;
  r.content_type = "text/plain";
  r.body = std::move(message);
  return r;
}

Reply Reply::server_error(std::string message, std::string content_type) {
  Reply r;
  r.status = 500;
  r.content_type = std::move(content_type);
  r.body = std::move(message);
  return r;
}

Reply Reply::not_found() {
  Reply r;
  r.status = 404;
  return r;
}

Reply Reply::forbidden() {
  Reply r;
  r.status = 403;
  return r;
}

Reply Reply::file(const std::filesystem::path& path, std::string content_type) {
  auto content = support::read_file(path);
  if (!content) return not_found();
  Reply r;
  r.content_type = std::move(content_type);
  r.body = std::move(*content);
  return r;
}

vellumkit::json _body_json(std::string_view body) {
  if (body.empty()) return vellumkit::json::object();
  vellumkit::json parsed = vellumkit::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error comes back as a discarded value. This test must precede
  // the next one, which would report it as a wrong type instead.
  if (parsed.is_discarded()) throw BodyError("corps JSON malformé");
  if (!parsed.is_object()) throw BodyError("corps JSON : objet attendu");
  return parsed;
}

namespace {

std::string describe(const vellumkit::json& raw) {
  if (raw.is_string()) return "'" + raw.get<std::string>() + "'";
  return support::dump_json(raw);
}

// Reads a number the way a user would type it: surrounding blanks allowed,
// "nan"/"inf" read as such (and refused by the range test).
std::optional<double> parse_number(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return std::nullopt;
  std::string core = text.substr(b, e - b);
  if (core.find_first_of("xXpP") != std::string::npos) return std::nullopt;  // no hex floats
  char* end = nullptr;
  double v = std::strtod(core.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5s" leaves `end` before the "s" and
  // is refused rather than read as 1.5.
  if (end != core.c_str() + core.size()) return std::nullopt;
  return v;
}

}  // namespace

double _cadence_valide(const vellumkit::json& raw) {
  std::optional<double> value;
  if (raw.is_number()) {
    value = raw.get<double>();
  } else if (raw.is_boolean()) {
    // A boolean counts as 1 or 0, so true is accepted as 1.0 while false fails the range test
    // below.
    value = raw.get<bool>() ? 1.0 : 0.0;
  } else if (raw.is_string()) {
    value = parse_number(raw.get<std::string>());
  }
  if (!value) throw ValidationError("rate invalide : " + describe(raw) + " (nombre attendu)");
  // NaN makes both comparisons false, so without the isfinite test it would pass as a valid rate.
  if (!std::isfinite(*value) || *value < 0.1 || *value > 100.0) {
    throw ValidationError("rate hors plage (0.1 à 100)");
  }
  return *value;
}

bool truthy(const vellumkit::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return false;
}

std::string text_of(const vellumkit::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return support::dump_json(v);
}

std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n\f\v"));
  // On a blank text the line above has already emptied `s`; npos + 1 then wraps to 0 and erase(0)
  // is still in range.
  s.erase(s.find_last_not_of(" \t\r\n\f\v") + 1);
  return s;
}

int whole_number(const vellumkit::json& v, const std::string& name) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Clamped before the narrowing cast: 5000000000 gives 1000000000 instead of a value that int
  // cannot hold.
  if (v.is_number_integer())
    return static_cast<int>(std::clamp<long long>(v.get<long long>(), -1000000000LL, 1000000000LL));
  // Decimals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Non-finite values fall through
  // to the error.
  if (v.is_number_float() && std::isfinite(v.get<double>())) {
    return static_cast<int>(std::clamp(std::trunc(v.get<double>()), -1e9, 1e9));
  }
  if (v.is_string()) {
    const std::string t = trimmed(v.get<std::string>());
    std::size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    // At most nine digits after the sign keeps the value within int, so stoi cannot overflow.
    // "+42" gives 42; a lone "-" has no digit and ten digits are one too many, so both reach the
    // error.
    if (i < t.size() && t.size() - i <= 9 &&
        std::all_of(t.begin() + i, t.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return std::stoi(t);
    }
  }
  throw ValidationError(name + " invalide : " + text_of(v) + " (entier attendu)");
}

}  // namespace vellumkit::dashboard
