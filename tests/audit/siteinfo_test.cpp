/*
 * Tests the facts gathered about a site as a whole: its content management system, its robots
 * rules and the well-known files it offers. site_info is run once against a local server for a
 * full result, then against FnClient, whose function invents timeouts and https answers for
 * made-up hosts. The recurring rule is that a probe says "absent" only when the server really
 * answered so, and "unknown" otherwise. The helpers _probe_any, _fetch and match_cms are also
 * called directly.
 */
#include "vellumkit/audit/siteinfo.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_server.h"
#include "vellumkit/support/net/session.h"

namespace vellumkit::audit {
namespace {

using vktest::Reply;
namespace net = support::net;

TEST(SiteInfo, ReadsTheHomePageRobotsAndWellKnownFiles) {
  vktest::ScriptedServer site;
  // The page names two systems, and WordPress must win over the later "drupal". The mixed case of
  // AI-Train checks that the signal is read without regard to case.
  site.on("/", Reply::html("<html><link href=\"/wp-content/x.css\">drupal</html>")
                   .header("Content-Signal", "search=yes, AI-Train=no"));
  // The expected Disallow count is 4 although there are three such lines: the one shared by GPTBot
  // and CCBot counts once for each agent, giving 1 + 2 + 1.
  site.on("/robots.txt", Reply::text("User-agent: *\nDisallow: /private/\n"
                                     "Sitemap: /sitemap.xml\n"
                                     "User-agent: GPTBot\nUser-agent: CCBot\nDisallow: /\n"
                                     "User-agent: Googlebot\nDisallow: /\n",
                                     "text/plain"));
  site.on("/llms.txt", Reply::text("# llms", "text/plain"));
  site.on("/AGENTS.md", Reply::text("# agents", "text/markdown"));
  // A refusal does not prove the file is missing, so 403 leads to "unknown".
  site.on("/security.txt", Reply::status_only(403));
  site.start();
  net::Session session;
  const json info = site_info(session, site.url("/"), site.url("/").substr(7), 5);
  const json expected = {{"cms", "WordPress"},
                         {"cms_js_rendered", false},
                         {"robots",
                          {{"has_robots", true},
                           {"ai_blocked", {"GPTBot", "CCBot"}},
                           {"se_blocked", {"Googlebot"}},
                           {"content_signal_noai", true}}},
                         {"tech",
                          {{"https", false},
                           {"http_to_https", "no"},
                           {"robots_txt", "present"},
                           {"robots_sitemap_directive", true},
                           {"robots_disallow_count", 4},
                           {"ai_blocked", {"GPTBot", "CCBot"}},
                           {"llms_txt", "present"},
                           {"agents_md", "present"},
                           {"security_txt", "unknown"}}}};
  EXPECT_EQ(info, expected) << info.dump(1);
  // The lower-case name was tried and missed, /AGENTS.md was found, and the search stopped before
  // the .well-known address.
  EXPECT_EQ(site.count("/agents.md"), 1);
  EXPECT_EQ(site.count("/.well-known/agents.md"), 0);
}

// A client answering through a function, for outcomes a local server cannot give.
class FnClient : public net::HttpClient {
 public:
  explicit FnClient(std::function<net::Response(const net::Request&)> fn) : fn_(std::move(fn)) {}
  // Runs in the caller's thread with no network, so tests can record the requests in the order
  // they are made.
  net::Response fetch(const net::Request& request) override { return fn_(request); }

