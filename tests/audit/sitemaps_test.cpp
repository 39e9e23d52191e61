/*
 * Tests the whole sitemap search: fetch_sitemaps reads robots.txt, tries the usual addresses,
 * follows index files and returns the sorted page addresses of the site. Each test scripts a local
 * server, runs discover() and checks both the pages returned and the requests the server counted,
 * since the number of requests is part of the contract. Documents quote the server's own address
 * and port, so a server is started before they are built. The last test calls parse_sitemap
 * directly with a hostile document type.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/gzip.h"
#include "support/scripted_server.h"
#include "vellumkit/audit/robots.h"
#include "vellumkit/support/net/session.h"

namespace audit = vellumkit::audit;
namespace net = vellumkit::support::net;
using vktest::Reply;
using vktest::ScriptedServer;

namespace {

constexpr const char* NS = "http://www.sitemaps.org/schemas/sitemap/0.9";

// Addresses are pasted in unescaped, so a caller must write & as &amp; itself.
std::string urlset(const std::vector<std::string>& locs) {
  std::string xml = std::string("<?xml version=\"1.0\"?>\n<urlset xmlns=\"") + NS + "\">";
  for (const auto& l : locs) xml += "<url><loc>" + l + "</loc></url>";
  return xml + "</urlset>";
}

// The blanks around each address are deliberate: a child is found only if its loc is trimmed.
std::string index_of(const std::vector<std::string>& children) {
  std::string xml = std::string("<sitemapindex xmlns=\"") + NS + "\">";
  for (const auto& c : children) xml += "<sitemap><loc> " + c + " </loc></sitemap>";
  return xml + "</sitemapindex>";
}

Reply xml(std::string body) {
  return Reply::text(std::move(body), "application/xml");
}

// Uses a new session for each call and passes the host with its port, because pages on another
// port count as another site.
std::vector<std::string> discover(ScriptedServer& site) {
  net::Session session;
  return audit::fetch_sitemaps(session, site.url("/"), "127.0.0.1:" + std::to_string(site.port()),
                               5);
}

// Sitemap documents requested (robots.txt excluded).
int documents_requested(const ScriptedServer& site) {
  int n = 0;
  // Adds one for each path other than robots.txt, including requests for documents that do not
  // exist.
  for (const auto& r : site.requests()) n += r.path != "/robots.txt";
  return n;
}

}  // namespace

TEST(FetchSitemaps, RequestsADeclaredSitemapOnceAndSortsComparisonForms) {
  ScriptedServer site;
  const std::string o = "http://127.0.0.1:";
  site.start();
  const std::string root = site.origin();
  site.on("/robots.txt", Reply::text("Sitemap: " + root + "/sitemap.xml\n", "text/plain"));
  // The five entries fold into three: /b/, /b and /b?utm_source=news#top all become /b, utm_medium
  // is dropped from /a?id=2, and the root loses its slash.
  site.on("/sitemap.xml", xml(urlset({root + "/b/", root + "/b", root + "/b?utm_source=news#top",
                                      root + "/a?id=2&amp;utm_medium=x", root + "/"})));
  EXPECT_EQ(discover(site), (std::vector<std::string>{root, root + "/a?id=2", root + "/b"}));
  // The declared address is also one of the default ones, and it must still be fetched once.
  EXPECT_EQ(site.count("/sitemap.xml"), 1);
  EXPECT_EQ(site.count("/sitemap_index.xml"), 1);
  EXPECT_EQ(site.count("/robots.txt"), 1);
}

TEST(FetchSitemaps, AnIndexOfSixtyChildrenCostsFiftyRequestsInAll) {
  ScriptedServer site;
  site.start();
  const std::string root = site.origin();
  std::vector<std::string> children;
  for (int i = 1; i <= 60; ++i) {
    const std::string path = "/child-" + std::to_string(i) + ".xml";
    children.push_back(root + path);
    // One page per child, so the number of pages equals the number of children read.
    site.on(path, xml(urlset({root + "/page-" + std::to_string(i)})));
  }
  site.on("/sitemap.xml", xml(index_of(children)));
  const auto pages = discover(site);
  // The budget covers all sitemap documents: sitemap.xml and sitemap_index.xml use two requests,
  // which leaves 48 for children. Children are taken in index order, so 48 is read and 49 is not.
  EXPECT_EQ(documents_requested(site), 50);
  EXPECT_EQ(site.count("/sitemap_index.xml"), 1);  // requested although absent
  EXPECT_EQ(pages.size(), 48u);
  EXPECT_EQ(site.count("/child-48.xml"), 1);
  EXPECT_EQ(site.count("/child-49.xml"), 0);
  EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), root + "/page-48"));
}

TEST(FetchSitemaps, ReadsGzipChildrenAndIgnoresABomb) {
  ScriptedServer site;
  site.start();
  const std::string root = site.origin();
  // pages.xml.gz is listed twice to check that a child is not requested again.
  site.on("/sitemap_index.xml",
          xml(index_of({root + "/pages.xml.gz", root + "/bomb.xml.gz", root + "/pages.xml.gz"})));
  site.on("/pages.xml.gz",
          Reply::text(vktest::gzip(urlset({root + "/zipped"})), "application/octet-stream"));
  // A valid start followed by more than 64 MiB of blanks once decompressed.
  site.on("/bomb.xml.gz", Reply::text(vktest::gzip(urlset({root + "/bomb-page"}).substr(0, 60)) +
                                          vktest::gzip_repeat(' ', audit::MAX_GUNZIP),
                                      "application/x-gzip"));
  EXPECT_EQ(discover(site), (std::vector<std::string>{root + "/zipped"}));
  EXPECT_EQ(site.count("/pages.xml.gz"), 1);
  EXPECT_EQ(site.count("/bomb.xml.gz"), 1);
}

TEST(FetchSitemaps, KeepsOnlyDirectPageLocsOfTheSiteWithOrWithoutWww) {
  ScriptedServer site;
  site.start();
  const std::string port = std::to_string(site.port());
  const std::string root = site.origin();
  // Each entry tests one filter. The image loc belongs to another namespace, the stray one is not
  // inside a url, and the blank one is empty; the foreign host and foreign port are dropped as
  // well. A www prefix, another scheme and CDATA are accepted.
  const std::string doc = std::string("<urlset xmlns=\"") + NS +
                          "\" xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">"
                          "<url><loc>" +
                          root +
                          "/page</loc>"
                          "<image:image><image:loc>" +
                          root +
                          "/photo.jpg</image:loc></image:image></url>"
                          "<url><loc>http://WWW.127.0.0.1:" +
                          port +
                          "/www-form</loc></url>"
                          "<url><loc>https://127.0.0.1:" +
                          port +
                          "/other-scheme</loc></url>"
                          "<url><loc>http://example.org/elsewhere</loc></url>"
                          "<url><loc>http://127.0.0.1:1/other-port</loc></url>"
                          "<url><loc>   </loc></url><loc>" +
                          root +
                          "/stray</loc>"
                          "<url><loc><![CDATA[" +
                          root + "/cdata]]></loc></url></urlset>";
  site.on("/sitemap.xml", xml(doc));
  // Kept addresses retain their original case, and sorting is by bytes: "1" comes before "W", and
  // "http:" before "https".
  EXPECT_EQ(discover(site),
            (std::vector<std::string>{root + "/cdata", root + "/page",
                                      "http://WWW.127.0.0.1:" + port + "/www-form",
                                      "https://127.0.0.1:" + port + "/other-scheme"}));
}

TEST(FetchSitemaps, DamagedDocumentsAndGarbageGiveWhatCanBeRead) {
  ScriptedServer site;
  site.start();
  const std::string root = site.origin();
  std::mt19937 rng(11);
  std::string junk(10 << 20, '\0');
  for (char& c : junk) c = static_cast<char>(rng());
  site.on("/robots.txt", Reply::text(junk, "text/plain"));
  // Cut in the middle of an element: what comes before it is still read.
  site.on("/sitemap.xml", xml(urlset({root + "/kept", root + "/also"}).substr(0, 150)));
  site.on("/sitemap_index.xml", Reply::html("<html><body>Not a sitemap</body></html>"));
  const auto pages = discover(site);
  EXPECT_FALSE(pages.empty());
  EXPECT_EQ(pages.front(), root + "/kept");

  ScriptedServer broken;
  broken.start();
  // Both default documents are unusable here, one as gzip and one as XML, and the search must end
  // with an empty list.
  broken.on("/sitemap.xml",
            Reply::text(vktest::gzip(urlset({"x"})).substr(0, 20), "application/x-gzip"));
  broken.on("/sitemap_index.xml", xml("\x01\x02 definitely < not > xml &&&"));
  EXPECT_TRUE(discover(broken).empty());

  net::Session session;
  EXPECT_TRUE(audit::fetch_sitemaps(session, "http://127.0.0.1:1/", "127.0.0.1:1", 5).empty());
  // An empty address and host must also give an empty list.
  EXPECT_TRUE(audit::fetch_sitemaps(session, "", "", 5).empty());
}

TEST(ParseSitemap, DoesNotExpandNestedEntities) {
  std::string dtd = "<!DOCTYPE urlset [<!ENTITY a \"aaaaaaaaaa\">";
  std::string prev = "a";
  for (char c = 'b'; c <= 'j'; ++c) {
    dtd += std::string("<!ENTITY ") + c + " \"";
    // Each entity refers ten times to the one before. "a" has 10 characters, "b" 100, and "j"
    // would reach 10 to the power of 10 if it were expanded.
    for (int i = 0; i < 10; ++i) dtd += "&" + prev + ";";
    dtd += "\">";
    prev = std::string(1, c);
  }
  dtd += "]>";
  const auto doc = audit::parse_sitemap(dtd +
                                        "<urlset><url><loc>http://h/&j;</loc></url>"
                                        "<url><loc>http://h/x</loc></url></urlset>");
  EXPECT_FALSE(doc.is_index);
  // Whether the first address is dropped or kept in some short form is left open; only its growth
  // is ruled out.
  for (const auto& loc : doc.locs) EXPECT_LT(loc.size(), 1000u);
}
