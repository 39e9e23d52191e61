/*
 * Checks how links and resource references in a page become the link fields of an extracted
 * record. Most tests feed inline HTML through the full extraction, either directly or with
 * links_of, and compare one field with literal JSON. The others call the helpers for context
 * tokens, noise, host forms and URL resolution directly, to pin down rules that the record shows
 * only indirectly. The tests share no state, and the expected lists also fix entry order, caps and
 * truncation.
 */
#include "vellumkit/extractor/links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vellumkit/extractor/extractor.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/url.h"

namespace vellumkit::extractor {
namespace {

// Runs the whole extraction and hands back a single field. The default address matters to the
// results: being https, it makes a reference such as //x/i.png secure, and its host decides which
// links are internal.
json links_of(const std::string& html, const char* field,
              const char* url = "https://example.com/dir/page") {
  return extract(url, html)[field];
}

TEST(Links, FragmentsShareOneEntryAndCollectContexts) {
  json internal = links_of(R"H(<nav class="menu"><a href="/a#one">A</a></nav>
      <main><p><a href="/a#two"> A   again </a></p></main>
      <main><p><a href="/a#three">third</a></p></main>)H",
                           "internal_links");
  ASSERT_EQ(internal.size(), 1u);
  EXPECT_EQ(internal[0]["url"], "https://example.com/a#one");
  EXPECT_EQ(internal[0]["anchor"], "A");
  EXPECT_EQ(internal[0]["ctxs"], json::parse(R"H([["menu","nav"],["main"]])H"));
}

// The rel value is matched as a token regardless of case, so "external NoFollow" counts. The third
// link differs from the second only by its fragment and merges into it, which leaves two entries
// and keeps the anchor "2".
TEST(Links, NofollowMakesASecondEntry) {
  json internal = links_of(R"H(<a href="/x">1</a><a href="/x" rel="external NoFollow">2</a>
      <a href="/x#f" rel="nofollow">3</a>)H",
                           "internal_links");
  ASSERT_EQ(internal.size(), 2u);
  EXPECT_EQ(internal[0]["nofollow"], false);
  EXPECT_EQ(internal[1]["nofollow"], true);
  EXPECT_EQ(internal[1]["anchor"], "2");
}

