// The full audit report: key figures, technical check-list, action plan,
// page-level problems and site-wide findings, problem pages, examples,
// internal linking, broken links and resources, strongest pages, and the
// promotional box. Every input field is optional.
//
//   std::string pdf = report::render(data, "fr");
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "vellumkit/report/frame.h"

namespace vellumkit::report {

inline constexpr double SITEWIDE_RATIO = 0.9;

std::string render(const json& data, std::string_view lang = "fr");

// (page-level issues, site-wide issues), each in input order.
std::pair<json, json> _split_sitewide(const json& issues, const json& pages);
// Plan items whose label is not the label of a site-wide issue.
json plan_without_sitewide(const json& data);
// The numbered action-plan line of item `number` (markup).
std::string plan_line(const json& item, int number, std::string_view lang);

void _append_examples(Story& story, const json& examples, std::string_view accent,
                      std::string_view lang);
// The reconciled broken-links sentence; an invisible 1-point paragraph when
// there is nothing to say.
FlowablePtr _reconcile_line(const json& summary, std::string_view lang);
void _append_promo(Story& story, const json& data, std::string_view accent);

// The source line of a broken URL record (markup, starting with a line break),
// with the given truncation of the source and the "others" wording.
std::string source_line(const json& rec, std::size_t from_len, std::string_view others,
                        std::string_view lang);

}  // namespace vellumkit::report
