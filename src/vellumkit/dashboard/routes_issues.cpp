/*
 * Turns a project and run id, or their absence, into an IssueRun and computes the issue map over
 * it. over_issue_run picks the run and maps failures to replies for whatever answer function it is
 * given. An IssueRun carries its pages as a callable that opens a new source on each call, because
 * they are read more than once: run_neardup makes its own pass before compute_export_issues
 * receives the callable.
 */
#include "vellumkit/dashboard/routes_issues.h"

#include <filesystem>
#include <memory>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

// A stored record of the wrong JSON type is replaced by an empty one, so later code can use object
// access without checking.
json object_or_empty(json value) {
  return value.is_object() ? std::move(value) : json::object();
}

json array_or_empty(json value) {
  return value.is_array() ? std::move(value) : json::array();
}

// The error_code overload makes a failed query count as no file instead of throwing.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// A database run: meta and sitemap read now, pages streamed on each pass
// through a connection of their own.
IssueRun database_run(const std::filesystem::path& path) {
  storage::RunDB db(path);
  IssueRun run;
  run.meta = object_or_empty(db.get_kv("meta", json::object()));
  run.sitemap = array_or_empty(db.get_kv("sitemap", json::array()));
  db.close();
  run.pages = [path] { return storage::stream_database(path); };
  return run;
}

// The lambda shares ownership of the page array, which therefore stays alive as long as the run or
// a copy of its callable.
IssueRun list_run(std::shared_ptr<const json> pages, json meta, json sitemap) {
  IssueRun run;
  run.meta = object_or_empty(std::move(meta));
  run.sitemap = array_or_empty(std::move(sitemap));
  run.pages = [pages = std::move(pages)] { return storage::stream_list(pages); };
  return run;
}

// The run's near-duplicate keys; empty when they cannot be computed.
seo::UrlKeySet run_neardup(const IssueRun& run) {
  // A failure costs the near-duplicate issues alone: the rest of the map is still computed, with
  // an empty key set.
  try {
    const storage::PageSourcePtr pages = run.pages();
    if (!pages) return {};
    return seo::neardup_set(seo::near_duplicates(seo::walk(*pages)));
  } catch (const std::exception&) {
    return {};
  }
}

Reply issues_reply(const IssueRun& run) {
  // The map is computed before the reply is returned, so a failure still reaches the catch in
  // over_issue_run and becomes a 500. Only the writing is deferred.
  auto issues = std::make_shared<seo::ExportIssues>(
      seo::compute_export_issues(run.pages, seo::url_key_set(run.sitemap), run_neardup(run),
                                 seo::link_statuses_from_meta(run.meta)));
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.stream = [issues](const StreamWriter& write) {
    if (!write("{\"catalogue\":" + support::dump_json(seo::catalogue_json()) + ",\"issues\":")) {
      return;
    }
    // The callback returns nothing to write_json, so a refused block sets this flag and the later
    // blocks are dropped without calling write again.
    bool open = true;
    issues->write_json([&](std::string_view block) { open = open && write(block); });
    if (open) write("}");
  };
  return r;
}

}  // namespace

std::optional<IssueRun> named_issue_run(std::string_view project, std::string_view run_id) {
  const auto db_path = storage::run_path(project, run_id);
  // The database wins when a legacy file exists too. Neither file gives nullopt, while a legacy
  // file that is there but does not load as an object throws.
  if (is_file(db_path)) return database_run(db_path);
  if (!is_file(storage::legacy_run_path(project, run_id))) return std::nullopt;
  auto legacy = storage::load_run(project, run_id);
  if (!legacy || !legacy->is_object()) {
    throw storage::StorageError("run illisible : " + std::string(project) + "/" +
                                std::string(run_id));
  }
  // A legacy run is one JSON file: its pages are in memory anyway.
  return list_run(
      std::make_shared<const json>(array_or_empty(legacy->value("pages", json::array()))),
      legacy->value("meta", json::object()), legacy->value("sitemap", json::array()));
}

IssueRun active_issue_run(Datasets& datasets) {
  const ActiveState state = datasets._etat_actif();
  // Pages held in memory come before the database path. A path whose file has gone falls through
  // to an empty run, not an error.
  if (state.loaded_pages) return list_run(state.loaded_pages, json::object(), json::array());
  if (state.db_path && is_file(*state.db_path)) return database_run(*state.db_path);
  return list_run(std::make_shared<const json>(json::array()), json::object(), json::array());
}

std::optional<std::string> trimmed_param(const Request& req, std::string_view name) {
  auto value = req.param(name);
  if (!value) return std::nullopt;
  const auto first = value->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = value->find_last_not_of(" \t\r\n");
  // For "  crawl \n", first is 2 and last is 6, so 5 characters are kept: "crawl".
  return value->substr(first, last - first + 1);
}

Reply over_issue_run(Datasets& datasets, const Request& req,
                     const std::function<Reply(const IssueRun&)>& answer) {
  try {
    const auto project = trimmed_param(req, "project");
    const auto id = trimmed_param(req, "id");
    // One missing name is enough to select the active dataset, so a project without an id is not
    // an error.
    if (!project || !id) return answer(active_issue_run(datasets));
    const auto run = named_issue_run(*project, *id);
    if (!run) return Reply::not_found();
    return answer(*run);
  } catch (const std::exception& e) {
    return Reply::server_error(e.what());
  }
}

Reply get_issues(Datasets& datasets, const Request& req) {
  return over_issue_run(datasets, req, issues_reply);
}

void register_issue_routes(AppServer& server) {
  server.add_get("/api/issues",
                 [&server](const Request& req) { return get_issues(server.datasets(), req); });
}

}  // namespace vellumkit::dashboard
