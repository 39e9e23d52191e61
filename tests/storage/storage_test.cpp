/*
 * Drives the run storage functions against a real folder tree, from naming and creating runs to
 * listing, loading and deleting them. Each StorageTest case gets its own sandbox, whose data
 * folder holds one subfolder per project. Runs enter it through create_run, through make_db_run
 * when a test needs exact rows or no meta, or as raw text for legacy and damaged files. Results
 * are read back through the storage functions, and through the filesystem where a file must
 * appear, survive or vanish.
 */
#include "vellumkit/storage/storage.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/pages.h"
#include "support/sandbox.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/run_listing.h"

namespace vellumkit::storage {
namespace {

using vktest::make_page;
using vktest::write_text;

// 5 March 2024 14:07:09, local time.
std::chrono::system_clock::time_point fixed_time() {
  // std::tm counts years from 1900 and months from zero, so 124 and 2 mean March 2024.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  // A negative value lets mktime work out daylight saving itself, so the clock reads 14:07:09 in
  // whatever zone the test runs and the expected id 20240305_140709 holds.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// GoogleTest builds a new fixture for each test, so no run leaks from one case to the next. The
// sandbox must stay declared before data, which is initialised from its path.
class StorageTest : public ::testing::Test {
 protected:
  vktest::AppBaseSandbox sandbox;
  fs::path data = sandbox.path() / "data";

  // A database run written directly, with or without a meta record.
  void make_db_run(const std::string& project, const std::string& run, int pages,
                   const json& meta = nullptr) {
    // SQLite can create a missing database file but not a missing parent folder.
    fs::create_directories(data / project);
    RunDB db(data / project / (run + ".db"));
    for (int i = 0; i < pages; ++i) db.insert_page(make_page("https://x/" + std::to_string(i)));
    // The null default stores no meta key at all, which is how a test gets a run that has pages
    // but no description.
    if (!meta.is_null()) db.set_kv("meta", meta);
  }
};

// The table pins several rules at once: a run of dots becomes one underscore, a multi-byte
// character counts as one character, and dots, dashes and underscores are trimmed from both ends.
// For "../../etc/passwd" the leading part turns into underscores that are then trimmed, leaving
// "etc_passwd". A name with nothing left, such as "...", falls back to "site".
TEST(SafeName, MapsEveryCharacterOutsideTheSafeSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exemple.fr:8080", "exemple.fr_8080"},
      {"a..b", "a_b"},
      {"...", "site"},
      {"", "site"},
      {"../../etc/passwd", "etc_passwd"},
      {"-_.exemple.fr._-", "exemple.fr"},
      {"café.fr", "caf_.fr"},
      {"www.日本.jp", "www.__.jp"},
      {"a b/c\\d", "a_b_c_d"},
      {"20240305_140709-2", "20240305_140709-2"},
      {"a.b", "a.b"},
      {"a....b", "a_b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_safe(in), out) << in;
}

// 1536 bytes are 1.5 KiB and go up to 2, while 2560 bytes are 2.5 KiB and go down to 2, the even
// neighbour in both cases. 513 and 2561 lie one byte past a half, so they round up.
TEST(RunListing, SizeInKibRoundsHalvesToEven) {
  const std::vector<std::pair<std::uintmax_t, std::int64_t>> cases = {
      {0, 0}, {511, 0}, {512, 0}, {513, 1}, {1536, 2}, {2560, 2}, {2561, 3}, {3584, 4}};
  for (const auto& [bytes, kb] : cases) EXPECT_EQ(size_kb(bytes), kb) << bytes;
}

TEST_F(StorageTest, RunsCreatedInTheSameSecondGetSuffixes) {
  const auto now = fixed_time();
  std::vector<std::string> ids;
  // The returned run is dropped on each pass, so the name has to stay taken because of the file
  // left on disk. The first repeat gets "-2", not "-1".
  for (int i = 0; i < 3; ++i) ids.push_back(create_run("exemple.fr:8080", now).run_id);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"20240305_140709", "20240305_140709-2", "20240305_140709-3"}));
  EXPECT_TRUE(fs::exists(data / "exemple.fr_8080" / "20240305_140709-3.db"));

