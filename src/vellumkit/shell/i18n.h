// Translation of the texts the server writes out (CSV and workbook exports, PDF
// reports) from French, the source language, to English. Lookup is one exact
// match of the whole text: composed texts are built from translated parts.
//
//   shell::t("Cocons", "en")  -> "Clusters"
//   shell::t("Cocons", "EN")  -> "Cocons" (only "en" translates)
#pragma once

#include <cstddef>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::shell {

// The credit lines of the report footer and header, naming the maker's site.
inline constexpr std::string_view CREDIT_EN_TETE = "Audit par seo-quandrelix.com";
inline constexpr std::string_view CREDIT_PIED = "— audit réalisé par seo-quandrelix.com";

// The English text of `s` when `lang` is exactly "en" and the table has `s`;
// otherwise `s` itself. The result views either `s` or the table (static).
std::string_view t(std::string_view s, std::string_view lang = "fr");
// The same for any JSON value: a value that is not text is returned unchanged.
json t_value(const json& s, std::string_view lang = "fr");

// Number of distinct French texts of the translation table.
std::size_t translation_count();

}  // namespace vellumkit::shell
