#include "vellumkit/dashboard/routes_datasets.h"

#include <memory>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/memory.h"

namespace vellumkit::dashboard {

namespace {

// Blocks stay small enough to live in the core's cache between the copy from
// SQLite and the socket's own copy: on a 20,000-page run (run_bench) 32–64 KiB
// blocks send the run about 1.4 times as fast as 1 MiB blocks, 128 KiB and up
// lose it again.
constexpr std::size_t kBlockBytes = 64 << 10;

struct ClientGone {};

// Gathers the parts of a streamed reply into blocks of about kBlockBytes; throws
// ClientGone once the dashboard has gone away.
class BlockWriter {
 public:
  explicit BlockWriter(const StreamWriter& out) : out_(out) { block_.reserve(kBlockBytes); }
  void operator()(std::string_view part) {
    if (block_.size() + part.size() > kBlockBytes && !block_.empty()) flush();
    if (part.size() >= kBlockBytes) {
      if (!out_(part)) throw ClientGone{};
      return;
    }
    block_ += part;
  }
  void flush() {
    if (!block_.empty() && !out_(block_)) throw ClientGone{};
    block_.clear();
  }

 private:
  const StreamWriter& out_;
  std::string block_;
};

// Writes {"meta":…,"pages":[…],"sitemap":…}, each page's stored JSON text as
// it is: the texts are copied from SQLite's rows straight into blocks of about
// kBlockBytes, each sent in one write. A failure half-way can only cut the reply
// short: the status is sent.
void stream_run(storage::RunDB& db, const json& meta, const json& sitemap,
                const StreamWriter& write) {
  const auto send = [&write](std::string_view part) {
    if (!part.empty() && !write(part)) throw ClientGone{};
  };
  std::string block;
  block.reserve(kBlockBytes + (kBlockBytes >> 2));
  block = "{\"meta\":";
  block += support::dump_json(meta);
  block += ",\"pages\":[";
  auto pages = db.iter_pages();
  while (true) {
    const auto got = pages.append_texts(block, kBlockBytes, ',');
    if (got.rows == 0) break;
    if (block.size() >= kBlockBytes || !got.in_place.empty()) {
      send(block);
      block.clear();
    }
    send(got.in_place);
  }
  block += "],\"sitemap\":";
  block += support::dump_json(sitemap);
  block += "}";
  send(block);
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
    } catch (const ClientGone&) {
    } catch (const std::exception&) {
      // Unreadable row: the connection closes on a cut reply.
    }
    db->close();
  };
  return r;
}

// The stored record with `ngrams` appended as its last member: the
// record's text is kept as stored, only its closing brace is reopened.
std::string with_ngrams(std::string record) {
  const json page = json::parse(record, nullptr, false);
  if (!page.is_object()) return record;
  const auto text = page.find("text");
  const std::string ngrams = support::dump_json(seo::page_ngrams(
      text != page.end() && text->is_string() ? text->get_ref<const std::string&>() : ""));
  const auto close = record.find_last_of('}');
  if (close == std::string::npos) return record;
  record.resize(close);
  record += page.empty() ? "\"ngrams\":" : ",\"ngrams\":";
  record += ngrams;
  record += "}";
  return record;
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
  auto loaded = server.datasets().open_dataset(*project, *id);
  if (!loaded) return Reply::not_found();
  auto run = std::make_shared<LoadedRun>(std::move(*loaded));
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.stream_length = run->size();
  r.after_sent = [] { support::release_free_memory(); };
  r.stream = [run](const StreamWriter& w) {
    try {
      BlockWriter out(w);
      run->write([&out](std::string_view part) { out(part); });
      out.flush();
    } catch (const ClientGone&) {
    } catch (const std::exception&) {
      // A run that became unreadable: the reply is cut short.
    }
  };
  return r;
}

Reply get_page(AppServer& server, const Request& req) {
  const auto url = req.param("url");
  if (!url) return Reply::not_found();
  auto text = server.datasets().active_page_text(*url);
  if (!text) return Reply::not_found();
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.body = with_ngrams(std::move(*text));
  return r;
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
