// Blocks of the report frame: key-figure cards, section titles, title block.
#include "vellumkit/report/frame.h"

namespace vellumkit::report {

// Builds a one-row table in which each cell stacks a bold coloured value over a small muted label.
// The value goes into the markup as it is, so callers must escape it; the label is escaped here.
FlowablePtr kpi_row(const std::vector<Kpi>& cells, const KpiLook& look, std::string_view lang) {
  auto row = std::make_shared<layout::Row>();
  for (const Kpi& k : cells) {
    ParaStyle value = _style(look.value_size, look.value_leading, k.color);
    value.weight = layout::Weight::Bold;
    const ParaStyle label = _style(8, 10, MUTED);
    layout::Cell cell{layout::para(k.value, value),
                      layout::para(_e(upper(tr(k.label, lang))), label)};
    row->push_back(std::move(cell));
  }
  layout::TableStyle style;
  style.pad_left = 12;
  style.pad_right = 6;
  style.pad_top = style.pad_bottom = look.row_padding;
  style.valign = layout::VAlign::Middle;
  style.col_rule = 1;
  style.background = layout::hex(SOFT);
  style.radius = 10;
  // The width list needs one entry per cell, so it is sized from cells.
  return std::make_shared<layout::Table>(std::vector<double>(cells.size(), 0.0),
                                         std::vector<std::shared_ptr<const layout::Row>>{row},
                                         style);
}

// Gathers five key figures from the audit data; absent fields count as 0 through member and whole.
FlowablePtr _cards_table(const json& data, std::string_view lang) {
  long long serious = 0;
  const json& issues = member(data, "issues");
  if (issues.is_array()) {
    for (const json& i : issues) {
      const std::string sev = text_of(member(i, "sev"));
      // Sums the occurrences, not the issue kinds: high with n = 3, med with n = 4 and low with n
      // = 9 give 7.
      if (sev == "high" || sev == "med") serious += whole(member(i, "n"));
    }
  }
  const long long broken = whole(member(member(data, "resources"), "broken"));
  auto n = [](long long v) { return std::to_string(v); };
  // The values come from std::to_string and hold no markup characters, so they meet kpi_row's rule
  // without escaping. Broken links turn red from the first one on and stay green at 0.
  return kpi_row({{n(whole(member(data, "pages"))), "Pages crawlées", INK},
                  {n(whole(member(data, "indexable"))), "Indexables", GOOD},
                  {n(whole(member(data, "errors"))), "Erreurs", BAD},
                  {n(broken), "Liens cassés", broken > 0 ? BAD : GOOD},
                  {n(serious), "Problèmes (haut/moyen)", WARN}},
                 {22, 24, 14}, lang);
}

FlowablePtr _section(std::string_view text, std::string_view accent, std::string_view lang,
                     std::string dest) {
  ParaStyle s = _style(10, 14, accent);
  s.weight = layout::Weight::Bold;
  s.space_before = 16;
  s.space_after = 8;
  // Keeps the title from being left alone at the foot of a page, apart from the block it
  // introduces.
  s.keep_with_next = true;
  return layout::para(_e(upper(tr(text, lang))), s, std::move(dest));
}

// Unlike _section, this neither translates nor upper-cases, so callers pass both texts in the
// report's language.
Story _title_block(std::string_view title, std::string_view subtitle, std::string_view accent) {
  ParaStyle t = _style(17, 20, accent);
  t.weight = layout::Weight::Bold;
  t.space_after = 2;
  ParaStyle sub = _style(10, 13, MUTED);
  sub.space_after = 10;
  return {layout::para(_e(title), t), layout::para(_e(subtitle), sub)};
}

}  // namespace vellumkit::report
