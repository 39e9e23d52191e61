// GET "/api/issues": the page issue catalogue and the export issue map of one
// run, so that the dashboard shows the same issues as the exports.
//
//   ?project=P&id=R   that run, read from its database (twice, batch by batch)
//   otherwise         the active dataset, as the analysis routes do
//
// Reply: {catalogue: [{id, label, label_en, sev}], issues: {label: [{url, status, title}]}}.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "vellumkit/dashboard/http_types.h"
#include "vellumkit/seo/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {
class RunDB;
}

namespace vellumkit::dashboard {

class AppServer;

// What the route reads of a run: its pages (re-readable), its sitemap URL list
// and its meta record (for the statuses of the link check).
struct IssueRun {
  seo::PageSource pages;
  json sitemap = json::array();
  json meta = json::object();
};

// Gives the active dataset as a run to read, or nothing when none is loaded.
using ActiveIssueRun = std::function<std::optional<IssueRun>()>;

// A database run: its meta and sitemap read now, its pages streamed on each pass.
IssueRun issue_run_of_database(std::shared_ptr<storage::RunDB> db);
// A run held in memory (a legacy run): the list is shared, not copied.
IssueRun issue_run_of_pages(std::shared_ptr<const json> pages, json meta = json::object(),
                            json sitemap = json::array());

// The named run: nothing when it does not exist; throws when it cannot be read.
std::optional<IssueRun> named_issue_run(std::string_view project, std::string_view run_id);

// The route's work. Without `active`, no project/id reads as an empty dataset.
Reply get_issues(const Request& req, const ActiveIssueRun& active);

void register_issue_routes(AppServer& server, ActiveIssueRun active = {});

}  // namespace vellumkit::dashboard