// A page of many links, internal and external interleaved, with repeats that
// differ by fragment or by nofollow: each distinct (URL without fragment,
// nofollow) gives one entry, in order of first appearance, with the anchor and
// fragment of its first occurrence and the contexts of its repeats.
TEST(Links, ManyLinksKeepTheFirstOfEachIdentityInOrder) {
  constexpr int kLinks = 100000;
  std::string html = "<body><nav>";
  struct Expected {
    std::string url, anchor;
    bool nofollow;
  };
  std::vector<Expected> internal, external;
  std::set<std::pair<std::string, bool>> seen;
  for (int i = 0; i < kLinks; ++i) {
    // Every fifth link repeats an earlier target with another fragment, every
    // seventh is nofollow; targets alternate between two hosts.
    const int target = i % 5 == 4 ? i / 3 : i;
    // Nofollow depends on i and not on the target, so a repeated target may carry either flag and
    // then forms a separate identity.
    const bool nofollow = i % 7 == 0;
    const bool is_internal = target % 2 == 0;
    const std::string base =
        std::string(is_internal ? "https://example.com/p" : "http://other.test/p") +
        std::to_string(target);
    const std::string url = base + "#f" + std::to_string(i);
    if (i == kLinks / 2) html += "</nav><footer>";
    html += "<a href=\"" + url + "\"" + (nofollow ? " rel=nofollow" : "") + ">lien " +
            std::to_string(i) + "</a>\n";
    // The set mirrors the extractor's identity rule, and only a new pair adds an expectation. For
    // example, i = 4 gives target 1 without nofollow, already seen at i = 1, so nothing is added;
    // i = 14 gives target 4 with nofollow, a new pair, and since 4 is even it goes to the internal
    // list.
    if (seen.emplace(base, nofollow).second) {
      (is_internal ? internal : external).push_back({url, "lien " + std::to_string(i), nofollow});
    }
  }
  html += "</footer></body>";
  const json record = extract("https://example.com/", html);
  const json& got_internal = record["internal_links"];
  const json& got_external = record["external_links"];
  ASSERT_EQ(got_internal.size(), internal.size());
  ASSERT_EQ(got_external.size(), external.size());
  for (std::size_t i = 0; i < external.size(); ++i) {
    const json want = {{"url", external[i].url},
                       {"anchor", external[i].anchor},
                       {"nofollow", external[i].nofollow}};
    // External entries are compared whole, so an extra key such as ctxs would fail here. Internal
    // entries do carry ctxs and are therefore compared field by field below.
    ASSERT_EQ(got_external[i], want) << i;
  }
  for (std::size_t i = 0; i < internal.size(); ++i) {
    ASSERT_EQ(got_internal[i]["url"], internal[i].url) << i;
    ASSERT_EQ(got_internal[i]["anchor"], internal[i].anchor) << i;
    ASSERT_EQ(got_internal[i]["nofollow"], internal[i].nofollow) << i;
  }
  // A target first linked in the nav and repeated in the footer has both contexts.
  const std::string repeated = "https://example.com/p" + std::to_string((kLinks / 2 + 4) / 3);
  // The target is (50000 + 4) / 3 = 16668, even and so internal. It is first linked at i = 16668,
  // inside the nav, and again at i = 50004, in the footer. Neither index is a multiple of 7, so
  // both links have the same identity and their contexts meet in one entry. The fragment is
  // removed before comparing because the entry keeps the one of its first link, #f16668.
  const auto it = std::find_if(got_internal.begin(), got_internal.end(), [&](const json& e) {
    return support::without_fragment(e["url"].get<std::string>()) == repeated;
  });
  ASSERT_NE(it, got_internal.end());
  EXPECT_EQ((*it)["ctxs"], json::parse(R"([["nav"],["footer"]])"));
  // The record's lists are those of the tree read on its own.
  const HtmlDoc doc = parse_html(html);
  EXPECT_EQ(_links(doc.get(), "https://example.com/", LinkKind::external), got_external);
  EXPECT_EQ(_links(doc.get(), "https://example.com/", LinkKind::internal), got_internal);
}

// Hosts are compared without regard to case and after dropping the scheme's default port, while
// the scheme itself is ignored: an http link on port 80 is internal to an https page. A www prefix
// or another port makes the link external. The stored URL keeps the host's case and the port as
// written. Fragment-only, blank, missing and unparseable references, like those with schemes other
// than http and https, appear in neither list.
TEST(Links, InternalMeansSameHostFormWithoutDefaultPort) {
  json record = extract("https://example.com/", R"H(
      <a href="https://www.example.com/w">www</a>
      <a href="https://EXAMPLE.com:443/p">port</a>
      <a href="http://example.com:80/h">http</a>
      <a href="//example.com:8443/o">other port</a>
      <a href="mailto:x@example.com">m</a><a href="tel:+33">t</a><a href="javascript:void(0)">j</a>
      <a href="#top">top</a><a href="ftp://example.com/f">ftp</a><a href="  ">blank</a><a>none</a>
      <a href="http://[::1/x">bad</a>)H");
  std::vector<std::string> internal, external;
  for (const json& l : record["internal_links"]) internal.push_back(l["url"]);
  for (const json& l : record["external_links"]) external.push_back(l["url"]);
  EXPECT_EQ(internal,
            (std::vector<std::string>{"https://EXAMPLE.com:443/p", "http://example.com:80/h"}));
  EXPECT_EQ(external,
            (std::vector<std::string>{"https://www.example.com/w", "https://example.com:8443/o"}));
  EXPECT_FALSE(record["external_links"][0].contains("ctxs"));
}

