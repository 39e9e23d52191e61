/*
 * Maps project and run names to files under one cached data root, and creates, opens, lists, loads
 * and deletes runs there. Names given by callers pass through _safe before they become part of a
 * path, so one raw name leads to the same file in each operation. Creating a run claims its file
 * name first and opens the database on it afterwards. Loading tries the database first and turns
 * to the legacy JSON file only when no database exists. The load and delete functions turn
 * failures into empty results, while create_run and open_run let exceptions through.
 */
#include "vellumkit/storage/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/json_decode.h"
#include "vellumkit/storage/run_listing.h"
#include "vellumkit/support/clock.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::storage {

namespace {

// Guards g_root both for the lazy first resolution and for the reset.
std::mutex g_root_mutex;
std::optional<fs::path> g_root;

bool is_safe_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Length of the UTF-8 sequence starting at s[i] (1 for a stray byte), so that
// one non-ASCII character becomes one "_".
std::size_t char_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  const std::size_t want = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // Bytes from 0xF8 up land in the three-byte case above although they start no UTF-8 sequence, so
  // they count as one stray byte.
  if (c >= 0xF8) return 1;
  std::size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) {
    ++n;
  }
  // A cut or broken sequence counts as one byte: E2 82 at the end of a name is stepped over byte
  // by byte and gives two "_", where a complete E2 82 AC gives one.
  return n == want ? n : 1;
}

// Claims `path` by creating it empty; false when it already exists.
bool claim_new_file(const fs::path& path) {
  // O_EXCL makes the existence test and the creation one step, so of two callers wanting the same
  // name only one succeeds.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  // Other errors must throw: returning false would make create_run try new suffixes without end.
  throw StorageError("création de " + path.string() + " impossible : " + std::strerror(errno));
}

bool exists_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Gives only JSON objects; an unreadable file, malformed text or another JSON type gives nothing,
// so callers can index the result by key.
std::optional<json> read_legacy(const fs::path& path) {
  auto text = support::read_file(path);
  if (!text) return std::nullopt;
  try {
    json doc = decode_json(*text);
    if (doc.is_object()) return doc;
  } catch (const json::exception&) {
  }
  return std::nullopt;
}

json object_or_empty(json v) {
  return v.is_object() ? std::move(v) : json::object();
}

}  // namespace

fs::path data_root() {
  std::lock_guard lock(g_root_mutex);
  // If resolving throws, g_root stays empty and the next call tries again. The caller gets a copy,
  // so a later reset does not affect it.
  if (!g_root) g_root = shell::data_dir();
  return *g_root;
}

void reset_data_root() {
  std::lock_guard lock(g_root_mutex);
  g_root.reset();
}

// Works in three passes: map characters, collapse dots, strip the ends. "../a..b/" becomes
// ".._a..b_", then "__a_b_", then "a_b". The result holds no slash and is never "." or "..", so it
// stays a single path component. Different names can share a result, as "a/b" and "a_b" do.
std::string _safe(std::string_view name) {
  std::string mapped;
  mapped.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_safe_char(c)) {
      mapped.push_back(static_cast<char>(c));
      ++i;
    } else {
      mapped.push_back('_');
      i += char_length(name, i);
    }
  }
  std::string out;
  out.reserve(mapped.size());
  for (std::size_t i = 0; i < mapped.size();) {
    std::size_t j = i;
    while (j < mapped.size() && mapped[j] == '.') ++j;
    // A single dot is kept, so "example.com" passes unchanged.
    if (j - i >= 2) {
      out.push_back('_');
      i = j;
    } else {
      out.push_back(mapped[i++]);
    }
  }
  auto strip = [](char c) { return c == '.' || c == '_' || c == '-'; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  out = out.substr(b, e - b);
  return out.empty() ? "site" : out;
}

fs::path run_path(std::string_view project, std::string_view run_id) {
  return data_root() / _safe(project) / (_safe(run_id) + ".db");
}

fs::path legacy_run_path(std::string_view project, std::string_view run_id) {
  return data_root() / _safe(project) / (_safe(run_id) + ".json");
}

std::string run_timestamp(std::chrono::system_clock::time_point when) {
  return support::local_time_text("%Y%m%d_%H%M%S", when);
}

NewRun create_run(std::string_view domain) {
  return create_run(domain, std::chrono::system_clock::now());
}

