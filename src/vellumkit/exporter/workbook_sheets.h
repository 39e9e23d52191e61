// The workbook's sheets after the Pages and issue sheets: broken and refused
// links (one row per source page, sorted), clusters, orphan pages, pages
// outside clusters and keywords. Each is written only when its data are there.
#pragma once

#include <string>

#include "vellumkit/exporter/book.h"
#include "vellumkit/support/json.h"

namespace vellumkit::exporter {

void link_sheet(Book& book, const json& link_rows, const std::string& lang);
void cluster_sheets(Book& book, const json& cocoons, const std::string& lang);
void keyword_sheet(Book& book, const json& keywords, const std::string& lang);

// The cohesion as a whole percentage ("12%"), halves to the even neighbour.
std::string cohesion_percent(const json& cohesion);

}  // namespace vellumkit::exporter
