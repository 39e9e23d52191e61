/*
 * Builds one JSON object of facts about a site by sending requests one after another and filling
 * in a template of defaults. The home page gives the content-management system and the
 * Content-Signal flag, robots.txt the blocked robots and rule counts, and status-only probes the
 * remaining files. Each step overwrites just what it could establish, so a failed request leaves
 * the default standing. The template must therefore be in place before the reading steps run.
 */
#include "vellumkit/audit/siteinfo.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "vellumkit/audit/robots.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::audit {

namespace net = support::net;

namespace {

// The first `chars` code points of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t chars) {
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so a cut never splits a character: for
  // "éa" and one character, the cut falls at byte 2, after the whole "é".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80 && seen++ == chars) return text.substr(0, i);
  }
  return text;
}

// Redirects are followed for every request made here; callers that need just the status or the
// final URL skip the body.
net::Request get(const std::string& url, double timeout, net::BodyMode body) {
  net::Request request{.url = url, .redirects = net::Redirects::follow, .body = body};
  request.timeout(timeout);
  return request;
}

// Home page: the blob (text, then every header as name:value), lower-cased.
void read_home(net::HttpClient& session, std::string_view start_url, double timeout, json& info) {
  const net::Response home =
      session.fetch(get(std::string(start_url), timeout, net::BodyMode::read));
  // Leaving early keeps the defaults: no system named and no signal.
  if (!home.answered() || !home.ok()) return;
  // The page text is cut before the headers are added, so a long page cannot push header markers
  // such as "x-wix-" out of the blob.
  std::string blob(first_chars(home.text(), HOME_BLOB_CHARS));
  blob += ' ';
  bool first = true;
  for (const auto& h : home.headers.items()) {
    if (!first) blob += ' ';
    first = false;
    blob += h.name + ":" + h.value;
  }
  // The markers are lower case and the search is case-sensitive, so this must come before
  // match_cms.
  blob = support::lower_ascii(blob);
  if (const CmsSignature* cms = match_cms(blob)) {
    info["cms"] = std::string(cms->name);
    info["cms_js_rendered"] = cms->js_rendered;
  }
  // A substring test: "search=yes, AI-Train=no" sets the flag, while spaces around the "=" would
  // prevent it.
  info["robots"]["content_signal_noai"] =
      support::lower_ascii(home.headers.get("Content-Signal")).find("ai-train=no") !=
      std::string::npos;
}

// Names are reported in the table's order and spelling, although _is_blocked compares them in
// lower case.
json blocked(const RobotsGroups& groups, const auto& bots) {
  json out = json::array();
  for (std::string_view bot : bots) {
    if (_is_blocked(groups, bot)) out.push_back(std::string(bot));
  }
  return out;
}

