/*
 * Builds exports and push bundles from either the active dataset or one stored run, and writes
 * them to disk or returns them as bytes or JSON. For the active dataset, hints kept by
 * store_hints() take precedence over computed issues, and a context gathers pages, issues, link
 * rows, clusters and keywords for the exporter. Bundles go further: they may start the cluster and
 * link scans to fill gaps in a run's meta record. Failures in those optional parts are mostly
 * swallowed so that the export still goes out, while a failure to write or read the export itself
 * reaches the caller.
 */
#include "vellumkit/dashboard/exports.h"

#include <stdexcept>

#include "vellumkit/dashboard/datasets.h"
#include "vellumkit/dashboard/routes_issues.h"
#include "vellumkit/exporter/bundle.h"
#include "vellumkit/exporter/flat.h"
#include "vellumkit/exporter/out_file.h"
#include "vellumkit/linkcheck/classify.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/shell/appconfig.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/process.h"

namespace vellumkit::dashboard {

namespace fs = std::filesystem;

namespace {

// An empty hint ({} / [] / "" / null) counts as absent.
json hint_or_null(const json& body, const char* key) {
  const auto it = body.find(key);
  // Only empty containers and strings are dropped; a value such as 0 or false is kept as a hint.
  if (it == body.end() || it->is_null() || (it->is_structured() && it->empty()) ||
      (it->is_string() && it->get_ref<const std::string&>().empty())) {
    return nullptr;
  }
  return *it;
}

json rows_or_null(json rows) {
  return rows.is_array() && !rows.empty() ? std::move(rows) : json();
}

json links_cache_meta(Datasets& datasets) {
  json cache = datasets.links_cache();
  // Wraps the cached rows in the layout of a run's meta record, so seo::link_rows() can take
  // either source. A cache that is not an array becomes an empty list.
  return {{"links", {{"broken", cache.is_array() ? cache : json::array()}}}};
}

// The cluster scan answers a failure with this note and an empty result.
bool cocoons_failed(const json& result) {
  const json note = result.value("note", json());
  return !result.is_object() ||
         (note.is_string() && note.get_ref<const std::string&>().starts_with("Analyse impossible"));
}

// A check that ran to its end. Deferrals, joins of a running check and
// aborted checks have no result worth sending; neither has a run whose pages
// could not be read.
bool check_completed(const json& result) {
  // The object test has to come first, because value() throws on any other JSON type.
  if (!result.is_object() || !result.contains("v") || result.value("differe", false) ||
      result.value("aborted", false)) {
    return false;
  }
  const json note = result.value("note", json());
  return !(note.is_string() &&
           note.get_ref<const std::string&>().starts_with("Vérification impossible"));
}

bool has_exclusion(const json& exclude) {
  if (exclude.is_string()) {
    // A string of blanks only is no exclusion, so "  " gives false and " blog " gives true. An
    // array counts as soon as it has one element.
    return exclude.get_ref<const std::string&>().find_first_not_of(" \t\r\n") != std::string::npos;
  }
  return exclude.is_array() && !exclude.empty();
}

// A stored link check older than the current result format, or none.
bool links_outdated(const json& meta) {
  const auto it = meta.find("links");
  if (it == meta.end() || it->is_null()) return true;
  // A record without "v", or one that is not an object, counts as version 1. A "v" that is not a
  // number is outdated whatever its content.
  const json v = it->is_object() ? it->value("v", json(1)) : json(1);
  return !v.is_number() || v.get<double>() < linkcheck::VERIF_VERSION;
}

json stored_meta(const fs::path& db_path) {
  storage::RunDB db(db_path);
  json meta = db.get_kv("meta", json::object());
  db.close();
  return meta.is_object() ? meta : json::object();
}

void open_in_file_manager(const fs::path& folder) {
  support::spawn_detached({"xdg-open", folder.string()});
}

fs::path delivery_folder(const DiskExport& req) {
  // An explicit destination wins over a subfolder, which wins over the general exports folder.
  // Only the explicit one is created and verified here.
  if (req.dest) {
    const fs::path dest(*req.dest);
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest)) {
      throw std::runtime_error("dossier de destination inaccessible : " + dest.string() +
                               (ec ? " (" + ec.message() + ")" : std::string()));
    }
    return dest;
  }
  if (req.subdir) return shell::project_exports_dir(*req.subdir);
  return shell::exports_dir();
}

}  // namespace

// scans_ starts out empty, so until set_run_scans() is called no scan runs and active_links() goes
// straight to the link cache.
Exports::Exports(Datasets& datasets)
    : datasets_(datasets),
      enrich_(exporter::standard_enrichments()),
      open_folder_(open_in_file_manager) {}

