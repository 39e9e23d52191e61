// The focused reports in the common frame: the one-page teaser, the broken
// links and resources report (with a table of contents linking to its
// sections), the technical hygiene before/after comparison of two runs and
// the semantic report (cluster map and internal-linking work list).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vellumkit/report/frame.h"

namespace vellumkit::report {

std::string render_teaser(const json& data, std::string_view lang = "fr");
std::string render_resources(const json& data, std::string_view lang = "fr");
std::string render_hygiene(const json& data, std::string_view lang = "fr");
std::string render_semantic(const json& data, std::string_view lang = "fr");

// The hygiene input from the meta records of the earlier and the later run.
json _hygiene_payload(const json& meta_before, const json& meta_after);

// Builds the "hygiene" or "semantic" report from stored runs and writes it;
// returns the file's path. Throws with the error text on failure.
std::filesystem::path _build_special_report(const std::string& kind, const json& payload,
                                            std::string_view lang);

}  // namespace vellumkit::report
