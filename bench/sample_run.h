// A stored run of generated pages shaped like the crawl of the benchmark site:
// records of about 45 KB (visible and content text, 60 internal links with
// their contexts, images, hreflang), written straight into a run database.
#pragma once

#include <sqlite3.h>

#include <string>

#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/json.h"

namespace bench_run {

using vellumkit::json;

inline json make_page(int i) {
  const std::string base = "https://exemple.fr/";
  json links = json::array();
  for (int k = 0; k < 60; ++k) {
    links.push_back({{"url", base + "p" + std::to_string((i * 7 + k * 31) % 2000)},
                     {"anchor", "Lien " + std::to_string(k)},
                     {"nofollow", false},
                     {"ctxs", json::array({json::array({"header", "nav"})})}});
  }
  json images = json::array();
  for (int k = 0; k < 10; ++k)
    images.push_back({{"src", base + "img/" + std::to_string(k) + ".png"},
                      {"alt", "x"},
                      {"has_alt", k % 3 != 0}});
  std::string text;
  while (text.size() < 20000) text += "référencement contenu maillage interne page qualité ";
  return {{"url", base + "page/" + std::to_string(i)},
          {"final_url", base + "page/" + std::to_string(i)},
          {"status", 200},
          {"title", "Page numéro " + std::to_string(i)},
          {"meta_description", std::string(150, 'd')},
          {"h1", json::array({"Titre " + std::to_string(i)})},
          {"h2", json::array({"Section", "Section", "Section", "Section"})},
          {"word_count", 3000},
          {"text", text},
          {"content_text", text.substr(0, 18000)},
          {"internal_links", links},
          {"external_links", json::array({{{"url", "https://autre.fr/"}, {"anchor", "ailleurs"}}})},
          {"images", images},
          {"hreflang",
           json::array({{{"lang", "fr"}, {"url", base + "page/" + std::to_string(i)}},
                        {{"lang", "en"}, {"url", base + "en/page/" + std::to_string(i)}}})}};
}

// Writes an n-page run for exemple.fr under the current data folder; returns its id.
inline std::string write_run(int n) {
  auto run = vellumkit::storage::create_run("exemple.fr");
  run.db->with_native(
      [](sqlite3* db) { sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr); });
  for (int i = 0; i < n; ++i) run.db->insert_page(make_page(i));
  run.db->close();
  return run.run_id;
}

}  // namespace bench_run
