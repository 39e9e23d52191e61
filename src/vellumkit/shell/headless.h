// The headless command line, for cron and scripts, beside the options of the
// window and the server (cli.h):
//
//   seo-quandrelix crawl URL [--max-pages N] [--rate R] [--workers N]
//                  [--export csv,xlsx,jsonl,sitemap] [--report audit,teaser,resources,semantic]
//                  [--out DIR] [--lang fr|en]
//   seo-quandrelix runs [PROJECT]
//   seo-quandrelix export PROJECT RUN --format csv,xlsx,jsonl,sitemap [--out DIR] [--lang fr|en]
//   seo-quandrelix compare PROJECT RUN_A RUN_B [--pdf] [--out DIR] [--lang fr|en]
//
// No HTTP server is bound: the crawl runs through the dashboard's crawl
// sessions (same run database, meta record and wrap-up analyses), and the
// exports and reports through the dashboard's own writers. Progress and
// messages go to standard error; results (run, written files, listings,
// comparison) to standard output. Status 0 on success, 1 with a French message
// on failure, 2 on a usage error (as the window options).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::shell::headless {

// The options of one headless command, as read from the command line.
struct Command {
  std::string name;                      // "crawl", "runs", "export", "compare"
  std::vector<std::string> positionals;  // URL / PROJECT / RUN …
  std::optional<int> max_pages;
  std::optional<double> rate;
  std::optional<int> workers;
  std::vector<std::string> exports;  // formats, in the order given, without repeats
  std::vector<std::string> reports;  // report kinds: audit, teaser, resources, semantic
  std::optional<std::string> out;
  std::optional<std::string> lang;
  bool pdf = false;
};

// Result of reading a headless command line: a command, or an exit status with
// the text to print (help on standard output, usage errors on the error stream).
struct Parsed {
  std::optional<Command> command;
  int exit_status = 0;
  std::string out;
  std::string err;
};

// True when the first argument names a headless command.
bool is_command(const std::vector<std::string>& args);

// Reads `args` (the command name first).
Parsed parse(const std::vector<std::string>& args);

// Runs a headless command line; returns the process exit status.
int main(const std::vector<std::string>& args);

// ---- Pieces, usable alone (tests) ------------------------------------------

// The text form of the hygiene comparison (`report::_hygiene_payload`), in
// the report's language.
std::string hygiene_text(const json& payload, const std::string& lang);

// The report input of the full audit and the teaser for a stored run, as the
// dashboard sends it to POST /api/report: the synthesis with domain, date,
// pages, technical checks, problem pages and branding.
json audit_report_data(const std::string& project, const std::string& run_id);
// The input of the broken-links and resources report for a stored run whose
// link check has run.
json resources_report_data(const std::string& project, const std::string& run_id);

}  // namespace vellumkit::shell::headless
