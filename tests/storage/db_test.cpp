#include "vellumkit/storage/db.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/pages.h"
#include "support/sandbox.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {
namespace {

using vktest::make_page;
using vktest::query_text;

std::vector<std::string> urls_of(RunDB& db, std::size_t batch = 500) {
  std::vector<std::string> urls;
  for (const json& page : db.iter_pages(batch)) urls.push_back(page["url"]);
  return urls;
}

class RunDBTest : public ::testing::Test {
 protected:
  vktest::TempDir dir;
  fs::path file = dir / "run.db";
};

TEST_F(RunDBTest, PagesRoundTripInWriteOrder) {
  RunDB db(file);
  EXPECT_EQ(db.path(), file);
  json rec = make_page("https://exemple.fr/é?q=1");
  rec["text"] = "Café — 日本語";
  db.insert_page(rec);
  db.insert_page(make_page("https://exemple.fr/b"));
  EXPECT_EQ(db.count(), 2);
  EXPECT_EQ(db.get_page("https://exemple.fr/é?q=1"), rec);
  EXPECT_EQ(db.get_page("https://exemple.fr/missing"), std::nullopt);
  EXPECT_EQ(db.pages().size(), 2u);
  // Non-ASCII text is stored as it is, not escaped.
  EXPECT_NE(query_text(db, "SELECT data FROM pages LIMIT 1").find("Café — 日本語"),
            std::string::npos);
}

TEST_F(RunDBTest, SameUrlWrittenTwiceKeepsOneRowAtTheEnd) {
  RunDB db(file);
  db.insert_page(make_page("https://a.fr/1"));
  db.insert_page(make_page("https://a.fr/2"));
  json again = make_page("https://a.fr/1", 301);
  db.insert_page(again);
  EXPECT_EQ(db.count(), 2);
  EXPECT_EQ(urls_of(db), (std::vector<std::string>{"https://a.fr/2", "https://a.fr/1"}));
  EXPECT_EQ(db.get_page("https://a.fr/1"), again);
}

TEST_F(RunDBTest, ColumnsCopyStatusIndexableAndDepth) {
  struct Case {
    json status, indexable, depth;
    std::string col_status, col_indexable, col_depth;
  };
  const std::vector<Case> cases = {
      {200, true, 2, "200", "1", "2"},
      {404, false, 0, "404", "0", "0"},
      {nullptr, nullptr, nullptr, "NULL", "NULL", "NULL"},
      {"200", "oui", 1.5, "NULL", "NULL", "1.5"},
      {200.0, 1, json::array(), "NULL", "NULL", "NULL"},
  };
  RunDB db(file);
  int i = 0;
  for (const auto& c : cases) {
    const std::string url = "https://a.fr/" + std::to_string(i++);
    json rec = {{"url", url}, {"status", c.status}, {"indexable", c.indexable}};
    if (!c.depth.is_null()) rec["depth"] = c.depth;
    db.insert_page(rec);
    const std::string where = " FROM pages WHERE url = '" + url + "'";
    EXPECT_EQ(query_text(db, "SELECT status" + where), c.col_status) << url;
    EXPECT_EQ(query_text(db, "SELECT indexable" + where), c.col_indexable) << url;
    EXPECT_EQ(query_text(db, "SELECT depth" + where), c.col_depth) << url;
    EXPECT_EQ(db.get_page(url), rec) << "record intact in data";
  }
  // A record without url is stored under the empty url.
  db.insert_page(json{{"title", "sans url"}});
  EXPECT_EQ((*db.get_page(""))["title"], "sans url");
}

TEST_F(RunDBTest, KeyValuesAndMetaMembers) {
  RunDB db(file);
  EXPECT_TRUE(db.get_kv("meta").is_null());
  EXPECT_EQ(db.get_kv("sitemap", json::array()), json::array());
  db.set_kv("sitemap", json{"https://a.fr/", "https://a.fr/b"});
  EXPECT_EQ(db.get_kv("sitemap").size(), 2u);
  db.set_kv("meta", json{{"run_id", "r"}, {"en_cours", true}});
  db.set_meta_member("links", json{{"broken", json::array()}});
  const json meta = db.get_kv("meta");
  EXPECT_EQ(meta["run_id"], "r");
  EXPECT_EQ(meta["links"]["broken"], json::array());
  // A meta that is not an object is replaced by one holding the member.
  db.set_kv("meta", "abimé");
  db.set_meta_member("carte", json::object());
  EXPECT_EQ(db.get_kv("meta"), (json{{"carte", json::object()}}));
}

TEST_F(RunDBTest, StreamsInBatchesAndSeesEveryRow) {
  RunDB db(file);
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    expected.push_back("https://a.fr/" + std::to_string(i));
    db.insert_page(make_page(expected.back()));
  }
  EXPECT_EQ(urls_of(db, 3), expected);
  EXPECT_EQ(urls_of(db, 7), expected);
  EXPECT_EQ(urls_of(db, 500), expected);
  PageStream empty = RunDB(dir / "empty.db").iter_pages();
  EXPECT_THROW(empty.next(), StorageError) << "its database was closed";
}

