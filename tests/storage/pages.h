// Small page records and raw-SQL peeks shared by the storage tests.
#pragma once

#include <sqlite3.h>

#include <string>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/storage/db.h"

namespace vktest {

using vellumkit::json;

inline json make_page(const std::string& url, int status = 200) {
  json rec = json::object();
  rec["url"] = url;
  rec["final_url"] = url;
  rec["status"] = status;
  rec.update(vellumkit::crawler::_blank_fields());
  rec["title"] = "Page " + url;
  rec["indexable"] = status < 300;
  return rec;
}

// The first column of the first row of `sql`, as text ("NULL" for SQL NULL).
inline std::string query_text(vellumkit::storage::RunDB& db, const std::string& sql) {
  std::string out = "(no row)";
  db.with_native([&](sqlite3* raw) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr);
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* p = sqlite3_column_text(stmt, 0);
      out = p ? reinterpret_cast<const char*>(p) : "NULL";
    }
    sqlite3_finalize(stmt);
  });
  return out;
}

// Statements of the connection that are still reading (started, not reset).
inline int busy_statements(sqlite3* raw) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(raw, nullptr); s; s = sqlite3_next_stmt(raw, s)) {
    if (sqlite3_stmt_busy(s)) ++n;
  }
  return n;
}

}  // namespace vktest
