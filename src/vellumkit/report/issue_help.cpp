/*
 * Turns an issue's label into its help sentence: the label is resolved to a catalogue id, and the
 * id picks an entry in the embedded JSON table of the chosen language.
 */
#include "vellumkit/report/issue_help.h"

#include <nlohmann/json.hpp>

#include "vellumkit/seo/issue_catalogue.h"

namespace vellumkit::report {

extern const char* const ISSUE_HELP_JSON;  // generated from the dashboard's texts

namespace {

const nlohmann::json& help_tables() {
  // Parsed on the first call and kept for later ones; malformed JSON throws from here.
  static const nlohmann::json tables = nlohmann::json::parse(ISSUE_HELP_JSON);
  return tables;
}

}  // namespace

std::string issue_description(std::string_view label, std::string_view lang) {
  const seo::Issue* issue = seo::issue_by_label(label);
  if (!issue) return {};
  const nlohmann::json& table = help_tables().at(lang == "en" ? "en" : "fr");
  const auto it = table.find(std::string(issue->id));
  if (it == table.end() || !it->is_array() || it->size() < 2) return {};
  return (*it)[0].get<std::string>() + " " + (*it)[1].get<std::string>();
}

}  // namespace vellumkit::report
