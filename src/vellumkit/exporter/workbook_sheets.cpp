/*
 * Turns the link, cluster and keyword JSON into sheets, accepting missing or oddly typed members
 * as blanks or empty lists. link_sheet writes its cells itself after sorting; the cluster and
 * keyword sheets gather rows of cells first and pass them to table_sheet. A sheet with no rows is
 * not created.
 */
#include "vellumkit/exporter/workbook_sheets.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"

namespace vellumkit::exporter {

namespace {

constexpr HeaderStyle LINK_STYLE{0xB3261E, 0xFFFFFF};
constexpr HeaderStyle CLUSTER_STYLE{0x2B6FE6, 0xFFFFFF};
constexpr HeaderStyle ORPHAN_STYLE{0xE5484D, 0xFFFFFF};
constexpr HeaderStyle UNCLUSTERED_STYLE{0x9333EA, 0xFFFFFF};
constexpr HeaderStyle KEYWORD_STYLE{0xF59E0B, 0x1A1D27};

// Returns a reference in all cases, to a shared null when the object or member is missing, so
// calls can be nested and nothing is copied. The result lives no longer than obj, so obj must not
// be a temporary.
const json& member(const json& obj, std::string_view name) {
  static const json none;
  if (!obj.is_object()) return none;
  const auto it = obj.find(name);
  return it == obj.end() ? none : *it;
}

// Null becomes empty text and other non-strings their JSON form, so the number 12 gives "12".
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return support::dump_json(v);
}

const json& list_member(const json& obj, std::string_view name) {
  // A shared empty array lets callers loop over the result even when the member is absent or of
  // another type.
  static const json empty = json::array();
  const json& v = member(obj, name);
  return v.is_array() ? v : empty;
}

std::vector<std::string> translated(std::initializer_list<std::string_view> words,
                                    const std::string& lang) {
  std::vector<std::string> out;
  for (auto w : words) out.emplace_back(shell::t(w, lang));
  return out;
}

// "a · b" provenance: each part trimmed and translated.
std::string via_text(const json& via, const std::string& lang) {
  const std::string text = text_of(via);
  std::string out;
  std::size_t start = 0;
  // The bound includes the text's size so that a trailing separator ends the loop normally, with
  // one empty part that is skipped. For "a·· b" the parts are "a", "" and "b", and the result is
  // "a · b".
  while (start <= text.size()) {
    std::size_t end = text.find("·", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part =
        support::trim_space(std::string_view(text).substr(start, end - start));
    if (!part.empty()) {
      if (!out.empty()) out += " · ";
      out += shell::t(part, lang);
    }
    // The separator takes two bytes in UTF-8, so its size is added rather than 1. After the last
    // part this moves start past the end and stops the loop.
    start = end + std::string_view("·").size();
  }
  return out;
}

std::vector<std::string> sources_of(const json& row) {
  std::vector<std::string> out;
  for (const json& from : list_member(row, "froms")) out.push_back(text_of(from));
  // "froms" takes priority, and "from" is read only when that list is missing or empty. The result
  // has at least one entry, possibly empty text, so a link without a source still gets its line.
  if (!out.empty()) return out;
  const std::string from = text_of(member(row, "from"));
  return {from};
}

// One printed line: the three sort keys as text, and a pointer to the JSON row for the other
// columns. The pointer borrows from link_rows, which must stay unchanged until the lines are
// written.
struct LinkLine {
  std::string label, source, url;
  const json* row;
};

// A table sheet whose rows are lists of cells.
void table_sheet(Book& book, std::string_view title, const std::vector<std::string>& headers,
                 HeaderStyle style, const std::vector<double>& widths,
                 const std::vector<std::vector<json>>& rows) {
  Sheet sheet = book.add_sheet(title, headers, style);
  std::uint32_t r = 0;
  for (const auto& cells : rows) {
    // Incremented before writing, as row 0 belongs to the headers; r therefore ends as the last
    // row used, which finish() expects.
    ++r;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      sheet.cell(r, static_cast<std::uint16_t>(c), cells[c]);
    }
  }
  sheet.widths(widths);
  sheet.finish(r);
}

json blank_if_null(const json& v) {
  return v.is_null() ? json("") : v;
}

}  // namespace

std::string cohesion_percent(const json& cohesion) {
  // A missing or non-numeric cohesion counts as 0 and shows as "0%".
  const double value = cohesion.is_number() ? cohesion.get<double>() : 0.0;
  // 0.125 gives 12.5 and then 12, while 0.375 gives 37.5 and then 38.
  const double pct = std::nearbyint(value * 100.0);  // default rounding: halves to even
  return std::to_string(static_cast<long long>(pct)) + "%";
}

