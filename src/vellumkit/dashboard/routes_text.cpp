#include "vellumkit/dashboard/routes_text.h"

#include <optional>
#include <string>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/routes_issues.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/seo/synthesis.h"

namespace vellumkit::dashboard {

namespace {

std::optional<std::string> trimmed_param(const Request& req, std::string_view name) {
  auto value = req.param(name);
  if (!value) return std::nullopt;
  const auto first = value->find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = value->find_last_not_of(" \t\r\n");
  return value->substr(first, last - first + 1);
}

// Runs `answer` over the run the request names (or the active dataset).
template <class Fn>
Reply over_run(Datasets& datasets, const Request& req, Fn&& answer) {
  try {
    const auto project = trimmed_param(req, "project");
    const auto id = trimmed_param(req, "id");
    if (!project || !id) return answer(active_issue_run(datasets));
    const auto run = named_issue_run(*project, *id);
    if (!run) return Reply::not_found();
    return answer(*run);
  } catch (const std::exception& e) {
    return Reply::server_error(e.what());
  }
}

}  // namespace

Reply get_keywords(Datasets& datasets, const Request& req) {
  const std::vector<std::string> keywords = seo::split_keywords(req.param("kw").value_or(""));
  return over_run(datasets, req, [&](const IssueRun& run) {
    const storage::PageSourcePtr pages = run.pages();
    return Reply::json(seo::keyword_report(seo::walk(*pages), keywords));
  });
}

Reply get_neardup(Datasets& datasets, const Request& req) {
  return over_run(datasets, req, [](const IssueRun& run) {
    const storage::PageSourcePtr pages = run.pages();
    return Reply::json(seo::neardup_json(seo::near_duplicates(seo::walk(*pages))));
  });
}

Reply get_synthesis(Datasets& datasets, const Request& req) {
  return over_run(datasets, req, [](const IssueRun& run) {
    return Reply::json(seo::build_synthesis(run.pages, run.meta, run.sitemap));
  });
}

void register_text_routes(AppServer& server) {
  server.add_get("/api/keywords",
                 [&server](const Request& req) { return get_keywords(server.datasets(), req); });
  server.add_get("/api/neardup",
                 [&server](const Request& req) { return get_neardup(server.datasets(), req); });
  server.add_get("/api/synthesis",
                 [&server](const Request& req) { return get_synthesis(server.datasets(), req); });
}

}  // namespace vellumkit::dashboard