void Exports::store_hints(const json& body) {
  std::lock_guard lock(hints_mutex_);
  // One of the three keys is enough to select the new form, which replaces all the hints:
  // {"issues": {...}} alone also clears the clusters and keywords. Any other body is taken whole
  // as the issue map and leaves those two untouched; a null or empty one clears the issues.
  const bool new_form = body.is_object() && (body.contains("issues") || body.contains("cocoons") ||
                                             body.contains("keywords"));
  if (new_form) {
    hints_ = {hint_or_null(body, "issues"), hint_or_null(body, "cocoons"),
              hint_or_null(body, "keywords")};
  } else {
    hints_.issues = (body.is_structured() && body.empty()) || body.is_null() ? json() : body;
  }
}

ExportHints Exports::hints() const {
  std::lock_guard lock(hints_mutex_);
  return hints_;
}

std::string Exports::_ui_lang() {
  try {
    const json lang = appconfig::get().value("lang", json("fr"));
    return lang.is_string() && !lang.get_ref<const std::string&>().empty() ? lang.get<std::string>()
                                                                           : "fr";
  } catch (const std::exception&) {
    return "fr";
  }
}

exporter::IssueMap Exports::_issues_for_export() {
  json sent = hints().issues;
  // A hint sent by the dashboard is used as it is, without recomputing. If the computation below
  // fails, an empty map lets the export continue without issues.
  if (!sent.is_null()) return exporter::IssueMap(std::move(sent));
  try {
    const IssueRun run = active_issue_run(datasets_);
    return exporter::_compute_issues_for(run.pages, run.sitemap, {}, enrich_);
  } catch (const std::exception&) {
    return exporter::IssueMap();
  }
}

exporter::IssuesByPage Exports::_issues_by_page() {
  return exporter::_invert_issues(_issues_for_export());
}

exporter::ExportContext Exports::_export_context(const std::optional<std::string>& project,
                                                 const std::optional<std::string>& run_id,
                                                 const exporter::Needs& needs) {
  // Needs apply to a named run only; the active dataset's context below is filled in full whatever
  // the format.
  if (project && run_id) return exporter::named_export_context(*project, *run_id, needs, enrich_);
  const IssueRun run = active_issue_run(datasets_);
  const ExportHints h = hints();
  exporter::ExportContext ctx;
  ctx.pages = run.pages;
  ctx.issues_map = _issues_for_export();
  ctx.bypage = exporter::_invert_issues(ctx.issues_map);
  // Opens a stream just for the link rows; ctx.pages keeps the callable itself so that the writer
  // can open its own.
  auto stream = run.pages();
  ctx.links_broken =
      rows_or_null(seo::link_rows(*stream, links_cache_meta(datasets_), run.sitemap));
  ctx.cocoons = h.cocoons;
  ctx.keywords = h.keywords;
  return ctx;
}

void Exports::_ecrire_export_fichier(const std::string& fmt, const fs::path& target,
                                     const std::optional<std::string>& project,
                                     const std::optional<std::string>& run_id) {
  const exporter::ExportContext ctx =
      _export_context(project, run_id, exporter::_BESOINS_EXPORT(fmt));
  exporter::write_export(fmt, target, ctx, _ui_lang());
}

fs::path Exports::_export_to_disk(const DiskExport& req) {
  const fs::path folder = delivery_folder(req);
  const fs::path target =
      folder / exporter::export_file_name(req.fmt, req.name, std::chrono::system_clock::now());
  // A project without a run, or the reverse, is not a named run: both are dropped and the active
  // dataset is exported.
  const bool named = req.project && req.run_id;
  _ecrire_export_fichier(req.fmt, target, named ? req.project : std::nullopt,
                         named ? req.run_id : std::nullopt);
  if (req.reveal && open_folder_) {
    try {
      open_folder_(folder);
    } catch (const std::exception&) {
      // Opening the folder is a convenience; the export is written.
    }
  }
  return target;
}

void Exports::export_to_path(const std::string& fmt, const fs::path& path) {
  const IssueRun run = active_issue_run(datasets_);
  // These two formats are written from the pages alone, so the issue computation is skipped.
  if (fmt == "sitemap" || fmt == "jsonl") {
    exporter::ExportContext ctx;
    ctx.pages = run.pages;
    exporter::write_export(fmt, path, ctx, _ui_lang());
    return;
  }
  exporter::ExportContext ctx;
  ctx.pages = run.pages;
  ctx.issues_map = _issues_for_export();
  ctx.bypage = exporter::_invert_issues(ctx.issues_map);
  if (fmt == "xlsx") {
    // The link check held by the run's own meta wins; the shared cache serves only when that
    // record is missing or is not an object.
    const json stored = run.meta.value("links", json());
    const json meta = stored.is_object() ? json{{"links", stored}} : links_cache_meta(datasets_);
    auto stream = run.pages();
    ctx.links_broken = rows_or_null(seo::link_rows(*stream, meta, run.sitemap));
    const ExportHints h = hints();
    ctx.cocoons = h.cocoons;
    ctx.keywords = h.keywords;
  }
  exporter::write_export(fmt, path, ctx, _ui_lang());
}