// A row larger than a batch's byte budget is fetched alone, after the rows
// before it, and neither it nor the rows after it are lost or reordered; the
// records come without the members the stream skips.
TEST_F(RunDBTest, HugeRowsMakeBatchesOfTheirOwnAndSkippedMembersAreLeftOut) {
  RunDB db(file);
  const std::string huge(5 << 20, 'x');
  std::vector<std::string> expected;
  for (int i = 0; i < 7; ++i) {
    json page = make_page("https://a.fr/" + std::to_string(i));
    page["text"] = i % 3 == 1 ? huge : "court";
    page["content_text"] = "contenu";
    expected.push_back(page["url"]);
    db.insert_page(page);
  }
  static constexpr std::string_view skip[] = {"text", "content_text"};
  std::vector<std::string> urls;
  for (const json& page : db.iter_pages(500, skip)) {
    urls.push_back(page["url"]);
    EXPECT_FALSE(page.contains("text"));
    EXPECT_FALSE(page.contains("content_text"));
    EXPECT_TRUE(page.contains("internal_links"));
  }
  EXPECT_EQ(urls, expected);
  std::size_t huge_rows = 0;
  for (const json& page : db.iter_pages(2)) huge_rows += page["text"] == huge;
  EXPECT_EQ(huge_rows, 2u);
}

// A row stored in pieces is read through blob reads: under a filter its
// skipped members are never held, and the record is the one decoded whole;
// a row the reducer refuses is decoded whole, with the decoder's verdict.
TEST_F(RunDBTest, LongRowsReadUnderAFilterMatchTheWholeRecord) {
  RunDB db(file);
  json page = make_page("https://a.fr/long");
  page["text"] = std::string(5 << 20, 't');
  page["content_text"] = "  contenu";
  page["title"] = "Titre é";
  db.insert_page(page);
  db.insert_page(make_page("https://a.fr/court"));
  static constexpr std::string_view only[] = {"url", "title", "content_text"};
  static constexpr std::string_view stubs[] = {"text"};
  FieldFilter filter;
  filter.only = only;
  filter.stubs = stubs;
  auto stream = db.iter_pages(500, filter);
  const auto first = stream.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, decode_json(support::dump_json(page), filter));
  EXPECT_EQ((*first)["text"], "t");
  EXPECT_EQ(stream.next().value()["url"], "https://a.fr/court");
  EXPECT_FALSE(stream.next());
  // Skipped, then read as it is.
  auto again = db.iter_pages();
  EXPECT_TRUE(again.skip());
  EXPECT_EQ(again.next_view().value(), support::dump_json(make_page("https://a.fr/court")));
  auto whole = db.iter_pages();
  EXPECT_EQ(whole.next_view().value(), support::dump_json(page));

  // A skipped member the reducer will not vouch for (an exponent), then one
  // that is not JSON at all.
  const std::string stored = support::dump_json(page);
  for (const auto& [value, readable] : {std::pair{"1e5", true}, std::pair{"tru", false}}) {
    std::string text = stored;
    text.insert(1, std::string("\"links\":") + value + ",");
    db.with_native([&](sqlite3* raw) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(raw, "UPDATE pages SET data = ? WHERE url = 'https://a.fr/long'", -1, &q,
                         nullptr);
      sqlite3_bind_blob64(q, 1, text.data(), text.size(), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
      sqlite3_finalize(q);
    });
    auto reread = db.iter_pages(500, filter);
    if (readable) {
      EXPECT_EQ(reread.next().value(), decode_json(stored, filter));
    } else {
      EXPECT_THROW(reread.next(), StorageError);
    }
  }
}

