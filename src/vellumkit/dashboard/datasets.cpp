/*
 * Keeps track of the active run and serves its pages, either from a run database or from a legacy
 * run held as a JSON list. open_dataset() sets the active state and the broken-link rows, then
 * builds a reply whose writers produce the text only when it is sent. Readers take a copy of the
 * active state under the lock and work from that copy, so a run opened meanwhile does not change
 * the source they use. When both sources could apply, a loaded page list is looked at before the
 * database path.
 */
#include "vellumkit/dashboard/datasets.h"

#include <chrono>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

// The steady clock is used because only differences matter; a change of the system time cannot
// disturb the throttling.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Absent, null and empty-array rows all become null, so callers have a single "none" case.
json broken_rows(const json& meta) {
  if (!meta.is_object()) return nullptr;
  auto links = meta.find("links");
  if (links == meta.end() || !links->is_object()) return nullptr;
  auto broken = links->find("broken");
  if (broken == links->end() || broken->is_null() || (broken->is_array() && broken->empty())) {
    return nullptr;
  }
  return *broken;
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

ActiveState Datasets::_etat_actif() {
  std::lock_guard lock(_lock);
  return active_;
}

void Datasets::_definir_actif(ActiveState state) {
  std::lock_guard lock(_lock);
  active_ = std::move(state);
}

json Datasets::links_cache() {
  std::lock_guard lock(links_mutex_);
  return _links_cache;
}

void Datasets::set_links_cache(json rows) {
  std::lock_guard lock(links_mutex_);
  _links_cache = std::move(rows);
}

PayloadText Datasets::_payload_pages(const std::shared_ptr<storage::RunDB>& db) {
  const auto count = static_cast<std::size_t>(db->count());
  // The page count is the key of the cached payload: a run that has gained pages since it was
  // stored is computed again.
  if (auto found = StoredPayload::find(*db, count)) {
    auto stored = std::make_shared<StoredPayload>(std::move(*found));
    // Both writers capture `db` and `stored`, so the database stays open until the reply has been
    // written, after this function has returned.
    return {stored->pages_bytes(), stored->tables_bytes(),
            [db, stored](const ChunkWriter& w) { stored->write_pages(w); },
            [db, stored](const ChunkWriter& w) { stored->write_tables(w); }};
  }
  server_._broadcast("loadprogress", {{"done", 0}, {"total", count}, {"phase", "lecture"}});
  PayloadTables tables;
  auto spill = std::make_shared<PayloadSpill>();
  std::size_t done = 0;
  double last = now_s();
  auto stream = db->iter_pages();
  while (auto page = stream.next()) {
    // compact_record() receives `tables` along with each page, so the tables are turned into text
    // only after the last page. Each page goes to the spill at once and is not kept in memory.
    const std::string text = support::dump_json(compact_record(*page, tables));
    spill->write(spill->reserve(text.size()), text);
    // The clock is read only every 500 pages, and an event goes out only if the interval has also
    // passed. With 1,200 pages there are at most two events from this loop, at 500 and 1,000.
    if (++done % 500 == 0 && now_s() - last >= progress_interval_) {
      last = now_s();
      server_._broadcast("loadprogress", {{"done", done}, {"total", count}, {"phase", "lecture"}});
    }
  }
  auto tables_text = std::make_shared<const std::string>(tables.to_text());
  server_._broadcast("loadprogress", {{"done", count}, {"total", count}, {"phase", "ecriture"}});
  // A failed store costs only the cache: the reply is written from the spill and the tables text,
  // which are still at hand.
  try {
    store_payload(*db, count, *spill, *tables_text);
  } catch (const std::exception&) {
    // Recomputed at the next load.
  }
  server_._broadcast("loadprogress", {{"done", count}, {"total", count}, {"phase", "fini"}});
  // The 2 extra bytes are the brackets that the writer puts around the spilled pages; the count
  // must change together with what the writer emits.
  return {spill->bytes() + 2, tables_text->size(),
          [spill](const ChunkWriter& w) {
            w("[");
            spill->copy_to(w);
            w("]");
          },
          [tables_text](const ChunkWriter& w) { w(*tables_text); }};
}

storage::PageSourcePtr Datasets::_iter_active_pages(const std::optional<std::string>& project,
                                                    const std::optional<std::string>& run_id) {
  // Both names are needed to address a run; with only one of them, the active dataset is used. A
  // database file takes precedence over a legacy run of the same name.
  if (project && run_id) {
    const auto db_path = storage::run_path(*project, *run_id);
    if (file_exists(db_path)) return storage::stream_database(db_path);
    auto legacy = storage::load_run(*project, *run_id);
    if (!legacy || !legacy->is_object()) return storage::empty_source();
    auto pages = std::make_shared<const json>(legacy->value("pages", json::array()));
    return storage::stream_list(std::move(pages));
  }
  // The copied state shares ownership of the page list, so the stream stays valid if another run
  // becomes active while it is read.
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) return storage::stream_list(state.loaded_pages);
  if (state.db_path && file_exists(*state.db_path)) return storage::stream_database(*state.db_path);
  return storage::empty_source();
}

