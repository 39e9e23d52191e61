// PDF report routes: POST /api/report (full audit, teaser or broken-links
// report from the dashboard's report data), the hygiene and semantic reports,
// GET /api/report-file (a report this server wrote, read back as PDF) and the
// branding routes GET/POST /api/branding.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "vellumkit/dashboard/http_types.h"

namespace vellumkit::dashboard {

class AppServer;

// The report file name: prefix, safe company (or "SEO-Quandrelix"), safe
// domain (or "site") and the local time stamp, joined by "_", with ".pdf".
std::string report_file_name(const std::string& prefix, const json& company, const json& domain,
                             std::chrono::system_clock::time_point now);
// `dest` trimmed when not empty (created with its parents), else the project
// export folder of `fallback_name`.
std::filesystem::path report_folder(const json& dest, const std::string& fallback_name);

void register_report_routes(AppServer& server);

}  // namespace vellumkit::dashboard
