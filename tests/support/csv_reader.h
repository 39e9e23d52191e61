// A strict reader of RFC 4180 CSV (comma, double quote doubled inside quoted
// fields, CRLF records), for tests that read back what the exporters wrote.
// A byte order mark is reported, not skipped silently.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vktest {

struct CsvTable {
  bool bom = false;
  std::vector<std::vector<std::string>> rows;
};

inline CsvTable parse_csv(std::string_view text) {
  CsvTable out;
  if (text.starts_with("\xEF\xBB\xBF")) {
    out.bom = true;
    text.remove_prefix(3);
  }
  std::vector<std::string> row;
  std::string field;
  std::size_t i = 0;
  bool row_open = false;
  while (i < text.size()) {
    row_open = true;
    if (text[i] == '"') {
      ++i;
      for (;;) {
        if (i >= text.size()) throw std::runtime_error("unterminated quoted field");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
        if (text[i] == '"') throw std::runtime_error("quote inside an unquoted field");
        field += text[i++];
      }
    }
    if (i < text.size() && text[i] == ',') {
      row.push_back(std::move(field));
      field.clear();
      ++i;
      continue;
    }
    if (i < text.size()) {
      if (text.substr(i, 2) != "\r\n") throw std::runtime_error("record not ended by CRLF");
      i += 2;
    }
    row.push_back(std::move(field));
    field.clear();
    out.rows.push_back(std::move(row));
    row.clear();
    row_open = false;
  }
  if (row_open) throw std::runtime_error("last record not ended");
  return out;
}

}  // namespace vktest
