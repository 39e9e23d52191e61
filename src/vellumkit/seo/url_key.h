// The URL key under which the issue rules and the link lists compare URLs: the
// text up to the first "#", with one trailing "/" removed (only one).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "vellumkit/support/json.h"

namespace vellumkit::seo {

inline std::string_view url_key_view(std::string_view url) {
  if (const auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

inline std::string url_key(std::string_view url) {
  return std::string(url_key_view(url));
}

// A JSON value's key: text gives its key, anything else (null included) "".
inline std::string url_key_json(const json& url) {
  return url.is_string() ? url_key(url.get_ref<const std::string&>()) : std::string();
}

using UrlKeySet = std::unordered_set<std::string>;

// The URL keys of a list of URL texts (non-texts and empty keys skipped).
inline UrlKeySet url_key_set(const json& urls) {
  UrlKeySet keys;
  if (!urls.is_array()) return keys;
  for (const json& u : urls) {
    if (std::string k = url_key_json(u); !k.empty()) keys.insert(std::move(k));
  }
  return keys;
}

}  // namespace vellumkit::seo
