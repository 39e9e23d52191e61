// GET "/api/issues": the page issue catalogue and the export issue map of one
// run, so that the dashboard shows the same issues as the exports.
//
//   ?project=P&id=R   that run (both trimmed), read from its database, twice
//   otherwise         the active dataset, as the analysis routes do
//
// Reply: {catalogue: [{id, label, label_en, sev}], issues: {label: [{url, status, title}]}}.
// The issue map uses the run's sitemap, its near duplicates (one more
// pass) and the statuses of its link check.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

class AppServer;
class Datasets;

// What the route reads of a run: its pages (re-readable), its sitemap URL list
// and its meta record.
struct IssueRun {
  storage::ReReadableSource pages;
  json sitemap = json::array();
  json meta = json::object();
};

// The named run: nothing when it does not exist; throws when it cannot be read.
std::optional<IssueRun> named_issue_run(std::string_view project, std::string_view run_id);
// The active dataset; an empty run when nothing is loaded. A legacy run held in
// memory has no meta or sitemap there: its pages alone are judged.
IssueRun active_issue_run(Datasets& datasets);

// A parameter, trimmed; empty counts as absent.
std::optional<std::string> trimmed_param(const Request& req, std::string_view name);

// Answers over the run that `project` and `id` name, or the active dataset
// without them: 404 without body for a named run that does not exist, 500
// with the error text when it cannot be read or `answer` fails.
Reply over_issue_run(Datasets& datasets, const Request& req,
                     const std::function<Reply(const IssueRun&)>& answer);

Reply get_issues(Datasets& datasets, const Request& req);

void register_issue_routes(AppServer& server);

}  // namespace vellumkit::dashboard