void link_sheet(Book& book, const json& link_rows, const std::string& lang) {
  if (!link_rows.is_array() || link_rows.empty()) return;
  std::vector<LinkLine> lines;
  for (const json& row : link_rows) {
    std::string label = text_of(member(row, "probleme"));
    // The default is set before translation, so it is translated like a label that came with the
    // row.
    if (label.empty()) label = "cassé";
    label = shell::t(label, lang);
    // A link found on three pages becomes three lines that share a label, a url and a JSON row and
    // differ in source.
    for (auto& source : sources_of(row)) {
      lines.push_back({label, std::move(source), text_of(member(row, "url")), &row});
    }
  }
  // Sorts on the translated label, so the lines follow what the reader sees and the order can
  // differ by language. Equal lines keep their input order.
  std::stable_sort(lines.begin(), lines.end(), [](const LinkLine& a, const LinkLine& b) {
    return std::tie(a.label, a.source, a.url) < std::tie(b.label, b.source, b.url);
  });
  // These headers are fixed lists, not translations: any language but "en" gets the French ones.
  // Both lists must keep the order of the columns written below.
  const bool en = lang == "en";
  const std::vector<std::string> headers =
      en ? std::vector<std::string>{"issue",  "source_page",  "broken_link", "category",   "type",
                                    "status", "detected_via", "size_bytes",  "total_pages"}
         : std::vector<std::string>{"probleme",    "page_source",   "lien_casse",
                                    "categorie",   "type",          "statut",
                                    "detecte_via", "taille_octets", "nb_pages_total"};
  Sheet sheet = book.add_sheet(shell::t("Liens & ressources cassés", lang), headers, LINK_STYLE);
  std::uint32_t r = 0;
  for (const LinkLine& line : lines) {
    const json& row = *line.row;
    ++r;
    sheet.text(r, 0, line.label);
    sheet.text(r, 1, line.source);
    sheet.text(r, 2, line.url);
    sheet.cell(r, 3, member(row, "scope"));
    sheet.cell(r, 4, member(row, "type"));
    sheet.cell(r, 5, member(row, "status"));
    sheet.text(r, 6, via_text(member(row, "via"), lang));
    sheet.cell(r, 7, member(row, "size"));
    sheet.cell(r, 8, member(row, "count"));
  }
  // One width per column, in the same order as the headers and cells.
  sheet.widths({22, 52, 52, 12, 12, 9, 22, 13, 12});
  sheet.finish(r);
}

void cluster_sheets(Book& book, const json& cocoons, const std::string& lang) {
  if (!cocoons.is_object()) return;
  // One vector serves the three sheets in turn; table_sheet has written the rows by the time they
  // are cleared.
  std::vector<std::vector<json>> rows;
  for (const json& c : list_member(cocoons, "clusters")) {
    // The cells must follow the header order given to table_sheet. Cohesion goes in as text with
    // its percent sign, so the sheet holds a string there, not a number.
    rows.push_back({blank_if_null(member(c, "theme")), blank_if_null(member(c, "size")),
                    cohesion_percent(member(c, "cohesion")), blank_if_null(member(c, "hub"))});
  }
  if (!rows.empty()) {
    table_sheet(book, shell::t("Cocons", lang),
                translated({"cocon (thème)", "pages", "cohésion", "pilier"}, lang), CLUSTER_STYLE,
                {40, 8, 10, 60}, rows);
  }
  rows.clear();
  for (const json& o : list_member(cocoons, "orphans")) {
    // An entry may be an object or a bare value; a bare one fills the url column and the other two
    // are left as empty text.
    if (o.is_object()) {
      rows.push_back({blank_if_null(member(o, "url")), blank_if_null(member(o, "cocon")),
                      blank_if_null(member(o, "out"))});
    } else {
      rows.push_back({text_of(o), "", ""});
    }
  }
  if (!rows.empty()) {
    table_sheet(book, shell::t("Orphelines", lang),
                translated({"url", "cocon", "liens sortants"}, lang), ORPHAN_STYLE, {70, 30, 14},
                rows);
  }
  rows.clear();
  for (const json& u : list_member(cocoons, "unclustered")) {
    // As with the orphans, a bare value supplies the url alone.
    if (u.is_object()) {
      rows.push_back({blank_if_null(member(u, "url")), blank_if_null(member(u, "inl"))});
    } else {
      rows.push_back({text_of(u), ""});
    }
  }
  if (!rows.empty()) {
    table_sheet(book, shell::t("Hors cocon", lang), translated({"url", "liens entrants"}, lang),
                UNCLUSTERED_STYLE, {70, 14}, rows);
  }
}

void keyword_sheet(Book& book, const json& keywords, const std::string& lang) {
  if (!keywords.is_object()) return;
  std::vector<std::vector<json>> rows;
  // Pairs each member with the type shown in the third column. The array's order is the order in
  // the sheet: single words, then groups of two, then groups of three.
  const std::pair<const char*, const char*> groups[] = {
      {"top_words", "mot"}, {"top_bigrams", "groupe de 2"}, {"top_trigrams", "groupe de 3"}};
  for (const auto& [key, type] : groups) {
    // Translated once per group and copied into each of its rows.
    const json type_text = std::string(shell::t(type, lang));
    for (const json& entry : list_member(keywords, key)) {
      // An entry is either an array starting with term and count, such as ["seo", 12], or an
      // object with those members. Shorter arrays and other values are skipped, and items after
      // the second are ignored.
      if (entry.is_array() && entry.size() >= 2) {
        rows.push_back({blank_if_null(entry[0]), blank_if_null(entry[1]), type_text});
      } else if (entry.is_object()) {
        rows.push_back({blank_if_null(member(entry, "term")), blank_if_null(member(entry, "count")),
                        type_text});
      }
    }
  }
  if (rows.empty()) return;
  table_sheet(book, shell::t("Mots-clés", lang), translated({"terme", "occurrences", "type"}, lang),
              KEYWORD_STYLE, {40, 14, 14}, rows);
}

}  // namespace vellumkit::exporter
