// Page records for the issue and link tests: a served HTML page that raises no
// issue at all, to which each test adds the one fault it looks at.
#pragma once

#include <string>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/support/json.h"

namespace vktest {

using vellumkit::json;

// The name goes into the title, description, H1 and JSON-LD. Pages built with the default name
// share all of these, so a test on duplicates between pages must pass distinct names.
inline json clean_page(const std::string& url, const std::string& name = "page") {
  json rec = {{"url", url},
              {"final_url", url},
              {"status", 200},
              {"redirect_chain", json::array()},
              {"response_time_ms", 120},
              {"content_type", "text/html; charset=utf-8"},
              {"content_type_html", true},
              {"error", nullptr}};
  // update overwrites keys that already exist, so the content fields have to be set after it; set
  // before, they could be reset to blank values.
  rec.update(vellumkit::crawler::_blank_fields());
  rec["lang"] = "fr";
  // The fixed text takes 39 characters, so the default name gives 43, and a name of more than 21
  // would pass the upper limit.
  rec["title"] = "Titre de la page " + name + " pour le référencement";  // 30..60
  rec["meta_description"] = std::string(100, 'd') + " " + name;          // 70..160
  rec["h1"] = json{"Un H1 pour " + name};
  rec["word_count"] = 400;
  rec["og"] = {{"title", "t"}, {"description", "d"}, {"image", "i"}};
  rec["twitter"] = {{"card", "summary"}, {"title", "t"}, {"image", "i"}};
  rec["viewport"] = "width=device-width";
  // The canonical points to the page itself; a test that changes the URL afterwards must change
  // this too, or the page looks canonicalised.
  rec["canonical"] = url;
  rec["cache_control"] = "max-age=60";
  rec["json_ld"] = json{{{"@type", "WebPage"}, {"name", name}}};
  rec["schema_types"] = json{"WebPage"};
  rec["depth"] = 1;
  rec["indexable"] = true;
  rec["indexability_reason"] = "Indexable";
  rec["uncrawlable_links"] = json::array();
  rec["invalid_links"] = json::array();
  return rec;
}

// A page that got no answer: the status is null rather than 0, the error holds the message, and
// the content fields keep their blank values.
inline json error_page(const std::string& url, const std::string& error = "Timeout") {
  json rec = {{"url", url},
              {"final_url", url},
              {"status", nullptr},
              {"redirect_chain", json::array()},
              {"response_time_ms", 30000},
              {"content_type", ""},
              {"content_type_html", false},
              {"error", error}};
  rec.update(vellumkit::crawler::_blank_fields());
  rec["indexable"] = false;
  return rec;
}

// One step of a redirect chain; a page's "redirect_chain" is an array of these, so a single hop
// still has to be wrapped.
inline json hop(const std::string& from, const std::string& to, int status = 301) {
  return {{"from", from}, {"to", to}, {"status", status}};
}

inline json link(const std::string& url, bool nofollow = false) {
  return {{"url", url}, {"anchor", "a"}, {"nofollow", nofollow}};
}

}  // namespace vktest
