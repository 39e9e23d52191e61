/*
 * Decides from a request's Host, Origin and Sec-Fetch-Site values whether it may go on. _origin_ok
 * runs three tests in turn and the first failure refuses. Origins are cut down to their host by
 * origin_host, then held against the same short list of local names as the Host value.
 */
#include "vellumkit/dashboard/origin.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vellumkit::dashboard {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Matches whole names without folding case, so callers must pass them lower-cased.
bool accepted(const std::string& name) {
  return name == "::1" || name == "localhost" || name == "127.0.0.1";
}

}  // namespace

std::string origin_host(const std::string& origin) {
  // The authority starts after "//" (with or without a scheme before it).
  std::size_t start = origin.find("//");
  if (start == std::string::npos) return {};
  std::string_view rest(origin);
  rest.remove_prefix(start + 2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return {};
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  return lower(std::string(host));
}

bool _origin_ok(const std::string& host_header, const std::string& origin_header,
                const std::string& sec_fetch_site) {
  std::string host = host_header;
  if (auto colon = host.rfind(':'); colon != std::string::npos) host.resize(colon);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  host = lower(host);
  if (!host.empty() && !accepted(host)) return false;

  const std::string origin = trim(origin_header);
  // A present origin without a host, such as "null", gives an empty name that is not on the list
  // and so refuses, unlike an absent header.
  if (!origin.empty() && !accepted(origin_host(origin))) return false;

  const std::string site = lower(trim(sec_fetch_site));
  if (!site.empty() && site != "same-origin" && site != "same-site" && site != "none") return false;
  return true;
}

}  // namespace vellumkit::dashboard
