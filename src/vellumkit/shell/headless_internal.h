// What the files of the headless command line share (not part of the API).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vellumkit/shell/headless.h"

namespace vellumkit::dashboard {
class AppServer;
}

namespace vellumkit::shell::headless {

namespace fs = std::filesystem;

// A failure told to the user as is (status 1).
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The language of exports and reports: --lang, else the settings' `lang`.
std::string lang_of(const Command& cmd);

// --out (created with its parents), else the project's export folder.
fs::path output_folder(const Command& cmd, const std::string& project);

// Writes the exports of a stored run, as the dashboard's export routes write
// them; returns the files written. Throws Failure.
std::vector<fs::path> write_exports(dashboard::AppServer& server, const std::string& project,
                                    const std::string& run_id,
                                    const std::vector<std::string>& formats, const fs::path& folder,
                                    const std::string& lang);

// Writes the reports of a stored run; returns the files written. Runs the link
// check of the run first when a report shows broken links. Throws Failure.
std::vector<fs::path> write_reports(dashboard::AppServer& server, const std::string& project,
                                    const std::string& run_id,
                                    const std::vector<std::string>& reports, const fs::path& folder,
                                    const std::string& lang);

// The hygiene comparison PDF of two runs; returns its path.
fs::path write_hygiene_pdf(const std::string& project, const std::string& run_a,
                           const std::string& run_b, const fs::path& folder,
                           const std::string& lang);

// A JSON value as plain text: strings as they are, null as "", others dumped.
std::string text(const json& v);

// The headless crawl; returns the exit status.
int crawl(const Command& cmd);

// One line on the error stream, flushed.
void say(const std::string& line);
// One line on standard output, flushed.
void print(const std::string& line);

}  // namespace vellumkit::shell::headless