// The line has to begin with "sitemap:", in any case and after optional white space. What follows
// the colon is not examined, and a directive behind "#" does not count.
bool has_sitemap_directive(std::string_view text) {
  std::string all(text);
  std::replace(all.begin(), all.end(), '\r', '\n');  // old Mac line ends too
  std::istringstream lines{all};
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t\r\f\v");
    if (first != std::string::npos &&
        support::lower_ascii(line.substr(first)).rfind("sitemap:", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Status 200 fills in the robots facts and 404 or 410 means "absent". With any other outcome
// "unknown" stays, so a refused or failed request is not mistaken for a missing file.
void read_robots(net::HttpClient& session, const std::string& root, double timeout, json& info) {
  const auto [status, text] = _fetch(session, root + "/robots.txt", timeout);
  json& tech = info["tech"];
  if (status == 200) {
    const RobotsGroups groups = _parse_robots_blocks(text);
    info["robots"]["has_robots"] = true;
    info["robots"]["ai_blocked"] = blocked(groups, AI_BOTS);
    info["robots"]["se_blocked"] = blocked(groups, SE_BOTS);
    tech["robots_txt"] = "present";
    tech["robots_sitemap_directive"] = has_sitemap_directive(text);
    std::size_t disallows = 0;
    // Values are counted per agent, empty ones included: two agents sharing a group of three
    // Disallow lines give 6.
    for (const auto& [agent, values] : groups) disallows += values.size();
    tech["robots_disallow_count"] = disallows;
    tech["ai_blocked"] = info["robots"]["ai_blocked"];
  } else if (status == 404 || status == 410) {
    tech["robots_txt"] = "absent";
  }
}

std::string http_to_https(net::HttpClient& session, std::string_view netloc, double timeout) {
  const net::Response r =
      session.fetch(get("http://" + std::string(netloc) + "/", timeout, net::BodyMode::skip));
  if (!r.answered()) return "unknown";
  // The answer depends on where the redirects end, not on the status: an error page reached over
  // https still gives "yes".
  return r.final_url.rfind("https://", 0) == 0 ? "yes" : "no";
}

}  // namespace

// Order decides between systems when a page carries markers of several. The table is static, so
// pointers handed out by match_cms stay valid.
const std::vector<CmsSignature>& cms_signatures() {
  static const std::vector<CmsSignature> signatures = {
      {"WordPress", {"wp-content", "wp-includes", "name=\"generator\" content=\"wordpress"}, false},
      {"Shopify", {"shopify.theme", "cdn.shopify.com", "myshopify.com"}, false},
      {"Wix", {"x-wix-", "static.wixstatic.com", "wix.com"}, true},
      {"Squarespace", {"squarespace.com", "static1.squarespace"}, true},
      {"Webflow", {"wf-", "webflow.com", "website-files.com"}, false},
      {"Drupal", {"sites/default/files", "drupal.settings", "drupal"}, false},
      {"Joomla", {"/media/jui/", "joomla"}, false},
      {"Ghost", {"name=\"generator\" content=\"ghost", "ghost.io"}, false},
      {"HubSpot", {"js.hs-scripts.com", "hubspot"}, false},
      {"Framer", {"framerusercontent.com", "framer.com"}, true},
  };
  return signatures;
}

// A blob holding both "wp-content" and "hubspot" is WordPress, since that row comes first,
// wherever the markers stand in the text.
const CmsSignature* match_cms(std::string_view blob) {
  for (const CmsSignature& sig : cms_signatures()) {
    for (std::string_view marker : sig.markers) {
      if (blob.find(marker) != std::string_view::npos) return &sig;
    }
  }
  return nullptr;
}

// The text comes back with any status, so callers must test the status before they trust the text
// to be the document asked for.
std::pair<std::optional<long>, std::string> _fetch(net::HttpClient& session, const std::string& url,
                                                   double timeout) {
  const net::Response r = session.fetch(get(url, timeout, net::BodyMode::read));
  if (!r.answered() || !r.ok()) return {std::nullopt, ""};
  return {r.status, r.text()};
}

std::string _probe(net::HttpClient& session, const std::string& url, double timeout) {
  const net::Response r = session.fetch(get(url, timeout, net::BodyMode::skip));
  if (!r.answered()) return "unknown";
  if (r.status == 200) return "present";
  if (r.status == 404 || r.status == 410) return "absent";
  return "unknown";
}

std::string _probe_any(net::HttpClient& session, const std::vector<std::string>& urls,
                       double timeout) {
  bool all_absent = true;
  for (const auto& url : urls) {
    const std::string verdict = _probe(session, url, timeout);
    if (verdict == "present") return verdict;
    // One address that could not be checked rules out "absent" for the whole list: absent then
    // unknown gives "unknown", unless a later address is present.
    if (verdict != "absent") all_absent = false;
  }
  return all_absent ? "absent" : "unknown";
}

json site_info(net::HttpClient& session, std::string_view start_url, std::string_view domain,
               double timeout) {
  (void)domain;  // the site is the start URL's own host
  const auto parts = support::split_url(start_url);
  const std::string scheme = parts ? parts->scheme : "";
  const std::string netloc = parts ? parts->netloc : "";
  const std::string root = scheme + "://" + netloc;

  // Every key is set up front, so the result has the same shape whichever requests fail.
  json info = {{"cms", ""},
               {"cms_js_rendered", false},
               {"robots",
                {{"has_robots", false},
                 {"ai_blocked", json::array()},
                 {"se_blocked", json::array()},
                 {"content_signal_noai", false}}},
               {"tech",
                {{"https", scheme == "https"},
                 {"http_to_https", "unknown"},
                 {"robots_txt", "unknown"},
                 {"robots_sitemap_directive", false},
                 {"robots_disallow_count", 0},
                 {"ai_blocked", json::array()},
                 {"llms_txt", "unknown"},
                 {"agents_md", "unknown"},
                 {"security_txt", "unknown"}}}};

  read_home(session, start_url, timeout, info);
  read_robots(session, root, timeout, info);
  json& tech = info["tech"];
  tech["llms_txt"] = _probe(session, root + "/llms.txt", timeout);
  // Many servers treat paths as case-sensitive, so both spellings are tried.
  tech["agents_md"] = _probe_any(
      session, {root + "/agents.md", root + "/AGENTS.md", root + "/.well-known/agents.md"},
      timeout);
  tech["security_txt"] =
      _probe_any(session, {root + "/.well-known/security.txt", root + "/security.txt"}, timeout);
  tech["http_to_https"] = http_to_https(session, netloc, timeout);
  return info;
}

}  // namespace vellumkit::audit