  // The same second in another project folder starts again without a suffix, since names only
  // compete within their own project.
  auto run = create_run("exemple.fr", now);
  EXPECT_EQ(run.run_id, "20240305_140709");
  // The meta record exists from creation, with the domain as given and en_cours set, so a run that
  // is cut short can still be described.
  EXPECT_EQ(run.db->get_kv("meta"),
            (json{{"run_id", "20240305_140709"}, {"domain", "exemple.fr"}, {"en_cours", true}}));
  EXPECT_EQ(run.db->path(), run_path("exemple.fr", run.run_id));
}

// All six threads pass the same time and so compete for the same base name; a gap between checking
// for a name and claiming it would show up as a duplicate id.
TEST_F(StorageTest, RunsCreatedAtOnceFromThreadsNeverShareAFile) {
  const auto now = fixed_time();
  std::vector<std::string> ids(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each thread writes only its own slot of a vector that is already full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { ids[i] = create_run("exemple.fr", now).run_id; });
  }
  for (auto& t : threads) t.join();
  // The set drops duplicates, so its size equals the vector's only if the ids all differ.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

TEST_F(StorageTest, OpenRunAppendsToAnExistingFileOnly) {
  auto run = create_run("exemple.fr", fixed_time());
  run.db->insert_page(make_page("https://exemple.fr/"));
  run.db->close();
  // Opening an unknown run must give null and leave no file behind, although SQLite by default
  // creates a database it cannot find.
  EXPECT_EQ(open_run("exemple.fr", "20240305_140709-9"), nullptr);
  EXPECT_FALSE(fs::exists(data / "exemple.fr" / "20240305_140709-9.db"));
  auto db = open_run("exemple.fr", run.run_id);
  ASSERT_NE(db, nullptr);
  db->insert_page(make_page("https://exemple.fr/b"));
  // One page from before the close and one from after it: reopening keeps the earlier rows.
  EXPECT_EQ(db->count(), 2);
}

// Projects are expected in name order and runs from the newest id to the oldest, which is why the
// checks below can use fixed indexes.
TEST_F(StorageTest, ListsProjectsAndDescribesEachKindOfRun) {
  make_db_run("b.fr", "20240101_100000", 2,
              {{"run_id", "20240101_100000"},
               {"domain", "b.fr"},
               {"crawled_at", "2024-01-01 09:00 UTC"},
               {"total_pages", 120},
               {"stopped", false}});
  make_db_run("b.fr", "20240102_100000", 3);  // process died before meta was written
  make_db_run("a.fr_8080", "20240103_100000", 1,
              {{"run_id", "20240103_100000"}, {"domain", "a.fr:8080"}, {"en_cours", true}});
  write_text(data / "b.fr" / "20231201_080000.json",
             R"({"meta": {"domain": "b.fr", "crawled_at": "2023-12-01 07:00 UTC"},
                 "pages": [{"url": "u1"}, {"url": "u2"}], "sitemap": []})");
  // Not runs: a lone -wal file, a file outside any project. Damaged runs (a text
  // file named .db, broken JSON) are listed as unreadable so they can be deleted.
  write_text(data / "only-wal" / "20240101_000000.db-wal", "x");
  write_text(data / "broken" / "20240101_000000.db", std::string(2048, 'z'));
  write_text(data / "broken" / "20240101_000001.json", "{\"meta\": ");
  write_text(data / "broken" / "20240101_000002.json", "[1, 2]");
  write_text(data / "stray-file.db", "");

