// The site information gathered at the start of a crawl with a handful of
// requests: the content-management system the home page reveals, the robots that
// robots.txt shuts out, the presence of llms.txt, agents.md and security.txt, and
// whether plain http leads to https. A fact that could not be read is "unknown",
// never "absent". Request failures never leave these functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/support/net/http.h"

namespace vellumkit::audit {

inline constexpr std::array<std::string_view, 15> AI_BOTS = {
    "GPTBot",       "ChatGPT-User",       "OAI-SearchBot", "ClaudeBot",
    "anthropic-ai", "Claude-Web",         "PerplexityBot", "Google-Extended",
    "CCBot",        "Bytespider",         "Amazonbot",     "Applebot-Extended",
    "cohere-ai",    "Meta-ExternalAgent", "Diffbot"};

inline constexpr std::array<std::string_view, 6> SE_BOTS = {
    "Googlebot", "Bingbot", "Slurp", "DuckDuckBot", "Baiduspider", "YandexBot"};

// A content-management system and the markers (lower case) that reveal it in the
// home page blob; tried in this order.
struct CmsSignature {
  std::string_view name;
  std::vector<std::string_view> markers;
  bool js_rendered;
};
const std::vector<CmsSignature>& cms_signatures();

// Characters of the home page text kept in the blob.
inline constexpr std::size_t HOME_BLOB_CHARS = 200000;

// {cms, cms_js_rendered, robots: {has_robots, ai_blocked, se_blocked,
// content_signal_noai}, tech: {https, http_to_https, robots_txt,
// robots_sitemap_directive, robots_disallow_count, ai_blocked, llms_txt,
// agents_md, security_txt}}.
json site_info(support::net::HttpClient& session, std::string_view start_url,
               std::string_view domain, double timeout);

// The first matching system for a lower-cased blob, or nullptr.
const CmsSignature* match_cms(std::string_view blob);

// GET following redirects: (status, text), text "" when empty; (nullopt, "") on
// any failure.
std::pair<std::optional<long>, std::string> _fetch(support::net::HttpClient& session,
                                                   const std::string& url, double timeout);

// "present" for 200, "absent" for 404 or 410, "unknown" otherwise.
std::string _probe(support::net::HttpClient& session, const std::string& url, double timeout);

// "present" at the first present URL (later ones are not requested), "absent" when
// every one is absent, "unknown" otherwise.
std::string _probe_any(support::net::HttpClient& session, const std::vector<std::string>& urls,
                       double timeout);

}  // namespace vellumkit::audit
