// Robustness on real and hostile pages: every corpus page, broken markup, NUL bytes,
// deep nesting, very long text, and several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "corpus_pages.h"
#include "vellumkit/extractor/extractor.h"
#include "vellumkit/support/body_decoder.h"

namespace vellumkit::extractor {
namespace {

using testing::corpus_pages;
using testing::read_page;

// Invariants every extracted record must hold.
void expect_sound_record(const json& record, const std::string& label) {
  // ASSERT leaves only this helper, so the calling loop goes on to its next page after a failure.
  for (const char* key : {"title", "text", "content_text", "lang", "canonical"}) {
    ASSERT_TRUE(record.at(key).is_string()) << label << " " << key;
  }
  EXPECT_GE(record.at("word_count").get<long>(), 0) << label;
  // The finite check catches a division by zero on pages without text.
  double ratio = record.at("main_text_ratio").get<double>();
  EXPECT_TRUE(std::isfinite(ratio) && ratio >= 0.0 && ratio <= 1.0) << label;
  for (const char* kind : {"internal_links", "external_links"}) {
    for (const json& link : record.at(kind)) {
      std::string url = link.at("url");
      EXPECT_TRUE(url.starts_with("http://") || url.starts_with("https://")) << label << " " << url;
    }
  }
  // These two lists are capped, so a page full of bad links cannot swell its record.
  EXPECT_LE(record.at("uncrawlable_links").size(), 60u) << label;
  EXPECT_LE(record.at("invalid_links").size(), 40u) << label;
  // The record must be writable as JSON.
  EXPECT_NO_THROW((void)record.dump(-1, ' ', false, json::error_handler_t::strict)) << label;
}

TEST(ExtractCorpus, EveryPageGivesASoundRecord) {
  auto pages = corpus_pages();
  // Skipped, not passed: with no pages the loop would check nothing.
  if (pages.empty()) GTEST_SKIP() << "corpus absent: " << VK_CORPUS_DIR;
  std::size_t with_title = 0;
  for (const auto& page : pages) {
    std::string bytes = read_page(page.file);
    // The content type names no charset, so the encoding has to come from the bytes of the page.
    std::string html = support::decode_body(bytes, "text/html").text;
    json record = extract(page.base_url, html);
    expect_sound_record(record, page.id);
    // Counted for the floor below: with 100 pages, at least 81 need a title.
    if (!record["title"].get<std::string>().empty()) ++with_title;
  }
  // Nearly every saved page has a title; a parse that lost them would show here.
  EXPECT_GT(with_title, pages.size() * 8 / 10);
}

TEST(ExtractCorpus, HostilePagesStillGiveARecord) {
  // An array, so that sizeof keeps the text after the NUL; a string built from the plain pointer
  // would stop at "avant".
  static const char kWithNul[] = "<title>avant\0apr\xc3\xa8s</title><p>a\0b</p>";
  std::string nested;
  // The 50000 divs are never closed. Code that recursed once per level could run out of stack
  // here, and the link at the bottom shows that the deepest content is still reached.
  for (int i = 0; i < 50000; ++i) nested += "<div>";
  nested += "<p>fond</p><a href='/deep'>x</a>";
  const std::pair<const char*, std::string> pages[] = {
      {"broken markup", "<html><head><title>T</ti<body><p <a href=/x>y</a></table></td><h1>Z"},
      {"nul byte", std::string(kWithNul, sizeof kWithNul - 1)},
      {"invalid utf-8", "<title>caf\xe9</title><p>\xff\xfe suite</p>"},
      {"nested", nested},
      {"long text", "<title>L</title><p>" + std::string(20 * 1024 * 1024, 'a') + " fin</p>"},
      {"empty", ""},
  };
  // The bytes go in undecoded, so extraction itself has to cope with NULs and invalid UTF-8.
  for (const auto& [label, html] : pages) {
    json record = extract("https://example.com/", html);
    expect_sound_record(record, label);
  }
  // Indexes 1 and 4 follow the order of the table above: the NUL page and the long text.
  EXPECT_EQ(extract("https://example.com/", pages[1].second)["title"], "avantaprès");
  EXPECT_EQ(extract("https://example.com/", nested)["internal_links"][0]["url"],
            "https://example.com/deep");
  json long_page = extract("https://example.com/", pages[4].second);
  // The 20 MiB run of letters is one word and "fin" the second; the title is not counted.
  EXPECT_EQ(long_page["word_count"], 2);
  EXPECT_TRUE(long_page["text"].get<std::string>().ends_with(" fin"));
}

TEST(ExtractCorpus, SameResultOnFourThreadsAtOnce) {
  auto pages = corpus_pages();
  if (pages.empty()) GTEST_SKIP() << "corpus absent";
  if (pages.size() > 24) pages.resize(24);
  std::vector<std::string> html;
  std::vector<std::string> expected;
  // One rule of each kind, so the CSS, XPath and regex paths all run side by side.
  const json rules = json::parse(R"([{"name":"h","selector":"h1"},
      {"name":"x","selector":"//title","type":"xpath"},
      {"name":"r","selector":"<title>(.*?)</title>","type":"regex"}])");
  // The expected records are made on one thread first; after that the threads only read these
  // vectors.
  for (const auto& page : pages) {
    html.push_back(support::decode_body(read_page(page.file), "").text);
    expected.push_back(extract(pages[html.size() - 1].base_url, html.back(), rules).dump());
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < pages.size(); ++k) {
        // The threads start five pages apart, at 0, 5, 10 and 15 of 24, so different pages are
        // parsed at the same moment while each thread still covers them all.
        std::size_t i = (k + static_cast<std::size_t>(t) * 5) % pages.size();
        if (extract(pages[i].base_url, html[i], rules).dump() != expected[i]) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace vellumkit::extractor
