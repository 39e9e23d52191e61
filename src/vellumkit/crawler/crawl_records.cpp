/*
 * Turns the outcome of a fetch into the JSON record of a page, and works out small facts about
 * failures, waits and trap URLs. Both kinds of record, answered and failed, go through
 * transport(), so they share the same leading fields and the same blank defaults. An answered
 * record is then completed from the response headers. The trap helpers work from the URL text
 * alone and feed the notice that Crawler::_check_trap sends out. No state is kept here between
 * calls.
 */
#include "vellumkit/crawler/crawl_records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::crawler {

namespace net = support::net;

namespace {

constexpr std::size_t kRecordRoom = 72;

// The result is a view into the caller's characters, so it must be copied if it has to outlive
// them.
std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The transport fields in their creation order, then the default set.
json transport(const std::string& url, const std::string& final_url, const json& status,
               const json& chain, long long elapsed_ms, const std::string& content_type,
               const json& error) {
  // Room for every field of an extracted record: an ordered object that grows
  // copies its members, a page's texts and link lists included.
  json rec = support::object_with_capacity(kRecordRoom);
  rec["url"] = url;
  rec["final_url"] = final_url;
  rec["status"] = status;
  // A null chain becomes an empty array, so the field is an array in every record.
  rec["redirect_chain"] = chain.is_array() ? chain : json::array();
  rec["response_time_ms"] = elapsed_ms;
  rec["content_type"] = content_type;
  rec["content_type_html"] = is_html_type(content_type);
  rec["error"] = error;
  add_blank_fields(rec);
  return rec;
}

}  // namespace

json redirect_hop(const std::string& from, const std::string& to, long status) {
  return json{{"from", from}, {"to", to}, {"status", status}};
}

json _error_record(const std::string& url, const std::string& error, const json& chain,
                   long long elapsed_ms) {
  // The empty content type also makes content_type_html false.
  return transport(url, url, nullptr, chain, elapsed_ms, "", error);
}

json response_record(const std::string& url, const std::string& final_url,
                     const net::Response& answer, const json& chain, long long elapsed_ms) {
  const net::Headers& h = answer.headers;
  // The error stays null even for a 404 or 500: an answer arrived, and its status tells the rest.
  json rec =
      transport(url, final_url, answer.status, chain, elapsed_ms, h.get("Content-Type"), nullptr);
  // Set after transport() has added the blank fields, so that these values replace any default of
  // the same name.
  rec["x_robots_tag"] = h.get("X-Robots-Tag");
  rec["content_encoding"] = h.get("Content-Encoding");
  // Measures the body as the answer holds it now, so the record must be built before the body is
  // dropped.
  rec["size_bytes"] = answer.body.size();
  // A header sent with an empty value counts as absent.
  const auto present = [&](std::string_view name) { return !h.get(name).empty(); };
  rec["security_headers"] = json{{"hsts", present("Strict-Transport-Security")},
                                 {"x_content_type_options", present("X-Content-Type-Options")},
                                 {"x_frame_options", present("X-Frame-Options")},
                                 {"csp", present("Content-Security-Policy")}};
  rec["http_version"] = answer.http_version;
  rec["cache_control"] = h.get("Cache-Control");
  rec["etag"] = present("ETag");
  rec["last_modified"] = present("Last-Modified");
  rec["server"] = h.get("Server");
  rec["x_powered_by"] = h.get("X-Powered-By");
  rec["set_cookies"] = answer.set_cookies;
  return rec;
}

std::string failure_text(const net::Response& answer) {
  switch (answer.failure) {
    case net::Failure::timeout:
      return "Timeout";
    case net::Failure::connection:
      return "Connection error: " + answer.error;
    default:
      return "Request error: " + answer.error;
  }
}

std::optional<double> _parse_retry_after(std::string_view value) {
  const std::string text(trim(value));
  if (text.empty()) return std::nullopt;
  // Only plain decimal numbers: "inf", "nan" and hexadecimal forms are not seconds.
  if (text.find_first_not_of("0123456789.+-eE") != std::string::npos) return std::nullopt;
  // The character filter still lets "1-2" through; strtod stops at the "-", so the end check
  // refuses it. "1e999" is read whole but overflows to infinity and is refused too.
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(seconds)) return std::nullopt;
  return std::max(seconds, 0.0);
}

std::string trap_suggestion(std::string_view url) {
  static constexpr std::array<std::string_view, 7> kPaging = {
      "page", "p", "paged", "start", "offset", "destination", "replytocom"};
  const auto parts = support::split_url(url);
  if (!parts) return std::string(url);
  std::vector<std::string> names;
  for (auto& [name, value] : support::parse_form_query(parts->query, support::BlankValues::drop)) {
    names.push_back(name);
  }
  // The first match in URL order wins, not the order of kPaging: "start=20&page=2" gives "start=".
  // The name keeps its own case, so "Page=2" gives "Page=".
  for (const auto& name : names) {
    if (std::find(kPaging.begin(), kPaging.end(), support::lower_ascii(name)) != kPaging.end()) {
      return name + "=";
    }
  }
  // Repeated names count once: "tag=a&tag=b" gives "tag=". With two names,
  // "/list?size=m&color=red" gives "/list", while the same query on "/" gives "color=", the first
  // in sorted order.
  const std::set<std::string> distinct(names.begin(), names.end());
  if (distinct.size() == 1) return *distinct.begin() + "=";
  if (!parts->path.empty() && parts->path != "/") return parts->path;
  if (!distinct.empty()) return *distinct.begin() + "=";
  return parts->netloc;
}

bool trap_is_product(std::string_view url) {
  const auto parts = support::split_url(url);
  if (!parts) return false;
  // The host is left out, so a marker in the domain name does not count. The space keeps a marker
  // from matching across the end of the path and the start of the query.
  const std::string hay =
      support::lower_ascii(parts->path) + " " + support::lower_ascii(parts->query);
  for (std::string_view marker : {"produit", "product", "/shop", "/boutique"}) {
    if (hay.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vellumkit::crawler
