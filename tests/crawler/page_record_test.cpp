#include "vellumkit/crawler/page_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumkit::crawler {
namespace {

TEST(BlankFields, HoldsTheDefaultSetInCreationOrder) {
  const std::vector<std::string> expected = {"lang",
                                             "title",
                                             "meta_description",
                                             "meta_robots",
                                             "canonical",
                                             "h1",
                                             "h2",
                                             "h3",
                                             "h4",
                                             "h5",
                                             "h6",
                                             "hreflang",
                                             "internal_links",
                                             "external_links",
                                             "images",
                                             "images_weight",
                                             "og",
                                             "twitter",
                                             "viewport",
                                             "insecure_resources",
                                             "word_count",
                                             "json_ld",
                                             "faq",
                                             "text",
                                             "depth",
                                             "x_robots_tag",
                                             "content_encoding",
                                             "size_bytes",
                                             "security_headers",
                                             "indexable",
                                             "indexability_reason",
                                             "meta_keywords",
                                             "charset",
                                             "amphtml",
                                             "rel_next",
                                             "rel_prev",
                                             "favicon",
                                             "schema_types",
                                             "head_scripts",
                                             "toc",
                                             "question_headings",
                                             "main_text_ratio",
                                             "author",
                                             "date_published",
                                             "date_modified",
                                             "http_version",
                                             "cache_control",
                                             "etag",
                                             "last_modified",
                                             "server",
                                             "x_powered_by",
                                             "set_cookies",
                                             "custom"};
  const json blank = _blank_fields();
  std::vector<std::string> keys;
  for (const auto& [key, value] : blank.items()) keys.push_back(key);
  EXPECT_EQ(keys, expected);
  ASSERT_EQ(blank.size(), 53u);

  // One representative default of each kind, with its JSON type.
  EXPECT_EQ(blank["title"], "");
  EXPECT_EQ(blank["h3"], json::array());
  EXPECT_EQ(blank["og"], json::object());
  EXPECT_TRUE(blank["indexable"].is_null());
  EXPECT_TRUE(blank["main_text_ratio"].is_number_float());
  EXPECT_TRUE(blank["depth"].is_number_integer());
  EXPECT_EQ(blank["favicon"], false);
}

TEST(BlankFields, EachCallReturnsFreshContainers) {
  json a = _blank_fields();
  a["h1"].push_back("Titre");
  a["og"]["title"] = "x";
  const json b = _blank_fields();
  EXPECT_TRUE(b["h1"].empty());
  EXPECT_TRUE(b["og"].empty());
}

TEST(FieldReaders, MissingNullOrIllTypedFieldsReadAsDefaults) {
  const json rec = {{"url", "https://exemple.fr/"}, {"title", nullptr},    {"word_count", "douze"},
                    {"h1", "pas une liste"},        {"og", json::array()}, {"favicon", 1},
                    {"main_text_ratio", "0.4"}};
  EXPECT_EQ(field_text(rec, "title"), "");
  EXPECT_EQ(field_text(rec, "meta_description"), "");
  EXPECT_EQ(field_int(rec, "word_count"), 0);
  EXPECT_EQ(field_int(rec, "size_bytes", -1), -1);
  EXPECT_TRUE(field_list(rec, "h1").is_array());
  EXPECT_TRUE(field_list(rec, "h1").empty());
  EXPECT_TRUE(field_map(rec, "og").is_object());
  EXPECT_FALSE(field_bool(rec, "favicon"));
  EXPECT_EQ(field_number(rec, "main_text_ratio"), 0.0);
  // A record of an older run without schema_types reads as an empty list.
  EXPECT_EQ(field(rec, "schema_types"), json::array());
  EXPECT_EQ(field(rec, "security_headers"), json::object());
  EXPECT_TRUE(field(rec, "no_such_field").is_null());
  // Not even an object: every reader still answers.
  const json not_object = json::array();
  EXPECT_EQ(field_text(not_object, "title"), "");
  EXPECT_TRUE(field_list(not_object, "h2").empty());
}

TEST(FieldReaders, PresentValuesAreReturnedAsTheyAre) {
  const json rec = {
      {"url", "https://exemple.fr/a"}, {"title", "Accueil — été"}, {"word_count", 812},
      {"size_bytes", 2048.0},          {"main_text_ratio", 0.57},  {"favicon", true},
      {"h2", {"Un", "Deux"}},          {"og", {{"title", "T"}}}};
  EXPECT_EQ(field_text(rec, "title"), "Accueil — été");
  EXPECT_EQ(field_int(rec, "word_count"), 812);
  EXPECT_EQ(field_int(rec, "size_bytes"), 2048);
  EXPECT_DOUBLE_EQ(field_number(rec, "main_text_ratio"), 0.57);
  EXPECT_DOUBLE_EQ(field_number(rec, "word_count"), 812.0);
  EXPECT_TRUE(field_bool(rec, "favicon"));
  EXPECT_EQ(field_list(rec, "h2").size(), 2u);
  EXPECT_EQ(field_map(rec, "og")["title"], "T");
  EXPECT_EQ(&field_text(rec, "title"), &rec["title"].get_ref<const std::string&>());
}

TEST(FieldReaders, StatusIsAWholeNumberOrNothing) {
  const std::vector<std::pair<json, std::optional<int>>> cases = {
      {404, 404},
      {nullptr, std::nullopt},
      {"200", std::nullopt},
      {200.0, std::nullopt},
      {true, std::nullopt},
      {json(99999999999LL), std::nullopt}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(field_status(json{{"status", value}}), expected) << value.dump();
  }
  EXPECT_EQ(field_status(json::object()), std::nullopt);
}

TEST(FieldReaders, IndexableAndFinalUrl) {
  EXPECT_EQ(field_indexable(json{{"indexable", false}}), false);
  EXPECT_EQ(field_indexable(json{{"indexable", true}}), true);
  EXPECT_EQ(field_indexable(json{{"indexable", nullptr}}), std::nullopt);
  EXPECT_EQ(field_indexable(json{{"indexable", 1}}), std::nullopt);

  const json plain = {{"url", "https://a.fr/"}, {"final_url", ""}};
  const json moved = {{"url", "https://a.fr/"}, {"final_url", "https://b.fr/"}};
  EXPECT_EQ(field_final_url(plain), "https://a.fr/");
  EXPECT_EQ(field_final_url(moved), "https://b.fr/");
}

}  // namespace
}  // namespace vellumkit::crawler