  const json projects = list_projects();
  // Three projects, because neither the folder with only a -wal file nor the stray file at the top
  // level counts as one.
  ASSERT_EQ(projects.size(), 3u) << projects.dump(1);
  const json& broken = projects[2];
  EXPECT_EQ(broken["project"], "broken");
  ASSERT_EQ(broken["runs"].size(), 3u);
  for (const json& run : broken["runs"]) {
    EXPECT_EQ(run["unreadable"], true) << run.dump();
    EXPECT_EQ(run["total_pages"], 0);
  }
  // Newest first puts the two JSON files, ending in 2 and 1, ahead of the damaged database, which
  // therefore sits at index 2.
  EXPECT_EQ(broken["runs"][2]["run_id"], "20240101_000000");
  EXPECT_GT(broken["runs"][2]["size_kb"], 0);
  EXPECT_EQ(projects[0]["project"], "a.fr_8080");
  EXPECT_EQ(projects[0]["domain"], "a.fr:8080");
  // A run whose meta still says en_cours is listed as stopped.
  EXPECT_EQ(projects[0]["runs"][0]["stopped"], true);

  const json& b = projects[1];
  EXPECT_EQ(b["project"], "b.fr");
  EXPECT_EQ(b["domain"], "b.fr") << "domain of the newest run (the folder name here)";
  const json& runs = b["runs"];
  ASSERT_EQ(runs.size(), 3u);
  const json no_meta = runs[0];
  EXPECT_EQ(no_meta["run_id"], "20240102_100000");
  EXPECT_EQ(no_meta["domain"], "b.fr");
  EXPECT_EQ(no_meta["crawled_at"], "");
  // Without meta the total comes from the stored pages, and the date is an empty string rather
  // than a missing key.
  EXPECT_EQ(no_meta["total_pages"], 3);
  EXPECT_EQ(no_meta["stopped"], true);
  EXPECT_FALSE(no_meta.contains("legacy"));

  const json finished = runs[1];
  // The total in meta wins over the row count: only two pages were inserted, yet 120 is reported.
  EXPECT_EQ(finished["total_pages"], 120);
  EXPECT_EQ(finished["stopped"], false);
  EXPECT_EQ(finished["crawled_at"], "2024-01-01 09:00 UTC");
  std::vector<std::string> keys;
  for (const auto& [k, v] : finished.items()) keys.push_back(k);
  // Comparing vectors checks the order of the keys as well as their presence, so adding or moving
  // a field in the listing breaks this test.
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "domain", "run_id", "crawled_at",
                                            "total_pages", "stopped", "size_kb"}));
  EXPECT_EQ(finished["size_kb"], size_kb(fs::file_size(data / "b.fr" / "20240101_100000.db")));

  const json legacy = runs[2];
  EXPECT_EQ(legacy["run_id"], "20231201_080000");
  EXPECT_EQ(legacy["total_pages"], 2);
  EXPECT_EQ(legacy["legacy"], true);
  // Legacy entries carry a "legacy" flag in place of "stopped", so readers must not expect both.
  EXPECT_FALSE(legacy.contains("stopped"));
}

TEST_F(StorageTest, NoDataFolderListsNothing) {
  fs::remove_all(data);
  EXPECT_EQ(list_projects(), json::array());
}

TEST_F(StorageTest, DeletingTheLastRunRemovesTheProjectFolder) {
  auto first = create_run("exemple.fr", fixed_time());
  // The same time gives the second run the "-2" suffix, so two separate runs share the folder.
  auto second = create_run("exemple.fr", fixed_time());
  first.db->insert_page(make_page("https://exemple.fr/"));
  first.db->close();
  second.db->close();
  // Planted companions under the first run's id: one deletion has to remove every file of that
  // run, not just the database.
  write_text(data / "exemple.fr" / (first.run_id + ".json"), "{}");
  write_text(data / "exemple.fr" / (first.run_id + ".db-shm"), "");

  EXPECT_TRUE(delete_run("exemple.fr", first.run_id));
  for (const char* suffix : {".db", ".db-wal", ".db-shm", ".json"}) {
    EXPECT_FALSE(fs::exists(data / "exemple.fr" / (first.run_id + suffix))) << suffix;
  }
  // The folder must outlive the first deletion because the second run is still in it.
  EXPECT_TRUE(fs::is_directory(data / "exemple.fr"));
  EXPECT_TRUE(delete_run("exemple.fr", second.run_id));
  EXPECT_FALSE(fs::exists(data / "exemple.fr"));

  EXPECT_FALSE(delete_run("exemple.fr", second.run_id));
  // Empty names turn into "site", and no such project exists here, so nothing is deleted.
  EXPECT_FALSE(delete_run("", ""));
}

