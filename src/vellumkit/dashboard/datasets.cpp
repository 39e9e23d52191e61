#include "vellumkit/dashboard/datasets.h"

#include <chrono>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

CompactPages Datasets::_payload_pages(storage::RunDB& db) {
  const auto count = static_cast<std::size_t>(db.count());
  json cached = db.get_kv("ui_payload", nullptr);
  if (cached.is_object() && cached.value("n", json()) == count &&
      cached.value("v", json()) == kPayloadVersion) {
    CompactPages out;
    if (auto p = cached.find("pages"); p != cached.end() && p->is_array()) out.pages = std::move(*p);
    if (auto t = cached.find("tables"); t != cached.end() && t->is_object()) out.tables = std::move(*t);
    return out;
  }
  server_._broadcast("loadprogress", {{"done", 0}, {"total", count}, {"phase", "lecture"}});
  PayloadTables tables;
  CompactPages out;
  std::size_t done = 0;
  double last = now_s();
  for (const json& page : db.iter_pages()) {
    out.pages.push_back(compact_page(AppServer::_light(page), tables));
    if (++done % 500 == 0 && now_s() - last >= progress_interval_) {
      last = now_s();
      server_._broadcast("loadprogress", {{"done", done}, {"total", count}, {"phase", "lecture"}});
    }
  }
  out.tables = tables.to_json();
  server_._broadcast("loadprogress", {{"done", count}, {"total", count}, {"phase", "ecriture"}});
  try {
    db.set_kv("ui_payload", {{"v", kPayloadVersion}, {"n", count}, {"pages", out.pages}, {"tables", out.tables}});
  } catch (const std::exception&) {
    // Recomputed at the next load.
  }
  server_._broadcast("loadprogress", {{"done", count}, {"total", count}, {"phase", "fini"}});
  return out;
}

storage::PageSourcePtr Datasets::_iter_active_pages(const std::optional<std::string>& project,
                                                    const std::optional<std::string>& run_id) {
  if (project && run_id) {
    const auto db_path = storage::run_path(*project, *run_id);
    if (file_exists(db_path)) return storage::stream_database(db_path);
    auto legacy = storage::load_run(*project, *run_id);
    if (!legacy || !legacy->is_object()) return storage::empty_source();
    auto pages = std::make_shared<const json>(legacy->value("pages", json::array()));
    return storage::stream_list(std::move(pages));
  }
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) return storage::stream_list(state.loaded_pages);
  if (state.db_path && file_exists(*state.db_path)) return storage::stream_database(*state.db_path);
  return storage::empty_source();
}

storage::ReReadableSource Datasets::source_for(const std::optional<std::string>& project,
                                               const std::optional<std::string>& run_id) {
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

std::optional<json> Datasets::_load_dataset(const std::string& project, const std::string& run_id) {
  const auto db_path = storage::run_path(project, run_id);
  if (file_exists(db_path)) {
    _definir_actif({db_path, nullptr});
    storage::RunDB db(db_path);
    json meta = db.get_kv("meta", json::object());
    if (!meta.is_object()) meta = json::object();
    set_links_cache(broken_rows(meta));
    CompactPages payload = _payload_pages(db);
    json sitemap = db.get_kv("sitemap", json::array());
    if (!sitemap.is_array()) sitemap = json::array();
    db.close();
    meta["sitemap"] = sitemap;
    return json{{"meta", std::move(meta)},
                {"sitemap", std::move(sitemap)},
                {"pages", std::move(payload.pages)},
                {"tables", std::move(payload.tables)}};
  }
  auto legacy = storage::load_run(project, run_id);
  if (!legacy || !legacy->is_object()) return std::nullopt;
  json pages = legacy->value("pages", json::array());
  if (!pages.is_array()) pages = json::array();
  json meta = legacy->value("meta", json::object());
  if (!meta.is_object()) meta = json::object();
  json sitemap = legacy->value("sitemap", json::array());
  if (!sitemap.is_array()) sitemap = json::array();
  auto shared = std::make_shared<const json>(std::move(pages));
  _definir_actif({std::nullopt, shared});
  set_links_cache(broken_rows(meta));
  PayloadTables tables;
  json compact = json::array();
  for (const auto& page : *shared) compact.push_back(compact_page(AppServer::_light(page), tables));
  meta["sitemap"] = sitemap;
  return json{{"meta", std::move(meta)},
              {"sitemap", std::move(sitemap)},
              {"pages", std::move(compact)},
              {"tables", tables.to_json()}};
}

std::optional<json> Datasets::_active_page(const std::string& url) {
  const ActiveState state = _etat_actif();
  if (state.loaded_pages) {
    for (const auto& page : *state.loaded_pages) {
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

}  // namespace vellumkit::dashboard
