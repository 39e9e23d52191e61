#include <array>
#include <string_view>

#include "vellumkit/dashboard/server.h"

namespace vellumkit::dashboard {

namespace {

// Page fields that only the single-page route sends.
constexpr std::array<std::string_view, 12> SERVEUR_SEUL = {
    "toc",          "text",          "amphtml",          "favicon",
    "set_cookies",  "content_text",  "head_scripts",     "http_version",
    "x_powered_by", "date_modified", "security_headers", "question_headings"};

bool server_only(std::string_view key) {
  for (auto k : SERVEUR_SEUL) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

bool is_server_only_field(std::string_view key) {
  return server_only(key);
}

vellumkit::json AppServer::_light(const vellumkit::json& rec) {
  if (!rec.is_object()) return rec;
  vellumkit::json out = vellumkit::json::object();
  for (auto it = rec.begin(); it != rec.end(); ++it) {
    const std::string& key = it.key();
    if (server_only(key)) continue;
    if ((key == "internal_links" || key == "external_links") && it.value().is_array()) {
      vellumkit::json links = vellumkit::json::array();
      for (const auto& link : it.value()) {
        if (link.is_object() && link.contains("ctxs")) {
          vellumkit::json copy = link;
          copy.erase("ctxs");
          links.push_back(std::move(copy));
        } else {
          links.push_back(link);
        }
      }
      out[key] = std::move(links);
    } else {
      out[key] = it.value();
    }
  }
  return out;
}

}  // namespace vellumkit::dashboard
