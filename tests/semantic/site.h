// Page records for the semantic tests: content pages with chosen words and
// links, and small sites built from topic vocabularies.
#pragma once

#include <string>
#include <vector>

#include "vellumkit/support/json.h"

namespace vktest {

using vellumkit::json;

inline const std::string kHost = "https://site.test";

// A content page of `words` words; `text` is repeated to reach 40 words.
inline json content_page(const std::string& path, const std::string& text, int words = 200) {
  std::string body = text;
  while (std::count(body.begin(), body.end(), ' ') < 45) body += " " + text;
  return {{"url", kHost + path},
          {"final_url", kHost + path},
          {"status", 200},
          {"content_type_html", true},
          {"word_count", words},
          {"text", body},
          {"title", ""},
          {"h1", json::array()},
          {"internal_links", json::array()}};
}

inline void add_link(json& page, const std::string& path, json ctxs = json(),
                     const std::string& anchor = "lien", bool nofollow = false) {
  json link = {{"url", kHost + path}, {"anchor", anchor}, {"nofollow", nofollow}};
  if (!ctxs.is_null()) link["ctxs"] = std::move(ctxs);
  page["internal_links"].push_back(std::move(link));
}

// Word `i` of topic `t`: letters only, distinct across topics ("tqab", ...).
inline std::string topic_word(int t, int i) {
  std::string w = "t";
  w += static_cast<char>('a' + t % 26);
  w += static_cast<char>('a' + t / 26);
  w += static_cast<char>('a' + i % 26);
  w += static_cast<char>('a' + (i / 26) % 26);
  return w;
}

// A text of topic `t` for page `p`: 12 words shared by the topic and 3 of the page's own.
inline std::string topic_text(int t, int p) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += topic_word(t, i) + " ";
  for (int i = 0; i < 3; ++i) text += topic_word(t, 100 + p * 3 + i) + " ";
  return text;
}

}  // namespace vktest
