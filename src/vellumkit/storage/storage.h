// Runs and projects: one SQLite database per crawl, data/{project}/{run_id}.db,
// plus read-only legacy runs stored as one JSON file data/{project}/{run_id}.json.
//
// The data folder is resolved from the app base (shell::data_dir) the first
// time the storage layer needs it and kept for the life of the process, so a
// later change of the environment does not move the runs. reset_data_root()
// forgets it (the test sandbox calls it whenever it moves the app base).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/storage/db.h"
#include "vellumkit/support/json.h"

namespace vellumkit::storage {

namespace fs = std::filesystem;

// The folder of the run databases, fixed at first use.
fs::path data_root();
// Forgets the folder; the next use resolves it again.
void reset_data_root();

// Safe name of project folders and run files: characters other than A-Z, a-z,
// 0-9, ".", "_", "-" become "_"; runs of two or more dots become one "_";
// leading and trailing ".", "_", "-" are removed; empty gives "site".
std::string _safe(std::string_view name);

// data root / safe(project) / safe(run_id) + ".db" (and ".json" for legacy runs).
fs::path run_path(std::string_view project, std::string_view run_id);
fs::path legacy_run_path(std::string_view project, std::string_view run_id);

// The local time stamp YYYYmmdd_HHMMSS of a run id.
std::string run_timestamp(std::chrono::system_clock::time_point when);

struct NewRun {
  std::unique_ptr<RunDB> db;
  std::string run_id;
};

// Creates data/safe(domain)/{run_id}.db with `meta` = {run_id, domain,
// en_cours: true}. The run id is the local time stamp, followed by "-2",
// "-3", … when a database of that name exists; the file is claimed with an
// exclusive create, so two runs started at once never share a file.
// Throws StorageError (or std::filesystem::filesystem_error) on failure.
NewRun create_run(std::string_view domain);
NewRun create_run(std::string_view domain, std::chrono::system_clock::time_point now);

// The run's database opened for appending, or null when the file does not
// exist. Throws StorageError when the file is not a usable database.
std::unique_ptr<RunDB> open_run(std::string_view project, std::string_view run_id);

// Project entries {project, domain, runs: [descriptions, newest first]} in
// folder name order; runs that cannot be described are skipped.
json list_projects();

// Removes the run's ".db", "-wal", "-shm" and legacy ".json" files, skipping
// any that cannot be removed, then the project folder if it is empty. True if
// at least one file was removed. Never throws.
bool delete_run(std::string_view project, std::string_view run_id);

// {meta, pages, sitemap} of a database run, or the decoded legacy object;
// nothing when the run does not exist or cannot be read. Holds every page in
// memory: callers that pass over a large run use open_run + iter_pages.
std::optional<json> load_run(std::string_view project, std::string_view run_id);

// The run's `meta` object without reading its pages; empty object when the
// run does not exist or cannot be read.
json load_meta(std::string_view project, std::string_view run_id);

}  // namespace vellumkit::storage