// Tokens come from the ancestors' ids, classes and some of their tag names, lowercased and sorted.
// The anchor's own id "target" is absent, as are the tags li, ul, body and html, although body
// still contributes its class "home". Noise such as wp-block and has-x is dropped, and so is the
// class longer than thirty characters.
TEST(Links, ContextTokens) {
  HtmlDoc doc =
      parse_html(R"H(<body class="home wp-custom-logo"><header id="Top" class="site-header">
      <nav class="Main-Nav wp-block has-x is-open a-very-long-class-name-beyond-thirty-chars">
      <ul><li><a id="target" href="/x">x</a></li></ul></nav></header></body>)H");
  const xmlNode* anchor = nullptr;
  // anchor points into the tree owned by doc, so doc has to stay alive until the tokens have been
  // read.
  walk(reinterpret_cast<const xmlNode*>(doc.get()), [&](const xmlNode* n) {
    if (is_element(n, "a")) anchor = n;
    return true;
  });
  ASSERT_NE(anchor, nullptr);
  // li, ul, nav, header, body, html: six ancestors, then the walk stops.
  EXPECT_EQ(_ctx_tokens(anchor),
            (std::vector<std::string>{"header", "home", "main-nav", "nav", "site-header", "top"}));
}

// The prefix list is the noise pattern without its regular expression.
TEST(Links, NoisePrefixesMatchTheNoisePattern) {
  // The expected value is computed from CTX_NOISE, so this test proves agreement and not which
  // tokens are noise. A change to the pattern needs the same change in is_ctx_noise.
  const support::Regex noise{std::string(CTX_NOISE)};
  // Near misses sit beside likely matches, such as "has" and "has-text" or "single" and
  // "singleton", because a prefix test most easily departs from the pattern at word ends and on
  // the empty token.
  for (std::string_view token : {"wp-block",
                                 "wp",
                                 "elementor-kit-5",
                                 "hostinger",
                                 "postid-12",
                                 "page-id-3",
                                 "page-templatex",
                                 "single",
                                 "singleton",
                                 "post-template-default",
                                 "admin-bar",
                                 "logged-in",
                                 "theme-dark",
                                 "woocommerce-page",
                                 "has-text",
                                 "has",
                                 "is-open",
                                 "isolated",
                                 "x-wp-",
                                 "",
                                 "main-nav",
                                 "page",
                                 "post",
                                 "themes"}) {
    EXPECT_EQ(is_ctx_noise(token), noise.search(token)) << token;
  }
}

// A port is dropped only when it is the default of the given scheme, so 443 survives under http.
// The www prefix is kept, which is why www hosts count as external.
TEST(Links, NormNetloc) {
  EXPECT_EQ(_norm_netloc("https", "Example.COM:443"), "example.com");
  EXPECT_EQ(_norm_netloc("http", "example.com:443"), "example.com:443");
  EXPECT_EQ(_norm_netloc("http", "www.example.com:80"), "www.example.com");
}

// Entries hold the href as written, not a resolved URL. Whitespace in the path makes a link
// invalid, but whitespace in a fragment or in a mailto address does not, and a well-formed link
// with another scheme such as ftp is accepted.
TEST(Links, InvalidLinks) {
  json invalid = links_of(R"H(
      <a href="htps://example.com/a">typo</a>
      <a href="http:/example.com/b">one slash</a>
      <a href="http//example.com/c">no colon</a>
      <a href="/path with space">space</a>
      <a href="/tab	here">tab</a>
      <a href="https:///d">three slashes</a>
      <a href="hhttp://e">typo 2</a>
      <a href="http://[::1/x">bracket</a>
      <a href="ftp://files.example.com/">valid other scheme</a>
      <a href="/ok#frag with space">space in fragment</a>
      <a href="javascript:go()">js</a><a href="relative/ok">rel</a><a href="mailto:a b">m</a>
      <a href="#a b">fragment</a>)H",
                          "invalid_links");
  EXPECT_EQ(invalid, json::parse(R"H(["htps://example.com/a","http:/example.com/b",
      "http//example.com/c","/path with space","/tab\there","https:///d","hhttp://e",
      "http://[::1/x"])H"));
}

// Fifty identical links still fill all 40 places, so this list does not merge duplicates. Each
// href is 206 characters long and is cut to 150.
TEST(Links, InvalidLinksAreCapped) {
  std::string html;
  for (int i = 0; i < 50; ++i) html += "<a href='htp://" + std::string(200, 'x') + "'>x</a>";
  json invalid = links_of(html, "invalid_links");
  ASSERT_EQ(invalid.size(), 40u);
  EXPECT_EQ(invalid[0].get<std::string>().size(), 150u);
}