// "../.." is reduced to nothing and becomes "site", while "../config" becomes "config", so the
// deletion lands on the planted file in data/site and the one beside the data folder survives.
TEST_F(StorageTest, DeleteStaysInsideTheDataFolder) {
  write_text(sandbox.path() / "config.json", "{}");
  write_text(data / "site" / "config.json", "{}");
  // The names become data/site/config.*: only the file inside the data folder goes.
  EXPECT_TRUE(delete_run("../..", "../config"));
  EXPECT_FALSE(fs::exists(data / "site"));
  EXPECT_TRUE(fs::exists(sandbox.path() / "config.json"));
}

TEST_F(StorageTest, LoadsDatabaseAndLegacyRuns) {
  auto run = create_run("exemple.fr", fixed_time());
  run.db->insert_page(make_page("https://exemple.fr/"));
  // The braces build a one-element array, not a plain string.
  run.db->set_kv("sitemap", json{"https://exemple.fr/"});
  run.db->close();

  const auto loaded = load_run("exemple.fr", run.run_id);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ((*loaded)["meta"]["en_cours"], true);
  EXPECT_EQ((*loaded)["pages"].size(), 1u);
  EXPECT_EQ((*loaded)["sitemap"], json{"https://exemple.fr/"});
  EXPECT_EQ(load_meta("exemple.fr", run.run_id)["run_id"], run.run_id);

  make_db_run("bare.fr", "r1", 1);
  const auto bare = load_run("bare.fr", "r1");
  ASSERT_TRUE(bare.has_value());
  // Absent parts load as an empty object and an empty array, never null, so callers can index or
  // loop over them directly.
  EXPECT_EQ((*bare)["meta"], json::object());
  EXPECT_EQ((*bare)["sitemap"], json::array());

  write_text(data / "old.fr" / "r0.json",
             R"({"meta": {"domain": "old.fr"}, "pages": [], "sitemap": ["s"]})");
  // Only a .json file exists for this run, so loading has to fall back to it when there is no
  // database.
  EXPECT_EQ(load_run("old.fr", "r0").value()["sitemap"], json{"s"});
  EXPECT_EQ(load_meta("old.fr", "r0"), (json{{"domain", "old.fr"}}));
}

// list.json parses correctly but its root is an array, so valid JSON alone is not enough. Failure
// looks different in the two calls: load_run gives no value, load_meta an empty object.
TEST_F(StorageTest, MissingOrBrokenRunsLoadAsNothing) {
  write_text(data / "bad.fr" / "notdb.db", std::string(3000, 'q'));
  write_text(data / "bad.fr" / "badjson.json", "{\"meta\": [");
  write_text(data / "bad.fr" / "list.json", "[]");
  for (const char* run : {"notdb", "badjson", "list", "missing"}) {
    EXPECT_EQ(load_run("bad.fr", run), std::nullopt) << run;
    EXPECT_EQ(load_meta("bad.fr", run), json::object()) << run;
  }
}

// create_run resolves the data folder and the result is kept, so a later change of application
// base has no effect until reset_data_root is called.
TEST_F(StorageTest, DataFolderIsFixedAtFirstUse) {
  create_run("exemple.fr", fixed_time());
  vktest::TempDir elsewhere;
  shell::set_app_base_override(elsewhere.path());
  EXPECT_EQ(data_root(), data);
  EXPECT_EQ(list_projects().size(), 1u);
  reset_data_root();
  EXPECT_EQ(data_root(), elsewhere.path() / "data");
  EXPECT_EQ(list_projects().size(), 0u);
}

}  // namespace
}  // namespace vellumkit::storage