NewRun create_run(std::string_view domain, std::chrono::system_clock::time_point now) {
  const fs::path folder = data_root() / _safe(domain);
  fs::create_directories(folder);
  const std::string stamp = run_timestamp(now);
  std::string run_id = stamp;
  // The first try uses the bare stamp S, then S-2, S-3 and so on. These ids pass through _safe
  // unchanged, so run_path later finds the same file.
  for (int n = 2; !claim_new_file(folder / (run_id + ".db")); ++n) {
    run_id = stamp + "-" + std::to_string(n);
  }
  const fs::path path = folder / (run_id + ".db");
  // The claimed file belongs to this call from here on. If opening it or writing the meta fails,
  // unwinding destroys the RunDB first, then the handler removes the file, so no run without meta
  // stays behind.
  try {
    auto db = std::make_unique<RunDB>(path);
    json meta = json::object();
    meta["run_id"] = run_id;
    // The domain is stored as given, because the folder name made by _safe cannot be turned back
    // into it.
    meta["domain"] = std::string(domain);
    meta["en_cours"] = true;
    db->set_kv("meta", meta);
    return NewRun{std::move(db), run_id};
  } catch (...) {
    std::error_code ec;
    fs::remove(path, ec);
    throw;
  }
}

std::unique_ptr<RunDB> open_run(std::string_view project, std::string_view run_id) {
  const fs::path path = run_path(project, run_id);
  if (!exists_file(path)) return nullptr;
  return std::make_unique<RunDB>(path);
}

json list_projects() {
  json projects = json::array();
  const fs::path root = data_root();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return projects;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) folders.push_back(entry.path());
  }
  // Directory iteration has no defined order, so sorting is what makes the list stable.
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const fs::path& folder : folders) {
    json runs = describe_runs(folder);
    if (runs.empty()) continue;
    json entry = json::object();
    entry["project"] = folder.filename().string();
    // The newest run gives the project its domain. This must be read before runs is moved from on
    // the next line; the empty check above makes index 0 valid.
    entry["domain"] = runs[0]["domain"];
    entry["runs"] = std::move(runs);
    projects.push_back(std::move(entry));
  }
  return projects;
}

bool delete_run(std::string_view project, std::string_view run_id) {
  try {
    const fs::path folder = data_root() / _safe(project);
    const std::string stem = _safe(run_id);
    bool removed = false;
    // The -wal and -shm files are SQLite's companions of the database and must go with it, or they
    // would be left beside a later database of the same name.
    for (const char* suffix : {".db", ".db-wal", ".db-shm", ".json"}) {
      std::error_code ec;
      if (fs::remove(folder / (stem + suffix), ec)) removed = true;
    }
    std::error_code ec;
    // fs::remove does not recurse: if a file appears in the folder after the emptiness test, the
    // removal fails and the folder stays.
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
    return removed;
  } catch (...) {
    return false;
  }
}

std::optional<json> load_run(std::string_view project, std::string_view run_id) {
  try {
    if (auto db = open_run(project, run_id)) {
      json run = json::object();
      run["meta"] = object_or_empty(db->get_kv("meta", json::object()));
      run["pages"] = db->pages();
      json sitemap = db->get_kv("sitemap", json::array());
      // A stored value of another type is replaced by an empty array, so callers can iterate
      // without checking.
      run["sitemap"] = sitemap.is_array() ? std::move(sitemap) : json::array();
      db->close();
      return run;
    }
    const fs::path legacy = legacy_run_path(project, run_id);
    // A legacy document is returned as it was decoded, without being reduced to meta, pages and
    // sitemap.
    if (exists_file(legacy)) return read_legacy(legacy);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

json load_meta(std::string_view project, std::string_view run_id) {
  try {
    if (auto db = open_run(project, run_id)) {
      return object_or_empty(db->get_kv("meta", json::object()));
    }
    const fs::path legacy = legacy_run_path(project, run_id);
    if (exists_file(legacy)) {
      // The document is known to be an object here, and a missing "meta" ends up as an empty
      // object.
      if (auto doc = read_legacy(legacy)) return object_or_empty((*doc)["meta"]);
    }
  } catch (const std::exception&) {
  }
  return json::object();
}

}  // namespace vellumkit::storage