// One element can give several entries: the button is listed for its onclick and again for its
// role. The onclick on body, the role="link" anchor that has an href, and the anchor with only an
// onclick give none. The repeated "Lien" span adds nothing, and data-href and data-url each yield
// one entry, for the first element carrying them.
TEST(Links, UncrawlableLinks) {
  json entries = links_of(R"H(<body onclick="x()">
      <a href=" JavaScript:open()">Ouvrir</a>
      <button onclick="go()" role="button">Go</button>
      <span role="link">Lien</span><a role="link" href="/r">skip</a><div role="tab">t</div>
      <a data-href="/d" href="/d">D</a><a data-href="/e">E</a><div data-url="/u">U</div><a data-url="/v">V</a>
      <span role="link">Lien</span><a onclick="y()">no href</a>)H",
                          "uncrawlable_links");
  EXPECT_EQ(entries, json::parse(R"H([
      {"type":"javascript","tag":"a","text":"Ouvrir"},
      {"type":"onclick","tag":"button","text":"Go"},
      {"type":"role-button","tag":"button","text":"Go"},
      {"type":"role-link","tag":"span","text":"Lien"},
      {"type":"data-href","tag":"a","text":"D"},
      {"type":"data-url","tag":"div","text":"U"}])H"));
}

TEST(Links, UncrawlableLinksAreCapped) {
  std::string html;
  for (int i = 0; i < 80; ++i) {
    // The number leads the text so that the entries stay distinct even after the cut to 60
    // characters; identical spans could merge, as "Lien" does in the test above.
    html += "<span onclick='f()'>" + std::to_string(i) + std::string(100, 'y') + "</span>";
  }
  json entries = links_of(html, "uncrawlable_links");
  ASSERT_EQ(entries.size(), 60u);
  EXPECT_EQ(entries[0]["text"].get<std::string>().size(), 60u);
}

// Results are grouped by tag, in the order img, script, link, iframe, source, video, audio, and
// follow the document only within a tag. Duplicates are kept, surrounding spaces are trimmed and
// the scheme comes out in lowercase.
TEST(Links, InsecureResourcesInTagOrder) {
  json insecure = links_of(R"H(<script src="HTTP://cdn.example.org/a.js"></script>
      <img src=" http://img.example.org/i.png "><img src="https://ok/i.png"><img src="//x/i.png">
      <link rel="stylesheet" href="http://css.example.org/s.css"><iframe src="http://f/"></iframe>
      <video src="http://v/v.mp4"></video><audio src="http://a/a.mp3"></audio>
      <source src="http://s/s.webm"><img src="http://img.example.org/i.png">)H",
                           "insecure_resources");
  EXPECT_EQ(insecure,
            json::parse(R"H(["http://img.example.org/i.png","http://img.example.org/i.png",
      "http://cdn.example.org/a.js","http://css.example.org/s.css","http://f/","http://s/s.webm",
      "http://v/v.mp4","http://a/a.mp3"])H"));
}

// The empty reference keeps the base's query but loses its fragment, while "?y=2" replaces the
// query and keeps the path. Spaces and é are percent-encoded in paths but a non-ASCII host becomes
// punycode, and a newline is removed instead of encoded.
TEST(Links, ResolutionFollowsRfc3986AndSendsAsciiForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"../c d/é?x=1#f", "https://example.com/c%20d/%c3%a9?x=1#f"},
      {"#top", "https://example.com/a/b?q=1#top"},
      {"?y=2", "https://example.com/a/b?y=2"},
      {"", "https://example.com/a/b?q=1"},
      {"//café.fr/menu", "https://xn--caf-dma.fr/menu"},
      {"/x\ny", "https://example.com/xy"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"HTTPS://Other.org", "https://Other.org/"},
  };
  for (const auto& [ref, expected] : cases) {
    EXPECT_EQ(support::resolve_url("https://example.com/a/b?q=1#frag", ref), expected) << ref;
  }
  // An unclosed bracket or a space in the host gives no result at all, where a space in a path is
  // merely encoded.
  EXPECT_EQ(support::resolve_url("https://example.com/", "http://[::1/x"), std::nullopt);
  EXPECT_EQ(support::resolve_url("https://example.com/", "http://a b.com/"), std::nullopt);
}

}  // namespace
}  // namespace vellumkit::extractor
