// Golden files: whole extracted records of hand-written pages. See
// tests/fixtures/extractor/README.md for how to refresh them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vellumkit/extractor/extractor.h"
#include "vellumkit/support/json.h"

namespace vellumkit::extractor {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(Golden, ExtractedRecordsMatchTheExpectedFiles) {
  fs::path dir = fs::path(VK_FIXTURES_DIR) / "extractor";
  // Only the variable's presence counts, so VK_UPDATE_GOLDEN=0 turns on rewriting too.
  const bool update = std::getenv("VK_UPDATE_GOLDEN") != nullptr;
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".html") continue;
    ++cases;
    std::string name = entry.path().stem().string();
    fs::path rules_file = dir / (name + ".rules.json");
    // Rules are optional per page: with no .rules.json of the same stem beside it, a page is
    // extracted with a null json value.
    json rules = fs::exists(rules_file) ? json::parse(slurp(rules_file)) : json();
    json record = extract("https://www.example.com/" + name + "/", slurp(entry.path()), rules);
    fs::path expected_file = dir / (name + ".expected.json");
    // An update run writes the new record and skips the comparison below, so its passing says
    // nothing about whether the record is right.
    if (update) {
      std::ofstream(expected_file, std::ios::binary) << support::dump_json_pretty(record) << "\n";
      continue;
    }
    ASSERT_TRUE(fs::exists(expected_file)) << expected_file;
    json expected = json::parse(slurp(expected_file));
    EXPECT_EQ(record, expected) << name << ": " << json::diff(expected, record).dump(1);
  }
  // Without this floor, a fixture directory holding no .html file would pass, as the loop would
  // have checked nothing.
  EXPECT_GE(cases, 2);
}

}  // namespace
}  // namespace vellumkit::extractor
