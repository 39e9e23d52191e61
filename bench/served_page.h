// The base of a generated page record: a served HTML page (status 200, no
// redirect, French) with every other field of the page record at its blank
// value; benchmarks fill in the rest.
#pragma once

#include <string>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/support/json.h"

namespace bench_pages {

inline vellumkit::json served_page(const std::string& url, int response_ms) {
  vellumkit::json rec = {{"url", url},
                         {"final_url", url},
                         {"status", 200},
                         {"redirect_chain", vellumkit::json::array()},
                         {"response_time_ms", response_ms},
                         {"content_type", "text/html"},
                         {"content_type_html", true},
                         {"error", nullptr}};
  rec.update(vellumkit::crawler::_blank_fields());
  rec["lang"] = "fr";
  return rec;
}

}  // namespace bench_pages