std::string Exports::export_bytes(const std::string& fmt) {
  if (fmt == "sitemap") {
    auto stream = active_issue_run(datasets_).pages();
    return exporter::to_sitemap_xml(*stream);
  }
  exporter::ScratchDir dir;
  // The format names the file only through its extension, so it cannot leave the folder.
  const fs::path file = dir.path() / ("export." + exporter::export_extension(fmt));
  export_to_path(fmt, file);
  // The content is read into memory while dir is still in scope, so the result does not depend on
  // the temporary file.
  auto bytes = support::read_file(file);
  if (!bytes) throw std::runtime_error("lecture impossible : " + file.string());
  return std::move(*bytes);
}

json Exports::_attach_full_audit(json bundle) {
  // Anything but an object is replaced, since value() and the keyed writes below need one.
  if (!bundle.is_object()) bundle = json::object();
  const IssueRun run = active_issue_run(datasets_);
  auto stream = run.pages();
  const exporter::Dataset dataset = exporter::encode_dataset(*stream);
  exporter::attach_dataset(bundle, dataset, _issues_by_page());
  json meta = run.meta;
  const json exclude = bundle.value("cocoons_exclude", json(""));
  // With stored clusters, an exclusion of "blog" triggers a new scan while "  " keeps them;
  // without stored clusters, "  " starts a scan with an empty exclusion. When the scan yields
  // nothing, meta stays as it was.
  if (has_exclusion(exclude) || !meta.contains("cocoons")) {
    if (auto cocoons = active_cocoons(has_exclusion(exclude) ? exclude : json(""))) {
      meta["cocoons"] = std::move(*cocoons);
    }
  }
  if (!meta.contains("links")) {
    if (auto links = active_links()) meta["links"] = std::move(*links);
  }
  // Replaces any meta the dashboard sent, and the sitemap likewise. Keywords differ: those already
  // in the bundle survive unless a hint exists.
  bundle["meta"] = std::move(meta);
  bundle["sitemap"] = run.sitemap;
  const json keywords = hints().keywords;
  if (!keywords.is_null()) bundle["keywords"] = keywords;
  return bundle;
}

std::optional<json> Exports::active_cocoons(const json& exclude) {
  // Calling an empty std::function would throw, so an unset scan is answered here.
  if (!scans_.cocoons) return std::nullopt;
  try {
    json result = scans_.cocoons("", "", exclude);
    if (!cocoons_failed(result)) return result;
  } catch (const std::exception&) {
    // The bundle is sent with the meta as it was.
  }
  return std::nullopt;
}

std::optional<json> Exports::active_links() {
  if (scans_.check_links) {
    try {
      json result = scans_.check_links("", "");
      // The check stores its result in the run it read: that is what the run holds now.
      const auto db_path = datasets_._etat_actif().db_path;
      if (db_path && fs::is_regular_file(*db_path)) {
        json meta = stored_meta(*db_path);
        // The stored record is preferred even when this check was deferred or aborted, so an
        // earlier result is still used. The returned value matters only when nothing is stored.
        if (meta.contains("links") && !meta["links"].is_null()) return std::move(meta["links"]);
      }
      if (check_completed(result)) return result;
    } catch (const std::exception&) {
      // Falls back on the link cache below.
    }
  }
  const json cache = datasets_.links_cache();
  if (cache.is_array()) return json{{"broken", cache}};
  return std::nullopt;
}

std::optional<json> Exports::complete_stored_run(const std::string& domain,
                                                 const std::string& run_id) {
  // Declared outside the try so that clusters already computed are still returned if the link
  // check throws afterwards.
  std::optional<json> computed;
  try {
    const fs::path path = storage::run_path(domain, run_id);
    if (!fs::is_regular_file(path)) return computed;
    json meta;
    {
      // Opened in its own scope and closed before the scans start, because they write their
      // results into this same run.
      storage::RunDB db(path);
      if (db.count() == 0) return computed;
      meta = db.get_kv("meta", json::object());
      db.close();
    }
    if (!meta.is_object()) meta = json::object();
    if (!meta.contains("cocoons") && scans_.cocoons) {
      json result = scans_.cocoons(domain, run_id, "");
      if (!cocoons_failed(result)) computed = std::move(result);
    }
    // A check that is deferred or fails stores nothing: the run keeps its previous result.
    if (links_outdated(meta) && scans_.check_links) scans_.check_links(domain, run_id);
  } catch (const std::exception&) {
    // The push goes on with what the run holds.
  }
  return computed;
}

json Exports::_headless_bundle(const std::string& domain, const std::string& run_id) {
  // Has to run before the bundle is built, so that the bundle picks up what the scans stored. A
  // missing or empty run returns nothing here and is reported by exporter::headless_bundle()
  // instead.
  std::optional<json> cocoons = complete_stored_run(domain, run_id);
  json bundle =
      exporter::headless_bundle(domain, run_id, enrich_, std::chrono::system_clock::now());
  // Clusters the scan could not store are still sent.
  if (cocoons && bundle.contains("meta") && !bundle["meta"].contains("cocoons")) {
    bundle["meta"]["cocoons"] = std::move(*cocoons);
  }
  return bundle;
}

}  // namespace vellumkit::dashboard