// A record of many megabytes goes to its row in pieces: read back by url and
// by stream it is the record written, its stored text is dump_json's, its
// columns are set, and writing it again still leaves one row, at the end.
TEST_F(RunDBTest, MultiMegabyteRecordIsStoredWholeAndReadBackIdentical) {
  std::string text;
  while (text.size() < (12u << 20)) text += "Café « 日本語 » \"guillemets\" \\ tab\t\x01 ";
  json big = make_page("https://a.fr/gros");
  big["status"] = 200;
  big["indexable"] = true;
  big["depth"] = 3;
  big["text"] = text;
  big["content_text"] = text;
  for (int i = 0; i < 20000; ++i) {
    big["external_links"].push_back({{"url", "http://ailleurs.fr/" + std::to_string(i)},
                                     {"anchor", "lien"},
                                     {"nofollow", false}});
  }
  RunDB db(file);
  db.insert_page(make_page("https://a.fr/avant"));
  db.insert_page(big);
  db.insert_page(make_page("https://a.fr/apres"));
  EXPECT_EQ(db.get_page("https://a.fr/gros"), big);
  EXPECT_EQ(db.get_page_text("https://a.fr/gros"), support::dump_json(big));
  const std::string where = " FROM pages WHERE url = 'https://a.fr/gros'";
  EXPECT_EQ(query_text(db, "SELECT status" + where), "200");
  EXPECT_EQ(query_text(db, "SELECT indexable" + where), "1");
  EXPECT_EQ(query_text(db, "SELECT depth" + where), "3");

  big["title"] = "réécrit";
  db.insert_page(big);
  EXPECT_EQ(db.count(), 3);
  EXPECT_EQ(urls_of(db), (std::vector<std::string>{"https://a.fr/avant", "https://a.fr/apres",
                                                   "https://a.fr/gros"}));
  std::size_t seen = 0;
  for (const json& page : db.iter_pages(2)) seen += page == big;
  EXPECT_EQ(seen, 1u) << "the stream reads the rewritten record whole";
}

// Everything append_texts gives out, calls joined as a reply would join them.
std::string joined_texts(PageStream& stream, std::size_t fill_to) {
  std::string all, block;
  while (true) {
    const auto got = stream.append_texts(block, fill_to, ',');
    if (got.rows == 0) break;
    EXPECT_TRUE(got.in_place.empty() || got.rows == 1);
    all += block;
    all += got.in_place;
    block.clear();
  }
  return all + block;
}

