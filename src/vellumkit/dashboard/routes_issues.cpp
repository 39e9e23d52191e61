#include "vellumkit/dashboard/routes_issues.h"

#include <filesystem>
#include <memory>
#include <string>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::dashboard {

namespace {

// A parameter, trimmed; empty counts as absent.
std::optional<std::string> trimmed_param(const Request& req, std::string_view name) {
  auto value = req.param(name);
  if (!value) return std::nullopt;
  const auto first = value->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = value->find_last_not_of(" \t\r\n");
  return value->substr(first, last - first + 1);
}

json object_or_empty(json value) {
  return value.is_object() ? std::move(value) : json::object();
}

json array_or_empty(json value) {
  return value.is_array() ? std::move(value) : json::array();
}

IssueRun empty_run() {
  static const json no_pages = json::array();
  return IssueRun{seo::source_of(no_pages), json::array(), json::object()};
}

Reply issues_reply(const IssueRun& run) {
  auto issues = std::make_shared<seo::ExportIssues>(seo::compute_export_issues(
      run.pages, seo::url_key_set(run.sitemap), {}, seo::link_statuses_from_meta(run.meta)));
  Reply r;
  r.content_type = "application/json; charset=utf-8";
  r.stream = [issues](const StreamWriter& write) {
    if (!write("{\"catalogue\":" + support::dump_json(seo::catalogue_json()) + ",\"issues\":")) {
      return;
    }
    bool open = true;
    issues->write_json([&](std::string_view block) { open = open && write(block); });
    if (open) write("}");
  };
  return r;
}

}  // namespace

IssueRun issue_run_of_database(std::shared_ptr<storage::RunDB> db) {
  IssueRun run;
  run.meta = object_or_empty(db->get_kv("meta", json::object()));
  run.sitemap = array_or_empty(db->get_kv("sitemap", json::array()));
  run.pages = seo::run_db_source(std::move(db));
  return run;
}

IssueRun issue_run_of_pages(std::shared_ptr<const json> pages, json meta, json sitemap) {
  IssueRun run;
  run.meta = object_or_empty(std::move(meta));
  run.sitemap = array_or_empty(std::move(sitemap));
  run.pages = [pages = std::move(pages)]() -> seo::PageStream {
    return [pages, stream = seo::stream_of(*pages)] { return stream(); };
  };
  return run;
}

std::optional<IssueRun> named_issue_run(std::string_view project, std::string_view run_id) {
  if (std::shared_ptr<storage::RunDB> db = storage::open_run(project, run_id)) {
    return issue_run_of_database(std::move(db));
  }
  if (!std::filesystem::exists(storage::legacy_run_path(project, run_id))) return std::nullopt;
  auto legacy = storage::load_run(project, run_id);
  if (!legacy || !legacy->is_object()) {
    throw storage::StorageError("run illisible : " + std::string(project) + "/" +
                                std::string(run_id));
  }
  // A legacy run is one JSON file: its pages are in memory anyway.
  return issue_run_of_pages(
      std::make_shared<const json>(array_or_empty(legacy->value("pages", json::array()))),
      legacy->value("meta", json::object()), legacy->value("sitemap", json::array()));
}

Reply get_issues(const Request& req, const ActiveIssueRun& active) {
  try {
    const auto project = trimmed_param(req, "project");
    const auto id = trimmed_param(req, "id");
    std::optional<IssueRun> run;
    if (project && id) {
      run = named_issue_run(*project, *id);
      if (!run) return Reply::not_found();
    } else {
      run = active ? active() : std::nullopt;
      if (!run) run = empty_run();
    }
    return issues_reply(*run);
  } catch (const std::exception& e) {
    return Reply::server_error(e.what());
  }
}

void register_issue_routes(AppServer& server, ActiveIssueRun active) {
  server.add_get("/api/issues", [active = std::move(active)](const Request& req) {
    return get_issues(req, active);
  });
}

}  // namespace vellumkit::dashboard
