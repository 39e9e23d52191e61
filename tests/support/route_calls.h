// Calling dashboard routes in tests without a socket: a request as the HTTP
// frame builds it, and the whole body of a reply (its stream run when it has one).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellumkit/dashboard/http_types.h"

namespace vktest {

using Params = std::vector<std::pair<std::string, std::string>>;

inline vellumkit::dashboard::Request make_request(const std::string& method,
                                                  const std::string& path, const Params& query = {},
                                                  const std::string& body = "") {
  vellumkit::dashboard::Request req;
  req.method = method;
  req.path = path;
  req.target = path;
  for (std::size_t i = 0; i < query.size(); ++i) {
    req.target += (i ? "&" : "?") + query[i].first + "=" + query[i].second;
  }
  req.query = query;
  req.body = body;
  return req;
}

inline std::string body_of(const vellumkit::dashboard::Reply& r) {
  if (!r.stream) return r.body;
  std::string out;
  r.stream([&out](std::string_view block) {
    out.append(block);
    return true;
  });
  return out;
}

}  // namespace vktest