// Stored texts leave as they are, joined by the separator, whatever the
// block size, with rows too long to copy handed out in place, and the rest of
// a batch that next_view() fetched given out first.
TEST_F(RunDBTest, AppendTextsJoinsStoredTextsAcrossBlocksAndHugeRows) {
  RunDB db(file);
  std::vector<std::string> texts;
  for (int i = 0; i < 9; ++i) {
    json page = make_page("https://a.fr/" + std::to_string(i));
    page["text"] = (i == 0 || i == 4 || i == 5) ? std::string(5 << 20, 'a' + i) : "é";
    db.insert_page(page);
  }
  db.with_native([&](sqlite3* raw) {
    // Spacing that a decode and re-encode would lose.
    sqlite3_exec(raw,
                 "UPDATE pages SET data = ' { \"url\" : \"https://a.fr/7\" } ' "
                 "WHERE url = 'https://a.fr/7'",
                 nullptr, nullptr, nullptr);
  });
  for (auto text = db.iter_pages(); auto view = text.next_view();) texts.emplace_back(*view);
  ASSERT_EQ(texts.size(), 9u);
  ASSERT_EQ(texts[7], R"( { "url" : "https://a.fr/7" } )");
  std::string expected;
  for (const std::string& t : texts) {
    if (!expected.empty()) expected += ',';
    expected += t;
  }

  for (const std::size_t fill_to : {std::size_t{1}, std::size_t{100}, std::size_t{64} << 20}) {
    PageStream stream = db.iter_pages();
    EXPECT_EQ(joined_texts(stream, fill_to), expected) << fill_to;
  }
  PageStream stream = db.iter_pages(3);
  ASSERT_TRUE(stream.next_view());  // the huge first row, read in place
  ASSERT_TRUE(stream.next_view());  // then the first of a batch of three small rows
  std::string rest = texts[2];
  for (std::size_t i = 3; i < texts.size(); ++i) rest.append(",").append(texts[i]);
  EXPECT_EQ(joined_texts(stream, 1 << 20), rest);
}

TEST_F(RunDBTest, AppendTextsRefusesRowsThatAreNotRecords) {
  int n = 0;
  for (const char* data : {"NULL", "''", "'  '", "'{pas du json'", "'null'", "'[1]'", "'}{'"}) {
    {
      RunDB db(dir / ("bad" + std::to_string(++n) + ".db"));
      db.insert_page(make_page("https://a.fr/a"));
      db.insert_page(make_page("https://a.fr/b"));
      db.with_native([&](sqlite3* raw) {
        const std::string sql =
            std::string("UPDATE pages SET data = ") + data + " WHERE url = 'https://a.fr/b'";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      });
      PageStream stream = db.iter_pages();
      std::string block;
      EXPECT_THROW(stream.append_texts(block, 1 << 20, ','), StorageError) << data;
    }
  }
  RunDB db(dir / "empty.db");
  PageStream stream = db.iter_pages();
  std::string block = "x";
  EXPECT_EQ(stream.append_texts(block, 1 << 20, ',').rows, 0u);
  EXPECT_EQ(block, "x");
}

TEST_F(RunDBTest, AbandonedStreamLeavesNoOpenStatement) {
  RunDB db(file);
  for (int i = 0; i < 5; ++i) db.insert_page(make_page("https://a.fr/" + std::to_string(i)));
  {
    PageStream stream = db.iter_pages(2);
    ASSERT_TRUE(stream.next().has_value());
  }
  int rc = -1;
  db.with_native([&](sqlite3* raw) {
    EXPECT_EQ(vktest::busy_statements(raw), 0);
    // DROP fails with "table is locked" while a statement still reads it.
    rc = sqlite3_exec(raw, "DROP TABLE pages", nullptr, nullptr, nullptr);
  });
  EXPECT_EQ(rc, SQLITE_OK);

  // Stopping with close() releases it too, and the stream stays ended.
  RunDB other(dir / "other.db");
  other.insert_page(make_page("https://a.fr/x"));
  other.insert_page(make_page("https://a.fr/y"));
  PageStream stream = other.iter_pages(1);
  ASSERT_TRUE(stream.next().has_value());
  stream.close();
  EXPECT_EQ(stream.next(), std::nullopt);
  other.with_native([](sqlite3* raw) { EXPECT_EQ(vktest::busy_statements(raw), 0); });
}

TEST_F(RunDBTest, WriteDuringOwnStreamIsCommittedAtOnce) {
  RunDB writer(file);
  for (int i = 0; i < 4; ++i) writer.insert_page(make_page("https://a.fr/" + std::to_string(i)));
  PageStream stream = writer.iter_pages(2);
  ASSERT_TRUE(stream.next().has_value());
  writer.insert_page(make_page("https://a.fr/new"));
  // Another connection sees the page while the stream is still open.
  RunDB reader(file);
  EXPECT_TRUE(reader.get_page("https://a.fr/new").has_value());
  EXPECT_EQ(reader.count(), 5);
}

TEST_F(RunDBTest, ReopenedFileKeepsItsRowsAndUsesWal) {
  {
    RunDB db(file);
    db.insert_page(make_page("https://a.fr/"));
    db.set_kv("meta", json{{"run_id", "x"}});
  }
  RunDB db(file);
  EXPECT_EQ(db.count(), 1);
  EXPECT_EQ(db.get_kv("meta")["run_id"], "x");
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_text(db, "PRAGMA busy_timeout"), "5000");
}

TEST_F(RunDBTest, FilesThatAreNotDatabasesFailToOpen) {
  vktest::write_text(dir / "text.db", std::string(4096, 'x'));
  EXPECT_THROW(RunDB(dir / "text.db"), StorageError);
  EXPECT_THROW(RunDB(dir / "no" / "such" / "folder.db"), StorageError);
}

TEST_F(RunDBTest, ClosedDatabaseRefusesWorkAndCloseTwiceIsHarmless) {
  RunDB db(file);
  db.insert_page(make_page("https://a.fr/"));
  PageStream stream = db.iter_pages(1);
  ASSERT_TRUE(stream.next().has_value());
  db.close();
  db.close();
  EXPECT_THROW(db.insert_page(make_page("https://a.fr/2")), StorageError);
  EXPECT_THROW(db.count(), StorageError);
  EXPECT_THROW(stream.next(), StorageError);
}

TEST_F(RunDBTest, CorruptRowIsAnErrorNotACrash) {
  RunDB db(file);
  db.insert_page(make_page("https://a.fr/"));
  db.with_native([](sqlite3* raw) {
    sqlite3_exec(raw, "UPDATE pages SET data = '{pas du json'", nullptr, nullptr, nullptr);
  });
  EXPECT_THROW(db.get_page("https://a.fr/"), StorageError);
  EXPECT_THROW(db.pages(), StorageError);
}

}  // namespace
}  // namespace vellumkit::storage
