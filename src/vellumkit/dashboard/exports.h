// The export side of the server: the export hints sent by the dashboard, the
// export context of the active dataset, and the delivery of an export (to a
// file the server sends, into a folder, to a path or as bytes for the native
// save dialog, or as the bundle the dashboard pushes).
//
// An export that names a run reads that run only (exporter::named_export_context);
// only exports without a run read the active dataset and the hints.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "vellumkit/exporter/assembly.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

class Datasets;

struct ExportHints {
  json issues;    // export issue map, or null
  json cocoons;   // cluster export shape, or null
  json keywords;  // keyword data, or null
};

// The scans a push may run before sending a run: the clusters (with an
// exclusion text) and the link check, each storing its result in the run's
// meta record. Both names empty mean the active dataset.
struct RunScans {
  std::function<json(const std::string& project, const std::string& run_id, const json& exclude)>
      cocoons;
  std::function<json(const std::string& project, const std::string& run_id)> check_links;
};

// Where and how one export is delivered into a folder (GET /api/save).
struct DiskExport {
  std::string fmt = "csv";
  bool reveal = true;
  std::optional<std::string> subdir, dest, name, project, run_id;
};

class Exports {
 public:
  explicit Exports(Datasets& datasets);

  // POST /api/export-prep with a parsed body.
  void store_hints(const json& body);
  ExportHints hints() const;

  void set_enrichments(exporter::Enrichments enrich) { enrich_ = std::move(enrich); }
  const exporter::Enrichments& enrichments() const { return enrich_; }
  void set_run_scans(RunScans scans) { scans_ = std::move(scans); }
  // Opens a folder in the file manager; tests replace it.
  void set_folder_opener(std::function<void(const std::filesystem::path&)> open) {
    open_folder_ = std::move(open);
  }

  // The export language of the settings, "fr" by default.
  static std::string _ui_lang();

  exporter::IssueMap _issues_for_export();
  exporter::IssuesByPage _issues_by_page();
  // The named run's context when both names are given, else the active dataset's.
  exporter::ExportContext _export_context(const std::optional<std::string>& project,
                                          const std::optional<std::string>& run_id,
                                          const exporter::Needs& needs = exporter::ALL_NEEDS);
  void _ecrire_export_fichier(const std::string& fmt, const std::filesystem::path& target,
                              const std::optional<std::string>& project = {},
                              const std::optional<std::string>& run_id = {});
  // Returns the written file's path. Throws with a French message on failure.
  std::filesystem::path _export_to_disk(const DiskExport& request);
  void export_to_path(const std::string& fmt, const std::filesystem::path& path);
  std::string export_bytes(const std::string& fmt);
  // Completes a bundle sent by the dashboard with the active run's dataset,
  // issue labels, meta record, sitemap and keyword hints. The meta gets its
  // clusters (recomputed when the bundle names an exclusion, computed when
  // missing) and its link check (run when missing).
  json _attach_full_audit(json bundle);
  // The bundle of a stored run pushed without the dashboard, or {ok: false,
  // error} for a missing or empty run. Missing clusters are computed and a
  // missing or outdated link check is run first (each stored in the run).
  json _headless_bundle(const std::string& domain, const std::string& run_id);

 private:
  Datasets& datasets_;
  mutable std::mutex hints_mutex_;  // guards hints_ only, never held across work
  ExportHints hints_;
  // The active run's clusters with that exclusion, or nothing when they fail.
  std::optional<json> active_cocoons(const json& exclude);
  // The active run's link check as stored by the check, else its result, else
  // the link cache; nothing when none of them is available.
  std::optional<json> active_links();
  // Runs the scans a headless push needs on a stored run; returns the clusters
  // computed (nothing when they were present or failed).
  std::optional<json> complete_stored_run(const std::string& domain, const std::string& run_id);

  exporter::Enrichments enrich_;
  RunScans scans_;
  std::function<void(const std::filesystem::path&)> open_folder_;
};

}  // namespace vellumkit::dashboard
