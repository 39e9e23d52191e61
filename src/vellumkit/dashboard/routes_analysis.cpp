/*
 * Runs the on-demand analyses and turns query strings into their arguments. The two semantic scans
 * share one path: `resolve_run` picks a page source and a database path, the analysis reads the
 * source, and `store_member` saves the result before it is returned. The technical check stays off
 * that path, since it works on a live URL and touches no run. Exceptions caught during an analysis
 * become a JSON record with empty result members and a text, so the handlers can pass on whatever
 * the scans return.
 */
#include "vellumkit/dashboard/routes_analysis.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "vellumkit/audit/siteinfo.h"
#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/semantic/carte.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/net/session.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::dashboard {

namespace {

constexpr double kTechTimeout = 10.0;

// The run a scan reads, and the database its result goes to (if any).
struct ScanRun {
  // A callable, not an open stream: each call starts a new read from the first page, which an
  // analysis with several passes needs.
  storage::ReReadableSource pages;
  std::optional<std::filesystem::path> db_path;
};

ScanRun resolve_run(Datasets& datasets, const std::string& project, const std::string& run_id) {
  ScanRun run;
  if (!project.empty() && !run_id.empty()) {
    const auto path = storage::run_path(project, run_id);
    // Set even when no file exists at that path; `store_member` checks again before it opens
    // anything.
    run.db_path = path;
    if (std::filesystem::is_regular_file(path)) {
      run.pages = [path] { return storage::stream_database(path); };
    } else {
      run.pages = datasets.source_for(project, run_id);
    }
    return run;
  }
  // The active pair is read once, so both passes of an analysis see one run.
  const ActiveState state = datasets._etat_actif();
  run.db_path = state.db_path;
  // Pages held in memory come before the database. The lambdas capture their own copy of the list
  // handle or the path, because `state` is gone by the time the analysis calls them.
  if (state.loaded_pages) {
    run.pages = [pages = state.loaded_pages] { return storage::stream_list(pages); };
  } else if (state.db_path) {
    run.pages = [path = *state.db_path] { return storage::stream_database(path); };
  } else {
    run.pages = [] { return storage::empty_source(); };
  }
  return run;
}

void store_member(const ScanRun& run, const char* member, const json& result) {
  try {
    // Without this check, a run that has a path but no database file would reach the `RunDB`
    // constructor.
    if (!run.db_path || !std::filesystem::is_regular_file(*run.db_path)) return;
    storage::RunDB db(*run.db_path);
    db.set_meta_member(member, result);
    db.close();
  } catch (...) {
    // The result is still returned; the next scan stores it again.
  }
}

std::string query(const Request& req, const char* name) {
  return req.param(name).value_or("");
}

}  // namespace

json _cocoons_scan(Datasets& datasets, const std::string& project, const std::string& run_id,
                   const json& exclude) {
  // Declared outside the try because `store_member` needs the resolved run afterwards. On failure
  // the early return skips the store, so a result saved by an earlier scan stays as it was.
  ScanRun run;
  json result;
  try {
    run = resolve_run(datasets, project, run_id);
    result = semantic::analyze(run.pages, exclude);
  } catch (const std::exception& e) {
    return {{"engine", "tfidf"},
            {"clusters", json::array()},
            {"metrics", json::object()},
            {"note", std::string("Analyse impossible : ") + e.what()}};
  }
  store_member(run, "cocoons", result);
  return result;
}

json _carte_scan(Datasets& datasets, const std::string& project, const std::string& run_id,
                 std::size_t cap, const std::string& strategie, bool tsne) {
  ScanRun run;
  json result;
  try {
    run = resolve_run(datasets, project, run_id);
    result = semantic::construire(run.pages, cap, strategie, tsne);
  } catch (const std::exception& e) {
    return {{"points", json::array()},
            {"clusters", json::array()},
            {"note", std::string("Carte impossible : ") + e.what()}};
  }
  // Reached only when the analysis succeeded. A failed write does not change the reply, because
  // `store_member` swallows its own errors.
  store_member(run, "carte", result);
  return result;
}

json _tech_scan(const std::string& raw_url, const TechSessionFactory& session_factory) {
  const std::string url(support::trim_space(raw_url));
  if (url.empty()) return {{"tech", json::object()}, {"error", "url manquante"}};
  try {
    const std::string full = url.find("://") == std::string::npos ? "https://" + url : url;
    const auto parts = support::split_url(full);
    std::string domain = parts ? parts->netloc : std::string();
    if (const auto at = domain.rfind('@'); at != std::string::npos) domain.erase(0, at + 1);
    std::unique_ptr<support::net::HttpClient> session =
        session_factory ? session_factory() : std::make_unique<support::net::Session>();
    return audit::site_info(*session, full, domain, kTechTimeout);
  } catch (const std::exception& e) {
    return {{"tech", json::object()}, {"error", e.what()}};
  }
}

// Missing, empty or non-numeric text gives the default, and the result is held between 50 and
// 5000: "7" gives 50, "99999" gives 5000.
std::size_t carte_cap(const std::optional<std::string>& cap) {
  long long value = static_cast<long long>(semantic::MAX_POINTS);
  if (cap) {
    const std::string text(support::trim_space(*cap));
    try {
      std::size_t used = 0;
      const long long parsed = std::stoll(text, &used);
      // `stoll` stops at the first character it cannot use, so "200abc" parses as 200 with 3 of 6
      // characters used; comparing the lengths sends such text to the default.
      if (used == text.size()) value = parsed;
    } catch (const std::exception&) {
      // not a whole number: the default
    }
  }
  // The clamp comes before the cast, because a negative number converted to `size_t` would turn
  // into a huge cap.
  return static_cast<std::size_t>(std::clamp(value, 50LL, 5000LL));
}

std::string carte_strategie(const std::optional<std::string>& s) {
  for (const char* known : {"diversite", "representatives", "hors_sujet", "premieres"}) {
    if (s && *s == known) return known;
  }
  // The match is exact and case-sensitive; unknown names end here as well as a missing parameter.
  return "diversite";
}

void register_analysis_routes(AppServer& server) {
  server.add_get("/api/cocoons", [&server](const Request& req) {
    return Reply::json(_cocoons_scan(server.datasets(), query(req, "project"), query(req, "id"),
                                     query(req, "exclude")));
  });
  server.add_get("/api/carte", [&server](const Request& req) {
    // `tsne` is on unless the parameter is exactly "0"; a missing value or "false" leaves it on.
    return Reply::json(_carte_scan(server.datasets(), query(req, "project"), query(req, "id"),
                                   carte_cap(req.param("cap")), carte_strategie(req.param("s")),
                                   req.param("tsne").value_or("1") != "0"));
  });
  server.add_get("/api/tech",
                 [](const Request& req) { return Reply::json(_tech_scan(query(req, "url"))); });
}

}  // namespace vellumkit::dashboard
