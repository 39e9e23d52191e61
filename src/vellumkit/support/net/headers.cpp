/*
 * Builds the header set that requests carry, stores answer headers, and sets time-outs given in
 * seconds. The lookups and insertions of Headers go through one linear, case-blind search, so they
 * agree on what counts as the same name.
 */
#include <algorithm>
#include <cmath>

#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the process locale.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<Header> request_headers(std::string_view user_agent) {
  // A user agent made of blanks alone counts as not given.
  const std::string_view ua = trim(user_agent).empty() ? CHROME_UA : trim(user_agent);
  return {
      {"User-Agent", std::string(ua)},
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
      {"Accept-Language", "fr-FR,fr;q=0.9,en-US;q=0.8,en;q=0.7"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Upgrade-Insecure-Requests", "1"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"sec-ch-ua", R"("Chromium";v="124", "Google Chrome";v="124", "Not-A.Brand";v="99")"},
      {"sec-ch-ua-mobile", "?0"},
      {"sec-ch-ua-platform", R"("Windows")"},
  };
}

std::size_t Headers::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (iequals(items_[i].name, name)) return i;
  }
  return items_.size();
}

void Headers::add(std::string_view name, std::string_view value) {
  const std::size_t i = index_of(name);
  if (i < items_.size()) {
    // Adding "a" and then "b" under one name, in any case, leaves the single value "a, b".
    items_[i].value.append(", ").append(value);
  } else {
    items_.push_back({std::string(name), std::string(value)});
  }
}

std::string Headers::get(std::string_view name) const {
  const std::size_t i = index_of(name);
  return i < items_.size() ? items_[i].value : std::string();
}

bool Headers::has(std::string_view name) const {
  return index_of(name) < items_.size();
}

Request& Request::timeout(double seconds) {
  // Zero and negative values become 1 ms, since libcurl reads a zero connection time-out as its
  // own default; 2.5 gives 2500 ms. total_timeout keeps its value.
  const auto ms = std::chrono::milliseconds(std::llround(std::max(seconds, 0.001) * 1000.0));
  connect_timeout = ms;
  read_timeout = ms;
  return *this;
}

}  // namespace vellumkit::support::net
