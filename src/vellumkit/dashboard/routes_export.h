// Export routes: downloads (GET /api/csv, /api/xlsx, /api/jsonl, /api/sitemap),
// delivery into a folder (GET /api/save) and the export hints (POST /api/export-prep).
//
// `project` and `id` (both trimmed) name a run; without both the active
// dataset is exported. A download is written completely into a scratch file
// first, then sent with its exact length in 1 MiB blocks; a failure is
// answered 500 "Export impossible : {error}" before any byte of the file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "vellumkit/dashboard/http_types.h"

namespace vellumkit::dashboard {

class AppServer;

inline constexpr std::size_t EXPORT_BLOCK = 1 << 20;

// Runs `writer` into a scratch file and answers with it (or the 500 reply).
Reply _envoyer_export(const std::string& content_type,
                      const std::function<void(const std::filesystem::path&)>& writer);

void register_export_routes(AppServer& server);

}  // namespace vellumkit::dashboard
