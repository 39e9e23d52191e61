/*
 * Checks how the configuration file is laid over the built-in defaults and how it is written back.
 * The tests that touch the file open an AppBaseSandbox first, then plant content at
 * appconfig::_file() or call save(), and compare the outcome with what get() reads. Reading is
 * forgiving and falls back to the defaults, while saving throws when it is given a non-object or
 * cannot write.
 */
#include "vellumkit/shell/appconfig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/sandbox.h"
#include "vellumkit/shell/paths.h"

namespace vellumkit {
namespace {

using vktest::AppBaseSandbox;
using vktest::read_text;
using vktest::write_text;

TEST(AppConfig, DefaultsKeepTheirOrder) {
  std::vector<std::string> keys;
  for (auto& [k, v] : appconfig::DEFAULT().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rate", "workers", "render", "image_weights",
                                            "check_external", "ua_select", "ua_custom", "max_pages",
                                            "max_depth", "exclude", "include", "bo_url", "lang",
                                            "deliver_map"}));
  EXPECT_EQ(appconfig::DEFAULT()["rate"], 2.0);
  EXPECT_EQ(appconfig::DEFAULT()["max_depth"], -1);
}

TEST(AppConfig, UnreadableOrForeignFilesReadAsDefaults) {
  AppBaseSandbox box;
  EXPECT_EQ(appconfig::get(), appconfig::DEFAULT());  // no file at all
  // Well-formed JSON, but 100000 arrays deep: correct syntax alone is not enough, and get() must
  // survive the nesting and still give the defaults.
  const std::string deep =
      R"({"exclude": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Valid JSON whose root is an array or a string is treated like truncated text, an empty file or
  // bytes that are not UTF-8.
  for (const std::string& content :
       {std::string("[1, 2]"), std::string("{\"rate\": "), std::string(), std::string("\"text\""),
        std::string("\xff\xfe{}"), deep}) {
    write_text(appconfig::_file(), content);
    EXPECT_EQ(appconfig::get(), appconfig::DEFAULT()) << content.substr(0, 40);
  }
}

TEST(AppConfig, FileValuesOverlayDefaults) {
  AppBaseSandbox box;
  write_text(appconfig::_file(), R"({"rate": 4, "max_concurrent": 2})");
  json cfg = appconfig::get();
  EXPECT_EQ(cfg["rate"], 4);
  EXPECT_EQ(cfg["workers"], 5);
  EXPECT_EQ(cfg["max_concurrent"], 2);
  EXPECT_EQ(cfg.begin().key(), "rate");
}

TEST(AppConfig, SaveKeepsKnownKeysAndHandWrittenOnes) {
  AppBaseSandbox box;
  write_text(appconfig::_file(), R"({"max_concurrent": 4, "lang": "en"})");
  // "foo" is dropped because neither the defaults nor the file know it; "max_concurrent" is no
  // default either, but survives because the file already held it.
  json merged = appconfig::save(json{{"rate", 1.5}, {"foo", 1}, {"ua_custom", "Bot é"}});
  EXPECT_EQ(merged["rate"], 1.5);
  EXPECT_FALSE(merged.contains("foo"));
  json again = appconfig::get();
  EXPECT_EQ(again, merged);
  EXPECT_EQ(again["max_concurrent"], 4);
  EXPECT_EQ(again["lang"], "en");
  std::string raw = read_text(appconfig::_file());
  EXPECT_NE(raw.find("Bot é"), std::string::npos);  // written as is, not escaped
  EXPECT_EQ(raw.find('\n'), std::string::npos);     // one line
}

TEST(AppConfig, SaveOverwritesACorruptFile) {
  AppBaseSandbox box;
  write_text(appconfig::_file(), "{broken");
  appconfig::save(json{{"workers", 2}});
  json cfg = appconfig::get();
  EXPECT_EQ(cfg["workers"], 2);
  EXPECT_EQ(cfg["rate"], 2.0);
}

TEST(AppConfig, SaveRefusesANonObject) {
  AppBaseSandbox box;
  EXPECT_THROW(appconfig::save(json::array()), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(appconfig::_file()));
}

TEST(AppConfig, FailedSaveLeavesTheOldFileAndNoTemporary) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  AppBaseSandbox box;
  appconfig::save(json{{"rate", 3.0}});
  const std::string before = read_text(appconfig::_file());
  // Without write permission on the folder no new file can be created in it, though the existing
  // file itself could still be overwritten in place.
  ASSERT_EQ(chmod(box.path().c_str(), 0500), 0);
  EXPECT_THROW(appconfig::save(json{{"rate", 9.0}}), std::runtime_error);
  // Write permission comes back before the checks, so that the sandbox folder can be emptied
  // afterwards.
  chmod(box.path().c_str(), 0700);
  EXPECT_EQ(read_text(appconfig::_file()), before);
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(box.path())) ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace vellumkit
