// Writes a run database from JSON lines on standard input, for the dashboard's
// tests and benchmark: the first line is the run's `meta` record, every other
// line one page record. Same layout as the application's run files: table
// `pages` (url, status, indexable, depth, data) and table `kv` (k, v).
//
//   vk_run_writer <file.db>  < meta-then-pages.jsonl
#include <sqlite3.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using json = nlohmann::ordered_json;

bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::cerr << "vk_run_writer: " << (err ? err : "?") << "\n";
    sqlite3_free(err);
    return false;
  }
  return true;
}

void bind_optional_int(sqlite3_stmt* st, int index, const json& value) {
  if (value.is_number_integer()) {
    sqlite3_bind_int64(st, index, value.get<std::int64_t>());
  } else {
    sqlite3_bind_null(st, index);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vk_run_writer <file.db> < meta-then-pages.jsonl\n";
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[1], &db) != SQLITE_OK) {
    std::cerr << "vk_run_writer: cannot open " << argv[1] << "\n";
    return 1;
  }
  // The application under test may be reading the project's runs (its home
  // lists them) while this one is being made: wait for its locks.
  sqlite3_busy_timeout(db, 10000);
  if (!exec(db, "PRAGMA journal_mode=WAL") ||
      !exec(db,
            "CREATE TABLE IF NOT EXISTS pages (url TEXT PRIMARY KEY, status INTEGER, "
            "indexable INTEGER, depth INTEGER, data TEXT)") ||
      !exec(db, "CREATE TABLE IF NOT EXISTS kv (k TEXT PRIMARY KEY, v TEXT)") ||
      !exec(db, "BEGIN")) {
    return 1;
  }
  sqlite3_stmt* page_st = nullptr;
  sqlite3_stmt* kv_st = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO pages VALUES (?, ?, ?, ?, ?)", -1, &page_st,
                     nullptr);
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv VALUES (?, ?)", -1, &kv_st, nullptr);
  std::string line;
  bool first = true;
  int rc = 0;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json rec = json::parse(line, nullptr, false);
    if (rec.is_discarded() || !rec.is_object()) {
      std::cerr << "vk_run_writer: a line is not a JSON object\n";
      rc = 1;
      break;
    }
    const std::string text = rec.dump(-1, ' ', false, json::error_handler_t::replace);
    if (first) {
      first = false;
      sqlite3_bind_text(kv_st, 1, "meta", -1, SQLITE_STATIC);
      sqlite3_bind_text(kv_st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(kv_st);
      sqlite3_reset(kv_st);
      continue;
    }
    const std::string url = rec.value("url", "");
    sqlite3_bind_text(page_st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
    bind_optional_int(page_st, 2, rec.value("status", json()));
    const json idx = rec.value("indexable", json());
    if (idx.is_boolean()) {
      sqlite3_bind_int(page_st, 3, idx.get<bool>() ? 1 : 0);
    } else {
      sqlite3_bind_null(page_st, 3);
    }
    bind_optional_int(page_st, 4, rec.value("depth", json()));
    sqlite3_bind_text(page_st, 5, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(page_st) != SQLITE_DONE) {
      std::cerr << "vk_run_writer: " << sqlite3_errmsg(db) << "\n";
      rc = 1;
      break;
    }
    sqlite3_reset(page_st);
  }
  sqlite3_finalize(page_st);
  sqlite3_finalize(kv_st);
  exec(db, rc == 0 ? "COMMIT" : "ROLLBACK");
  sqlite3_close(db);
  return rc;
}
