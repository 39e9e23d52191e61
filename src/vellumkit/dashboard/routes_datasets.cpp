#include "vellumkit/dashboard/routes_datasets.h"

#include <memory>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

// Writes {"meta":…,"pages":[…],"sitemap":…} page by page, in blocks of about
// 1 MiB. A failure half-way can only cut the reply short: the status is sent.
void stream_run(storage::RunDB& db, const json& meta, const json& sitemap,
                const StreamWriter& write) {
  std::string block = "{\"meta\":" + support::dump_json(meta) + ",\"pages\":[";
  bool first = true;
  for (const json& page : db.iter_pages()) {
    if (!first) block.push_back(',');
    first = false;
    block += support::dump_json(page);
    if (block.size() >= kBlockBytes) {
      if (!write(block)) return;  // the dashboard went away
      block.clear();
    }
  }
  block += "],\"sitemap\":" + support::dump_json(sitemap) + "}";
  write(block);
}

Reply stream_database_run(std::shared_ptr<storage::RunDB> db) {
  json meta = db->get_kv("meta", json::object());
  if (!meta.is_object()) meta = json::object();
  json sitemap = db->get_kv("sitemap", json::array());
  if (!sitemap.is_array()) sitemap = json::array();
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.stream = [db, meta = std::move(meta), sitemap = std::move(sitemap)](const StreamWriter& w) {
    try {
      stream_run(*db, meta, sitemap, w);
    } catch (const std::exception&) {
      // Unreadable row: the connection closes on a cut reply.
    }
    db->close();
  };
  return r;
}

}  // namespace

Reply get_projects(const Request&) {
  return Reply::json({{"projects", storage::list_projects()}});
}

Reply get_run(const Request& req) {
  const auto project = req.param("project");
  const auto id = req.param("id");
  if (!project || !id) return Reply::not_found();
  std::shared_ptr<storage::RunDB> db;
  try {
    db = storage::open_run(*project, *id);
    if (db) return stream_database_run(db);
  } catch (const std::exception&) {
    return Reply::not_found();  // not a readable database
  }
  auto legacy = storage::load_run(*project, *id);
  if (!legacy) return Reply::not_found();
  return Reply::json(*legacy);
}

Reply post_delete_run(const Request& req) {
  const auto project = req.param("project");
  const auto id = req.param("id");
  if (!project || !id) return Reply::json({{"ok", false}, {"error", "project/id manquant"}});
  if (storage::delete_run(*project, *id)) return Reply::json({{"ok", true}});
  return Reply::json({{"ok", false}, {"error", kRunLockedMessage}});
}

Reply get_load(AppServer& server, const Request& req) {
  const auto project = req.param("project");
  const auto id = req.param("id");
  if (!project || !id) return Reply::not_found();
  auto loaded = server.datasets()._load_dataset(*project, *id);
  if (!loaded) return Reply::not_found();
  return Reply::json(*loaded);
}

Reply get_page(AppServer& server, const Request& req) {
  const auto url = req.param("url");
  if (!url) return Reply::not_found();
  auto page = server.datasets()._active_page(*url);
  if (!page) return Reply::not_found();
  return Reply::json(*page);
}

void register_dataset_routes(AppServer& server) {
  server.add_get("/api/projects", get_projects);
  server.add_get("/api/run", get_run);
  server.add_post_prefix("/api/delete-run", post_delete_run);
  server.add_get("/api/load", [&server](const Request& req) { return get_load(server, req); });
  server.add_get("/api/page", [&server](const Request& req) { return get_page(server, req); });
  server.add_post("/api/use-live", [](const Request&) { return Reply::json({{"ok", true}}); });
}

}  // namespace vellumkit::dashboard
