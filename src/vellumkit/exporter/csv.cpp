/*
 * Writes the CSV export in two phases, because the header must name every custom key and the last
 * page may still bring a new one. write_cells walks the pages once, saving each page's cells by
 * column id in a scratch file while it collects the keys. write_rows then reads that file back and
 * lays the cells out under the complete column list. The result goes to a part file that takes the
 * target's place only at commit().
 */
#include <fstream>

#include "vellumkit/exporter/flat.h"
#include "vellumkit/exporter/out_file.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view CRLF = "\r\n";

// Phase 1: one line of flattened cells per page; returns the custom keys met.
std::vector<std::string> write_cells(const storage::ReReadableSource& pages,
                                     const fs::path& cells_path, const IssuesByPage* issues,
                                     std::string_view lang) {
  std::vector<std::string> keys;
  OutFile out(cells_path);
  auto stream = pages();
  std::string line;
  storage::for_each_page(*stream, [&](const json& page) {
    // Learnt before flattening, so that this page's own new keys get their cells.
    learn_custom_keys(page, keys);
    line = support::dump_json(_flatten_with_issues(page, keys, issues, lang));
    // JSON escapes line feeds inside strings, so this one ends the record and getline can split
    // the file safely.
    line += '\n';
    out.write(line);
  });
  out.close();
  return keys;
}

void append_row(std::string& out, const Columns& cols, const json& cells) {
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ',';
    const auto it = cells.find(cols[i].id);
    // A page flattened before a key was first met has no cell for it; the comma is already
    // written, so the field stays empty and the later columns stay aligned.
    if (it != cells.end()) out += csv_field(*it);
  }
  out += CRLF;
}

// Phase 2: the header, then one row per line of cells.
void write_rows(const fs::path& cells_path, const Columns& cols, const fs::path& part) {
  std::ifstream in(cells_path, std::ios::binary);
  if (!in) throw_io("lecture impossible :", cells_path, errno);
  OutFile out(part);
  std::string text(BOM);
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) text += ',';
    text += csv_field(cols[i].header);
  }
  text += CRLF;
  out.write(text);
  std::string line;
  while (std::getline(in, line)) {
    text.clear();
    append_row(text, cols, json::parse(line));
    out.write(text);
  }
  // The loop stops on a read error just as at the end of the file; without this test a shortened
  // table would pass as complete.
  if (in.bad()) throw_io("lecture impossible :", cells_path, errno);
  out.close();
}

}  // namespace

storage::ReReadableSource list_source(std::shared_ptr<const json> pages) {
  // The closure shares ownership of the list, so it can be replayed after the caller has let go of
  // it.
  return [pages = std::move(pages)] { return storage::stream_list(pages); };
}

std::string csv_field(const json& cell) {
  std::string text;
  if (cell.is_string()) {
    text = cell.get<std::string>();
  } else if (!cell.is_null()) {
    text = support::dump_json(cell);
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a "b" becomes "a ""b""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void write_csv_stream(const storage::ReReadableSource& pages, const fs::path& path,
                      const IssuesByPage* issues_by_page, std::string_view lang) {
  ScratchDir scratch;
  const fs::path cells = scratch.path() / "cells.jsonl";
  const auto keys = write_cells(pages, cells, issues_by_page, lang);
  PartFile part(path);
  write_rows(cells, _cols(keys, lang), part.path());
  part.commit();
}

}  // namespace vellumkit::exporter
