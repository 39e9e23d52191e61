// The facts of one page record that the issue rules read, taken once per page.
// Missing or ill-typed fields read as their defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/seo/issue_context.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

struct PageView {
  explicit PageView(const json& page);

  const json& page;
  const std::string& url;
  const std::string& final_url;  // "" when missing (no fall-back to url)
  std::optional<int> status;     // whole-number status; nothing in error records
  bool has_error = false;
  bool html = false;             // text/html with a status in 1..399
  bool served = false;           // html with a status below 300
  bool indexable = false;        // `indexable` exactly true
  bool clean_indexable = false;  // indexable and not redirected
  std::size_t chain_hops = 0;

  std::string url_key;
  std::string final_key;      // key of final_url
  std::string dup_final_key;  // key of final_url, else of url
  std::string lang;           // trimmed, lower-cased, cut at the first "-"
  const std::string& title;
  const std::string& description;
  bool has_h1 = false;
  std::string first_h1;
  UrlKeySet alternates;  // keys of the hreflang entries' URLs

  // "lang|value" with the value trimmed and lower-cased.
  std::string dup_key(std::string_view value) const;
};

// Text without surrounding Unicode white space, lower-cased.
std::string fold(std::string_view text);
// True when the text holds only Unicode white space.
bool blank(std::string_view text);

// Scheme "http", host without "www." and lower-cased, path without one trailing
// "/" and lower-cased, then "?query"; the raw text when the URL does not parse.
std::string canonical_form(std::string_view url);
// The redirect only switched scheme, "www.", a trailing slash or letter case.
bool benign_normalisation(const PageView& page);
// Uppercase, "_", "%20" or white space in the path; over 115 characters;
// a tracking parameter.
bool url_quality_flaw(std::string_view url);
// No H1 above lower headings, or a level from H3 to H6 without the level above.
bool heading_hierarchy_broken(const json& page);

struct HreflangFindings {
  bool no_return = false;  // a crawled target declares alternates but not this page
  bool non_200 = false;    // a target's known status is neither 0 nor 200
  bool x_default = false;
};
HreflangFindings hreflang_check(const PageView& page, const IssueContext& ctx);

// A JSON-LD node of a known type lacks a member its rich result needs.
bool structured_data_incomplete(const json& page);
// Some schema type contains "article", "blogposting" or "newsarticle".
bool article_typed(const json& page);

}  // namespace vellumkit::seo
