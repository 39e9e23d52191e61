// Several RunDB objects on one file, used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "storage/pages.h"
#include "support/sandbox.h"
#include "vellumkit/storage/db.h"

namespace vellumkit::storage {
namespace {

using vktest::make_page;

std::string url_of(int i) {
  return "https://exemple.fr/page-" + std::to_string(i);
}

// Streams the whole run and checks it is a prefix of the write order: a reading
// statement sees exactly the rows committed when it started, in order.
std::size_t stream_prefix(RunDB& db, std::atomic<int>& faults) {
  std::size_t n = 0;
  for (const json& page : db.iter_pages(40)) {
    if (page["url"] != url_of(static_cast<int>(n)) ||
        page["text"].get<std::string>().size() != 2000) {
      ++faults;
    }
    ++n;
  }
  return n;
}

TEST(RunDBConcurrency, WriterAndReadersOnOwnConnectionsStreamConsistentPrefixes) {
  vktest::TempDir dir;
  const fs::path file = dir / "run.db";
  constexpr int kPages = 400;
  RunDB writer(file);
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::latch start(4);

  std::thread write_thread([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kPages; ++i) {
      json rec = make_page(url_of(i));
      rec["text"] = std::string(2000, 'a' + i % 26);
      writer.insert_page(rec);
    }
    done = true;
  });
  auto reader = [&](RunDB& db) {
    start.arrive_and_wait();
    std::size_t last = 0;
    while (!done) {
      const std::size_t n = stream_prefix(db, faults);
      if (n < last) ++faults;  // rows never disappear
      last = n;
    }
    if (stream_prefix(db, faults) != kPages) ++faults;
  };
  RunDB own_a(file), own_b(file);
  std::thread reader_a([&] { reader(own_a); });
  std::thread reader_b([&] { reader(own_b); });
  // A third reader streams through the writer's own object, between its writes.
  std::thread reader_c([&] { reader(writer); });
  write_thread.join();
  reader_a.join();
  reader_b.join();
  reader_c.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(RunDB(file).count(), kPages);
}

TEST(RunDBConcurrency, MetaMemberUpdatesOnTwoConnectionsNeverLoseEachOther) {
  vktest::TempDir dir;
  const fs::path file = dir / "run.db";
  RunDB(file).set_kv("meta", json{{"run_id", "r"}, {"total_pages", 3}});
  constexpr int kUpdates = 40;
  std::latch start(2);
  auto updater = [&](const std::string& prefix) {
    RunDB db(file);
    start.arrive_and_wait();
    for (int i = 0; i < kUpdates; ++i) db.set_meta_member(prefix + std::to_string(i), i);
  };
  std::thread links([&] { updater("links_"); });
  std::thread cocoons([&] { updater("cocoons_"); });
  links.join();
  cocoons.join();

  const json meta = RunDB(file).get_kv("meta");
  EXPECT_EQ(meta.size(), 2u + 2 * kUpdates);
  for (int i = 0; i < kUpdates; ++i) {
    EXPECT_EQ(meta.value("links_" + std::to_string(i), -1), i);
    EXPECT_EQ(meta.value("cocoons_" + std::to_string(i), -1), i);
  }
  EXPECT_EQ(meta["total_pages"], 3);
}

TEST(RunDBConcurrency, WriteBlockedByAnotherConnectionFailsAfterWaiting) {
  vktest::TempDir dir;
  const fs::path file = dir / "run.db";
  RunDB holder(file), blocked(file);
  holder.with_native([](sqlite3* raw) {
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  EXPECT_THROW(blocked.insert_page(make_page("https://a.fr/")), StorageError);
  holder.with_native(
      [](sqlite3* raw) { sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr); });
  // Once the lock is free the same object writes again.
  blocked.insert_page(make_page("https://a.fr/"));
  EXPECT_EQ(holder.count(), 1);
}

}  // namespace
}  // namespace vellumkit::storage
