/*
 * Builds one JSON description per run file of a folder. describe_runs() takes the sorted files
 * from run_files(), reads each one as a database or a legacy JSON document, and turns an exception
 * from either reader into an entry marked unreadable. Each description starts from
 * describe_common(), which fills a missing domain or run id from the folder and file names.
 */
#include "vellumkit/storage/run_listing.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vellumkit/storage/db.h"
#include "vellumkit/storage/json_decode.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::storage {

namespace fs = std::filesystem;

namespace {

// The order matters: run_files() sorts by it, so a database comes before a legacy file of the same
// stem.
enum class RunKind { Database, Legacy };

struct RunFile {
  fs::path path;
  std::string stem;
  RunKind kind;
};

// The value of `key` in `meta` when present and not null, else `fallback`.
json meta_or(const json& meta, const char* key, json fallback) {
  auto it = meta.find(key);
  return it != meta.end() && !it->is_null() ? *it : std::move(fallback);
}

// Only a JSON true counts; 1, "true" or a missing key do not.
bool is_true(const json& meta, const char* key) {
  auto it = meta.find(key);
  return it != meta.end() && it->is_boolean() && it->get<bool>();
}

std::int64_t file_kb(const fs::path& path) {
  std::error_code ec;
  const auto bytes = fs::file_size(path, ec);
  return ec ? 0 : size_kb(bytes);
}

json describe_common(const RunFile& run, const json& meta, const std::string& project) {
  json d = json::object();
  d["project"] = project;
  d["domain"] = meta_or(meta, "domain", project);
  d["run_id"] = meta_or(meta, "run_id", run.stem);
  d["crawled_at"] = meta_or(meta, "crawled_at", "");
  return d;
}

json describe_database(const RunFile& run, const std::string& project) {
  RunDB db(run.path);
  json meta = db.get_kv("meta", json::object());
  // Metadata of another kind is treated as absent, so the defaults apply and the run counts as
  // stopped.
  if (!meta.is_object()) meta = json::object();
  json d = describe_common(run, meta, project);
  // Pages are counted only when the metadata holds no total.
  d["total_pages"] = meta.contains("total_pages") && !meta["total_pages"].is_null()
                         ? meta["total_pages"]
                         : json(db.count());
  db.close();
  d["stopped"] = meta.empty() || is_true(meta, "stopped") || is_true(meta, "en_cours");
  d["size_kb"] = file_kb(run.path);
  return d;
}

json describe_legacy(const RunFile& run, const std::string& project) {
  auto text = support::read_file(run.path);
  if (!text) throw std::runtime_error("illisible");
  const json doc = decode_json(*text);
  if (!doc.is_object()) throw std::runtime_error("pas un objet");
  json meta = doc.value("meta", json::object());
  if (!meta.is_object()) meta = json::object();
  json d = describe_common(run, meta, project);
  auto pages = doc.find("pages");
  // Without a pages array the fallback total is 0.
  const std::size_t n = pages != doc.end() && pages->is_array() ? pages->size() : 0;
  d["total_pages"] = meta_or(meta, "total_pages", n);
  d["size_kb"] = file_kb(run.path);
  d["legacy"] = true;
  return d;
}

json describe_unreadable(const RunFile& run, const std::string& project) {
  // With empty metadata the domain falls back to the folder name, the run id to the file stem and
  // the crawl date to an empty string.
  json d = describe_common(run, json::object(), project);
  d["total_pages"] = 0;
  d["stopped"] = false;
  d["size_kb"] = file_kb(run.path);
  if (run.kind == RunKind::Legacy) d["legacy"] = true;
  d["unreadable"] = true;
  return d;
}

std::vector<RunFile> run_files(const fs::path& folder) {
  std::vector<RunFile> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list rather than an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const fs::path& p = entry.path();
    const std::string ext = p.extension().string();
    if (ext == ".db") files.push_back({p, p.stem().string(), RunKind::Database});
    if (ext == ".json") files.push_back({p, p.stem().string(), RunKind::Legacy});
  }
  std::sort(files.begin(), files.end(), [](const RunFile& a, const RunFile& b) {
    if (a.stem != b.stem) return a.stem > b.stem;
    return a.kind < b.kind;
  });
  return files;
}

}  // namespace

// Rounds to the nearest 1024 bytes, with exact halves going to the even number: 1536 is 1
// remainder 512 and gives 2, while 2560 is 2 remainder 512 and stays 2.
std::int64_t size_kb(std::uintmax_t bytes) {
  auto q = static_cast<std::int64_t>(bytes / 1024);
  const auto r = bytes % 1024;
  if (r > 512 || (r == 512 && q % 2 == 1)) ++q;
  return q;
}

json describe_runs(const fs::path& folder) {
  json runs = json::array();
  const std::string project = folder.filename().string();
  for (const RunFile& run : run_files(folder)) {
    try {
      // The description is complete before push_back runs, so a reader that throws leaves no
      // partial entry.
      runs.push_back(run.kind == RunKind::Database ? describe_database(run, project)
                                                   : describe_legacy(run, project));
    } catch (const std::exception&) {
      // Listed all the same, so that the user sees it and can delete it.
      runs.push_back(describe_unreadable(run, project));
    }
  }
  return runs;
}

}  // namespace vellumkit::storage
