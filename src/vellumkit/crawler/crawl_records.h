// Building the page records of the crawl from HTTP answers, and the small pure
// helpers of the run loop (Retry-After reading, trap suggestions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/support/json.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::crawler {

// A redirect hop: {"from", "to", "status"}.
json redirect_hop(const std::string& from, const std::string& to, long status);

// The record of a URL that got no usable answer: status null, `final_url` = `url`,
// the hops collected so far, and the default fields.
json _error_record(const std::string& url, const std::string& error, const json& chain,
                   long long elapsed_ms);

// The record of an answer (any status): transport fields, the default fields, then
// the header fields of the final answer. Document fields keep their defaults.
json response_record(const std::string& url, const std::string& final_url,
                     const support::net::Response& answer, const json& chain, long long elapsed_ms);

// The error text of a failed request: "Timeout", "Connection error: ...",
// "Request error: ...".
std::string failure_text(const support::net::Response& answer);

// Seconds of a Retry-After value: a decimal number (negative reads as 0); the
// HTTP-date form and an empty value give nothing.
std::optional<double> _parse_retry_after(std::string_view value);

// The exclusion pattern proposed for a trap URL: a paging or reply parameter
// ("page=", "p=", ...), else the one parameter name, else the path, else the
// first name by code point, else the network location.
std::string trap_suggestion(std::string_view url);

// True when the URL looks like a shop or product listing.
bool trap_is_product(std::string_view url);

// True when the Content-Type names HTML.
inline bool is_html_type(std::string_view content_type) {
  return content_type.find("text/html") != std::string_view::npos;
}

}  // namespace vellumkit::crawler