storage::ReReadableSource Datasets::source_for(const std::optional<std::string>& project,
                                               const std::optional<std::string>& run_id) {
  // The source is resolved at each call, so without names it follows whichever dataset is active
  // then. The closure holds `this` and must not outlive this object.
  return [this, project, run_id] { return _iter_active_pages(project, run_id); };
}

json Datasets::_read_active_pages() {
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) return *state.loaded_pages;
  json out = json::array();
  auto source = _iter_active_pages();
  storage::for_each_page(*source, [&](json& page) { out.push_back(std::move(page)); });
  return out;
}

std::uint64_t LoadedRun::size() const {
  // The literal is the fixed text that write() puts around the four parts, 39 bytes in all. It
  // must stay in step with the pieces written there, or the announced size will differ from the
  // bytes sent.
  return std::string_view("{\"meta\":,\"sitemap\":,\"pages\":,\"tables\":}").size() +
         meta_text.size() + sitemap_text.size() + payload.pages_bytes + payload.tables_bytes;
}

void LoadedRun::write(const ChunkWriter& w) const {
  w("{\"meta\":");
  w(meta_text);
  w(",\"sitemap\":");
  w(sitemap_text);
  w(",\"pages\":");
  payload.write_pages(w);
  w(",\"tables\":");
  payload.write_tables(w);
  w("}");
}

std::optional<LoadedRun> Datasets::open_dataset(const std::string& project,
                                                const std::string& run_id) {
  const auto db_path = storage::run_path(project, run_id);
  if (file_exists(db_path)) {
    // Setting a path with a null list matters: readers test the list first, so a leftover one
    // would hide the database.
    _definir_actif({db_path, nullptr});
    auto db = std::make_shared<storage::RunDB>(db_path);
    json meta = db->get_kv("meta", json::object());
    // A value of the wrong type becomes an empty object so that `sitemap` can be added by name
    // below.
    if (!meta.is_object()) meta = json::object();
    set_links_cache(broken_rows(meta));
    PayloadText payload = _payload_pages(db);
    json sitemap = db->get_kv("sitemap", json::array());
    if (!sitemap.is_array()) sitemap = json::array();
    // The sitemap is sent twice, inside `meta` and as its own top-level member.
    meta["sitemap"] = sitemap;
    return LoadedRun{support::dump_json(meta), support::dump_json(sitemap), std::move(payload)};
  }
  auto legacy = storage::load_run(project, run_id);
  // Returning before the active state is touched leaves the previous dataset active when the run
  // does not exist.
  if (!legacy || !legacy->is_object()) return std::nullopt;
  json pages = legacy->value("pages", json::array());
  if (!pages.is_array()) pages = json::array();
  json meta = legacy->value("meta", json::object());
  if (!meta.is_object()) meta = json::object();
  json sitemap = legacy->value("sitemap", json::array());
  if (!sitemap.is_array()) sitemap = json::array();
  // The list is shared between the active state and the loop below, so the full pages exist once
  // in memory; only their compact form is built separately.
  auto shared = std::make_shared<const json>(std::move(pages));
  _definir_actif({std::nullopt, shared});
  set_links_cache(broken_rows(meta));
  PayloadTables tables;
  json compact = json::array();
  for (const auto& page : *shared) compact.push_back(compact_page(AppServer::_light(page), tables));
  meta["sitemap"] = sitemap;
  auto pages_text = std::make_shared<const std::string>(support::dump_json(compact));
  // The tables are converted after the loop because compact_page() is given them for every page.
  auto tables_text = std::make_shared<const std::string>(tables.to_text());
  PayloadText payload{pages_text->size(), tables_text->size(),
                      [pages_text](const ChunkWriter& w) { w(*pages_text); },
                      [tables_text](const ChunkWriter& w) { w(*tables_text); }};
  return LoadedRun{support::dump_json(meta), support::dump_json(sitemap), std::move(payload)};
}

std::optional<json> Datasets::_load_dataset(const std::string& project, const std::string& run_id) {
  auto loaded = open_dataset(project, run_id);
  if (!loaded) return std::nullopt;
  std::string text;
  // The streamed reply is gathered in one string and parsed, so the whole run is in memory as text
  // and as JSON for a moment.
  loaded->write([&](std::string_view part) { text += part; });
  return json::parse(text);
}

std::optional<json> Datasets::_active_page(const std::string& url) {
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) {
    for (const auto& page : *state.loaded_pages) {
      // The comparison is exact, with no URL normalisation, and the first match wins. A page
      // without `url` yields null, which equals no string.
      if (page.is_object() && page.value("url", json()) == url) return page;
    }
    return std::nullopt;
  }
  if (!state.db_path || !file_exists(*state.db_path)) return std::nullopt;
  storage::RunDB db(*state.db_path);
  auto page = db.get_page(url);
  db.close();
  return page;
}

std::optional<std::string> Datasets::active_page_text(const std::string& url) {
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) {
    auto page = _active_page(url);
    if (!page) return std::nullopt;
    return support::dump_json(*page);
  }
  if (!state.db_path || !file_exists(*state.db_path)) return std::nullopt;
  storage::RunDB db(*state.db_path);
  // The text is taken straight from the database without being decoded and dumped again, unlike
  // the legacy branch above.
  auto text = db.get_page_text(url);
  db.close();
  return text;
}

}  // namespace vellumkit::dashboard