 private:
  std::function<net::Response(const net::Request&)> fn_;
};

// The failure field keeps its default; a test that wants a failed request sets it on the result.
net::Response answer(long status, std::string final_url) {
  net::Response r;
  r.status = status;
  r.final_url = std::move(final_url);
  return r;
}

TEST(SiteInfo, WhatCouldNotBeReadIsUnknownNeverAbsent) {
  FnClient nothing([](const net::Request& r) {
    net::Response out;
    out.failure = net::Failure::timeout;
    out.final_url = r.url;
    return out;
  });
  const json info = site_info(nothing, "https://s.fr/", "s.fr", 10);
  EXPECT_EQ(info["cms"], "");
  // has_robots is a plain flag and turns false here, so only the tech entry tells "could not be
  // read" from "not there".
  EXPECT_EQ(info["robots"]["has_robots"], false);
  // No response arrived, so this can only come from the scheme of the address.
  EXPECT_EQ(info["tech"]["https"], true);
  for (const char* key : {"http_to_https", "robots_txt", "llms_txt", "agents_md", "security_txt"}) {
    EXPECT_EQ(info["tech"][key], "unknown") << key;
  }
}

TEST(SiteInfo, ProbesAndRedirectToHttps) {
  std::vector<std::string> asked;
  FnClient client([&](const net::Request& r) {
    asked.push_back(r.url);
    // Landing on an https address is what makes http_to_https "yes".
    if (r.url == "http://s.fr/") return answer(200, "https://s.fr/");
    // 410 counts as absent, just like 404.
    if (r.url == "https://s.fr/robots.txt") return answer(410, r.url);
    if (r.url == "https://s.fr/.well-known/security.txt") return answer(404, r.url);
    // The .well-known address answers 404 but this one times out, and one unanswered probe is
    // enough to keep the result from being "absent".
    if (r.url == "https://s.fr/security.txt") {
      net::Response late = answer(0, r.url);
      late.failure = net::Failure::timeout;
      return late;
    }
    return answer(404, r.url);
  });
  const json info = site_info(client, "https://s.fr/page", "s.fr", 10);
  EXPECT_EQ(info["tech"]["http_to_https"], "yes");
  EXPECT_EQ(info["tech"]["robots_txt"], "absent");
  EXPECT_EQ(info["tech"]["llms_txt"], "absent");
  EXPECT_EQ(info["tech"]["agents_md"], "absent");
  EXPECT_EQ(info["tech"]["security_txt"], "unknown");
  EXPECT_EQ(asked.front(), "https://s.fr/page");

  // The timeout sits between two 404 answers, so a later clear answer must not overwrite the
  // doubt.
  EXPECT_EQ(
      _probe_any(client, {"https://s.fr/x", "https://s.fr/security.txt", "https://s.fr/y"}, 10),
      "unknown");
  // A failed request gives no status at all; the raw 0 is not passed on.
  EXPECT_EQ(_fetch(client, "https://s.fr/security.txt", 10),
            (std::pair<std::optional<long>, std::string>{std::nullopt, ""}));
}

TEST(SiteInfo, ContentManagementSystemsAreTriedInOrder) {
  // The first sample also contains "drupal", so it fails if the order of the signatures changes.
  // The Wix sample has the form of a response header, not of HTML.
  const std::pair<const char*, const char*> cases[] = {
      {"<link href=\"/wp-content/a.css\"> drupal", "WordPress"},
      {"<meta name=\"generator\" content=\"wordpress 6.5\">", "WordPress"},
      {"<script src=\"//cdn.shopify.com/s/x.js\">", "Shopify"},
      {"x-wix-request-id:123", "Wix"},
      {"<img src=\"https://static1.squarespace.com/a.png\">", "Squarespace"},
      {"<html data-wf-page=\"1\">", "Webflow"},
      {"<a href=\"/sites/default/files/x.pdf\">", "Drupal"},
      {"<script src=\"/media/jui/js/x.js\">", "Joomla"},
      {"<meta name=\"generator\" content=\"ghost 5.8\">", "Ghost"},
      {"<script src=\"//js.hs-scripts.com/1.js\">", "HubSpot"},
      {"<img src=\"https://framerusercontent.com/i.png\">", "Framer"},
  };
  for (const auto& [blob, name] : cases) {
    const CmsSignature* cms = match_cms(blob);
    // A null result ends the test here, before cms is dereferenced below.
    ASSERT_NE(cms, nullptr) << blob;
    EXPECT_EQ(cms->name, name) << blob;
  }
  EXPECT_EQ(match_cms("<html><body>plain</body></html>"), nullptr);
  EXPECT_TRUE(match_cms("x-wix-request-id:1")->js_rendered);
  EXPECT_FALSE(match_cms("wp-includes")->js_rendered);
}

}  // namespace
}  // namespace vellumkit::audit
