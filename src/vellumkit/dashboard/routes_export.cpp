/*
 * Answers the export routes by handing the work to the server's Exports object. The downloads
 * share one path: a table row picks the format, a writer fills a scratch file, and the reply then
 * streams that file back in blocks. The save route instead builds a DiskExport from the query and
 * answers with the path that was written. Registration also gives Exports the cocoon scan and the
 * link check as callbacks.
 */
#include "vellumkit/dashboard/routes_export.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/routes_analysis.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/exporter/out_file.h"
#include "vellumkit/linkcheck/checker.h"

namespace vellumkit::dashboard {

namespace fs = std::filesystem;

namespace {

struct Download {
  const char* path;
  const char* fmt;
  const char* content_type;
};
// The rows need static storage: the route lambdas keep references to them long after registration
// has returned.
constexpr Download DOWNLOADS[] = {
    {"/api/csv", "csv", "text/csv; charset=utf-8"},
    {"/api/xlsx", "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"/api/jsonl", "jsonl", "application/x-ndjson; charset=utf-8"},
    {"/api/sitemap", "sitemap", "application/xml; charset=utf-8"},
};

std::optional<std::string> trimmed_param(const Request& req, std::string_view name) {
  auto value = req.param(name);
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// A blank project or id is passed on as absent, not as an empty name. The writer runs before
// _envoyer_export returns, which is why it can capture these locals by reference.
Reply download(Exports& exports, const Download& d, const Request& req) {
  const auto project = trimmed_param(req, "project");
  const auto id = trimmed_param(req, "id");
  const std::string fmt = d.fmt;
  return _envoyer_export(d.content_type, [&](const fs::path& target) {
    exports._ecrire_export_fichier(fmt, target, project, id);
  });
}

Reply save(Exports& exports, const Request& req) {
  try {
    DiskExport r;
    r.fmt = req.param("fmt").value_or("csv");
    const auto reveal = req.param("reveal");
    // A missing parameter means reveal, and so does "1"; another value such as "0" or "true" turns
    // it off.
    r.reveal = !reveal || *reveal == "1";
    r.subdir = req.param("dir");
    r.dest = trimmed_param(req, "dest");
    r.name = req.param("name");
    r.project = trimmed_param(req, "project");
    r.run_id = trimmed_param(req, "id");
    const fs::path path = exports._export_to_disk(r);
    return Reply::json({{"ok", true}, {"path", path.string()}, {"name", path.filename().string()}});
  } catch (const std::exception& e) {
    return Reply::server_error(e.what(), "text/plain; charset=utf-8");
  }
}

Reply export_prep(Exports& exports, const Request& req) {
  // An empty body is accepted: store_hints then receives an empty object.
  json body = json::object();
  if (!req.body.empty()) {
    if (support::json_nesting_depth(req.body) > support::MAX_JSON_DEPTH) {
      return Reply::bad_request("corps JSON malformé");
    }
    body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return Reply::bad_request("corps JSON malformé");
  }
  exports.store_hints(body);
  return Reply::json({{"ok", true}});
}

}  // namespace

Reply _envoyer_export(const std::string& content_type,
                      const std::function<void(const fs::path&)>& writer) {
  // The stream lambda below holds a copy of this pointer, so the ScratchDir object outlives this
  // function and lasts until the reply's stream is gone.
  auto dir = std::make_shared<exporter::ScratchDir>();
  const fs::path file = dir->path() / "export.bin";
  std::uintmax_t size = 0;
  try {
    writer(file);
    size = fs::file_size(file);
  } catch (const std::exception& e) {
    return Reply::server_error(std::string("Export impossible : ") + e.what(),
                               "text/plain; charset=utf-8");
  }
  Reply r;
  r.content_type = content_type;
  r.stream_length = size;
  r.stream = [dir, file, size](const StreamWriter& write) {
    std::ifstream in(file, std::ios::binary);
    std::string block(EXPORT_BLOCK, '\0');
    std::uintmax_t left = size;
    // `left` starts at the announced length and bounds each read. A file of 2.5 MiB goes out as 1
    // MiB, 1 MiB and 0.5 MiB. A read that yields nothing, or a refused write, ends the stream
    // early.
    while (left > 0 && in) {
      in.read(block.data(),
              static_cast<std::streamsize>(std::min<std::uintmax_t>(left, EXPORT_BLOCK)));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0 || !write(std::string_view(block.data(), got))) return;
      left -= got;
    }
  };
  return r;
}

void register_export_routes(AppServer& server) {
  // The callbacks and the routes hold the server by reference, so it must outlive both.
  server.exports().set_run_scans(
      {[&server](const std::string& project, const std::string& run_id, const json& exclude) {
         return _cocoons_scan(server.datasets(), project, run_id, exclude);
       },
       [&server](const std::string& project, const std::string& run_id) {
         return server.links()._check_links(project, run_id);
       }});
  for (const Download& d : DOWNLOADS) {
    server.add_get(
        d.path, [&server, &d](const Request& req) { return download(server.exports(), d, req); });
  }
  server.add_get("/api/save",
                 [&server](const Request& req) { return save(server.exports(), req); });
  server.add_post("/api/export-prep",
                  [&server](const Request& req) { return export_prep(server.exports(), req); });
}

}  // namespace vellumkit::dashboard
