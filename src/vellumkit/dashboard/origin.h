// Protection against requests from other web pages and DNS rebinding.
#pragma once

#include <string>

namespace vellumkit::dashboard {

// True when the Host, Origin and Sec-Fetch-Site headers (empty when absent)
// are acceptable for the local dashboard. Missing headers never refuse.
bool _origin_ok(const std::string& host, const std::string& origin,
                const std::string& sec_fetch_site);

// Host name of an origin or URL ("http://[::1]:8765" gives "::1"), lower-cased;
// empty when it has none (as for "null").
std::string origin_host(const std::string& origin);

}  // namespace vellumkit::dashboard
