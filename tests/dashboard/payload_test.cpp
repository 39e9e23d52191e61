/*
 * Checks that crawled page records can be packed into a compact form and unpacked again without
 * losing what the dashboard needs. Link targets and languages move into shared tables, pages keep
 * only indices into them, and images and external links shrink to counters. The same packing is
 * reached by several paths (a batch call, a builder fed by threads, a JSON object, direct text),
 * and the tests hold these paths against each other. An index means nothing without the table it
 * was made with, so pages and tables are compared or expanded together.
 */
#include "vellumkit/dashboard/payload.h"

#include "vellumkit/dashboard/server.h"

#include <gtest/gtest.h>

#include <thread>

namespace vellumkit::dashboard {
namespace {

// Builds a full record of the kind the packing reads. The defaults give no hreflang and no images,
// so a test only spells out the lists it is about.
json page(const std::string& url, std::vector<std::string> links,
          std::vector<std::pair<std::string, std::string>> hreflang = {},
          json images = json::array()) {
  json p = {{"url", url}, {"title", "T " + url}};
  json il = json::array();
  for (auto& l : links) il.push_back({{"url", l}, {"anchor", "a"}, {"nofollow", false}});
  p["internal_links"] = il;
  // One external link is put in each page, which is why n_ext is 1 for a page that asks for
  // nothing special.
  p["external_links"] = json::array({{{"url", "https://autre.fr/"}}});
  p["images"] = images;
  json hl = json::array();
  for (auto& [lang, u] : hreflang) hl.push_back({{"lang", lang}, {"url", u}});
  p["hreflang"] = hl;
  return p;
}

TEST(Payload, PagesShareOneUrlTableAndKeepCounters) {
  const std::vector<json> pages = {
      page("https://e.fr/", {"https://e.fr/a", "https://e.fr/a", "https://e.fr/b"},
           {{"fr", "https://e.fr/"}, {"en", "https://e.fr/a"}},
           json::array({{{"src", "x.png"}, {"has_alt", true}},
                        {{"src", "y.png"}},
                        {{"src", "z.png"}, {"has_alt", false}}})),
      page("https://e.fr/a", {"https://e.fr/b"}),
      page("https://e.fr/b", {}),
  };
  // The copy taken before the call shows that packing leaves its input untouched.
  const json before = pages[0];
  CompactPages out = compact_pages(pages);
  EXPECT_EQ(pages[0], before);
  // Numbers follow first appearance, with a page's links read before its hreflang: a is 0, b is 1,
  // and the home page is 2 because only an hreflang entry refers to it. A page's own url member is
  // not put in the table.
  EXPECT_EQ(out.tables["u"], json::array({"https://e.fr/a", "https://e.fr/b", "https://e.fr/"}));
  EXPECT_EQ(out.tables["lg"], json::array({"fr", "en"}));
  const json& first = out.pages[0];
  // One index per link, in order and with repeats kept: a, a, b gives 0, 0, 1.
  EXPECT_EQ(first["il"], json::array({0, 0, 1}));
  // hreflang is flattened into pairs of language index and URL index: (fr 0, home 2), then (en 1,
  // a 0).
  EXPECT_EQ(first["hl"], json::array({0, 2, 1, 0}));
  EXPECT_EQ(first["n_int"], 3);
  EXPECT_EQ(first["n_ext"], 1);
  EXPECT_EQ(first["n_img"], 3);
  // An image without has_alt counts like one where it is false, so y.png and z.png make 2.
  EXPECT_EQ(first["n_noalt"], 2);
  EXPECT_FALSE(first.contains("images"));
  EXPECT_FALSE(first.contains("internal_links"));
  EXPECT_EQ(first["title"], "T https://e.fr/");
  const json& last = out.pages[2];
  // An empty list is left out altogether, while its counter is still written as 0.
  EXPECT_FALSE(last.contains("il"));
  EXPECT_FALSE(last.contains("hl"));
  EXPECT_EQ(last["n_int"], 0);
}

TEST(Payload, ExpansionRestoresLinksAndHreflang) {
  const json p = page("https://e.fr/", {"https://e.fr/a", "https://e.fr/a"},
                      {{"fr", "https://e.fr/"}, {"x-default", "https://e.fr/a"}});
  CompactPages out = compact_pages(std::vector<json>{p});
  json expanded = expand_page(out.pages[0], out.tables);
  // Only the URL of a link comes back. The anchor and nofollow members of the source page are not
  // kept by the compact form, so the expected links do not have them.
  EXPECT_EQ(expanded["internal_links"],
            json::array({{{"url", "https://e.fr/a"}}, {{"url", "https://e.fr/a"}}}));
  EXPECT_EQ(expanded["hreflang"], p["hreflang"]);
  for (const char* k : {"il", "hl", "n_int", "n_ext", "n_img", "n_noalt"})
    EXPECT_FALSE(expanded.contains(k));
  EXPECT_FALSE(expanded.contains("external_links"));  // only counted, never restored
}

TEST(Payload, BuilderAgreesWithBatchCompactionUnderConcurrentAdds) {
  std::vector<json> pages;
  for (int i = 0; i < 400; ++i) {
    pages.push_back(page("https://e.fr/" + std::to_string(i),
                         {"https://e.fr/nav", "https://e.fr/" + std::to_string(i % 7)}));
  }
  PayloadBuilder builder;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // The worker number is captured by value because the loop changes it while threads start.
    // Worker w takes w, w+4, w+8 and so on, so the four share out the 400 pages without overlap.
    workers.emplace_back([&, w] {
      for (int i = w; i < 400; i += 4) builder.add(pages[static_cast<std::size_t>(i)]);
    });
  }
  for (auto& t : workers) t.join();
  // Completeness means that the number of added pages matches the number asked for, and a builder
  // that received nothing is not complete even for 0.
  EXPECT_TRUE(builder.complet_pour(400));
  EXPECT_FALSE(builder.complet_pour(401));
  EXPECT_FALSE(PayloadBuilder().complet_pour(0));
  json cached = builder.cache(400);
  EXPECT_EQ(cached["v"], 1);
  EXPECT_EQ(cached["n"], 400);
  ASSERT_EQ(cached["pages"].size(), 400u);
  EXPECT_EQ(cached["tables"]["u"].size(), 8u);  // nav + 7 distinct targets
  // Threads add in no fixed order, so both the position of a page and the numbers in the table can
  // differ from run to run. Each page is therefore expanded and matched to its source by the
  // number that ends its URL.
  for (const auto& compact : cached["pages"]) {
    json expanded = expand_page(compact, cached["tables"]);
    const std::string url = expanded["url"];
    const auto& original = pages[std::stoul(url.substr(url.rfind('/') + 1))];
    // The second link is the one that varies (i % 7); the first is the same nav address on each
    // page and would not reveal a mix-up.
    EXPECT_EQ(expanded["internal_links"][1]["url"], original["internal_links"][1]["url"]);
  }
}

TEST(Payload, CompactRecordEqualsCompactingTheLightPage) {
  json record = page("https://e.fr/a", {"https://e.fr/b", "https://e.fr/b"});
  record["text"] = "texte serveur";
  record["content_text"] = "contenu";
  record["toc"] = true;
  record["internal_links"][0]["ctxs"] = json::array({json::array({"nav"})});
  record["external_links"] = json::array({{{"url", "https://x.fr/"}, {"ctxs", json::array()}}});
  record["images"] =
      json::array({{{"src", "https://e.fr/i.png"}, {"has_alt", true}}, json::object()});
  record["hreflang"] = json::array({{{"lang", "en"}, {"url", "https://e.fr/en"}}});
  record["title"] = "Titre";
  // Each path fills its own table, so equal indices come from equal numbering and not from
  // sharing.
  PayloadTables via_light, direct;
  EXPECT_EQ(compact_record(record, direct), compact_page(AppServer::_light(record), via_light));
  EXPECT_EQ(direct.to_json(), via_light.to_json());
  EXPECT_EQ(direct.to_text(), support::dump_json(direct.to_json()));
}

// The builder writes each compact page as text straight from the record: the
// text and the tables it fills must be those of compact_record, for odd records
// too (links that are not objects, missing or non-text values, bad UTF-8, a
// record that already has a member the compact form adds).
TEST(Payload, CompactRecordTextIsTheTextOfTheCompactRecord) {
  json odd = page("https://e.fr/x\xff", {"https://e.fr/a", "https://e.fr/b"},
                  {{"fr", "https://e.fr/"}, {"en", "https://e.fr/a"}},
                  json::array({{{"src", "i.png"}, {"has_alt", "yes"}}, 3}));
  odd["internal_links"].push_back("not an object");
  odd["internal_links"].push_back({{"url", 12}});
  odd["internal_links"].push_back({{"anchor", "no url"}});
  odd["hreflang"].push_back({{"url", "https://e.fr/c"}});
  odd["h1"] = json::array({"quote \" and \x01 control", "caf\xc3\xa9"});
  odd["text"] = "server only";
  odd["main_text_ratio"] = 0.25;
  // This record already owns n_int, a name the packing also writes, so the text writer has to
  // settle the clash just as the object form does.
  json own_counter = page("https://e.fr/n", {"https://e.fr/a"});
  own_counter["n_int"] = "kept in place";
  json no_lists = {{"url", "https://e.fr/z"}, {"internal_links", "not a list"}};
  const json records[] = {odd,
                          own_counter,
                          no_lists,
                          json::object(),
                          json::array({1}),
                          page("https://e.fr/b", {"https://e.fr/a"})};
  // Both tables live through the whole loop. An odd record that interned one text too many on one
  // side would shift the numbers of the records after it.
  PayloadTables by_text, by_object;
  for (const json& record : records) {
    // The failure message replaces bad UTF-8 because a plain dump throws on the \xff byte.
    EXPECT_EQ(compact_record_text(record, by_text),
              support::dump_json(compact_record(record, by_object)))
        << record.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  EXPECT_EQ(by_text.to_text(), by_object.to_text());
}

TEST(Payload, ExpansionOfDamagedStoredPagesGivesNullsInsteadOfThrowing) {
  const json tables = {{"u", {"https://e.fr/a"}}, {"lg", {"fr"}}};
  // Each table holds one entry, so 0 is the only index that resolves. In the case with three hl
  // values, the first two make a pair and the odd one is dropped; its tables value is an array, so
  // the lookups give null. An il that is not a list disappears without leaving internal_links.
  const struct {
    json compact, tables, expected;
  } cases[] = {
      {3, tables, json::object()},
      {"x", tables, json::object()},
      {nullptr, tables, json::object()},
      {json::array({{{"il", {0u}}}}), tables, json::object()},
      // Indices are stored as unsigned numbers; anything else points nowhere.
      {{{"il", {0u, 7u, -1, "0"}}}, tables,
       {{"internal_links",
         {{{"url", "https://e.fr/a"}}, {{"url", nullptr}}, {{"url", nullptr}}, {{"url", nullptr}}}}}},
      {{{"il", {0u}}, {"hl", {0u, 0u, 0u}}}, json::array(),
       {{"internal_links", {{{"url", nullptr}}}}, {"hreflang", {{{"lang", nullptr}, {"url", nullptr}}}}}},
      {{{"il", "0"}, {"n_int", 1}}, tables, json::object()},
  };
  for (const auto& [compact, with, expected] : cases) {
    EXPECT_EQ(expand_page(compact, with), expected) << compact.dump();
  }
}

TEST(Payload, TableInternsNullsAndNonTexts) {
  Table t;
  // Null and the empty text share one entry, and a number is interned as its JSON text, so 12
  // becomes "12".
  EXPECT_EQ(t.add(nullptr), 0u);
  EXPECT_EQ(t.add(""), 0u);
  EXPECT_EQ(t.add(12), 1u);
  EXPECT_EQ(t[1], "12");
}

// Many texts (the index grows many times, texts span many blocks, one is
// longer than a block): each keeps its first number, repeats find it, and the
// table's JSON lists them in first-appearance order.
TEST(Payload, TableKeepsFirstNumbersAcrossGrowth) {
  Table t;
  std::vector<std::string> texts;
  for (int i = 0; i < 20000; ++i) texts.push_back("https://a.fr/page-" + std::to_string(i));
  texts[777] = std::string(200000, 'z');
  // The texts are all different, so each new number must equal the position in the vector.
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(t.add_text(texts[i]), i);
  // Steps of 997 sample 21 texts and step over 777, so the long text is looked up separately, from
  // a fresh string, to show that content and not address decides.
  for (std::size_t i = 0; i < texts.size(); i += 997) EXPECT_EQ(t.add_text(texts[i]), i);
  EXPECT_EQ(t.add_text(std::string(200000, 'z')), 777u);
  ASSERT_EQ(t.size(), texts.size());
  EXPECT_EQ(t.to_json(), json(texts));
  EXPECT_EQ(json::parse(t.to_text()), json(texts));
}

}  // namespace
}  // namespace vellumkit::dashboard
