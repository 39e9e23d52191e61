/*
 * Turns the audit data into a PDF by appending sections to one Story, in reading order, and
 * building the document from it at the end. render splits the issues into page-level and site-wide
 * ones; append_plan applies the same split through plan_without_sitewide, so a finding shown as
 * site-wide does not come back as an action item. Most sections add nothing when their data is
 * absent, while the plan and the problem table appear in every report and say when nothing was
 * found. Wording in paragraphs and cells goes through tr, then _e, and is then wrapped in markup
 * such as bold and font.
 */
#include "vellumkit/report/audit.h"

#include <cmath>
#include <set>

#include "vellumkit/report/issue_help.h"
#include "vellumkit/report/tables.h"

namespace vellumkit::report {

namespace {

using layout::Align;

// Reduced to a whole number first, so a count prints without a fraction.
std::string num(const json& v) {
  return _e(std::to_string(whole(v)));
}

// The label comes back already passed through _e, like the text of desc_of, so callers put it
// straight into their markup and must not apply _e again.
std::string label_of(const json& rec, std::string_view lang) {
  return _e(tr(text_of(member(rec, "label")), lang));
}

// The item's description, translated; an item sent without one (a report the
// server writes alone) gets its issue's description in the report's language.
std::string desc_of(const json& item, std::string_view lang) {
  const std::string desc = text_of(member(item, "desc"));
  if (!desc.empty()) return _e(tr(desc, lang));
  // The label is passed untranslated because it serves as the lookup key; the language only
  // concerns the answer.
  return _e(issue_description(text_of(member(item, "label")), lang));
}

// Both views point at string literals in tech_status, which live as long as the program; a view of
// a temporary string would dangle once that function returned.
struct Status {
  std::string_view color, name;
};
// Maps a check's status to the colour and French name of its badge; the caller translates the
// name. Whatever matches none of the four, empty text included, is shown as Info, so a new status
// needs its own line here to stand out.
Status tech_status(const std::string& s) {
  if (s == "pass") return {"#16a34a", "OK"};
  if (s == "warn") return {"#f59e0b", "Attention"};
  if (s == "fail") return {"#e5484d", "Problème"};
  if (s == "unknown") return {"#9aa0ad", "Non vérifié"};
  return {"#3b82f6", "Info"};
}

void append_tech(Story& story, const json& data, std::string_view accent, std::string_view lang) {
  const json& tech = list_of(data, "tech");
  if (tech.empty()) return;
  story.push_back(_section("Audit technique", accent, lang));
  std::vector<std::vector<std::string>> rows;
  for (const json& check : tech) {
    const Status st = tech_status(text_of(member(check, "status")));
    rows.push_back({font(bold("● " + _e(tr(st.name, lang))), st.color, 8),
                    bold(label_of(check, lang)),
                    font(_e(tr(text_of(member(check, "detail")), lang)), MUTED, 8)});
  }
  story.push_back(report_table({{24 * MM}, {52 * MM}, {0}}, {}, rows, lang));
}

// The heading goes in before the emptiness test, so a report with nothing to do still has this
// section, with a single sentence under it.
void append_plan(Story& story, const json& data, std::string_view accent, std::string_view lang) {
  story.push_back(_section("Plan d'action prioritaire", accent, lang));
  const json items = plan_without_sitewide(data);
  if (items.empty()) {
    story.push_back(
        layout::para(_e(tr("Aucun problème majeur détecté.", lang)), _style(10, 14, MUTED)));
    return;
  }
  // Numbers are given after the site-wide items are gone, so they have no holes: from a plan of A,
  // B and C with B site-wide, the report lists 1. A and 2. C.
  int number = 0;
  for (const json& item : items) {
    std::string line = plan_line(item, ++number, lang);
    line.append(1, ' ').append(font(desc_of(item, lang), MUTED));
    ParaStyle s = _style(9.5, 13);
    s.space_after = 3;
    story.push_back(layout::para(line, s));
  }
}

void append_problems(Story& story, const json& page_level, std::string_view accent,
                     std::string_view lang) {
  // The title is translated before the count joins it, since wording that contains a changing
  // number could not serve as a fixed text to translate.
  story.push_back(
      _section(tr("Problèmes détectés", lang) + " (" + std::to_string(page_level.size()) + ")",
               accent, lang));
  std::vector<std::vector<std::string>> rows;
  for (const json& issue : page_level) {
    const Severity sev = SEV(text_of(member(issue, "sev")));
    rows.push_back({dot(sev.color) + " " + _e(tr(sev.name, lang)),
                    bold(label_of(issue, lang)) + "<br/>" + font(desc_of(issue, lang), MUTED, 8),
                    num(member(issue, "n"))});
  }
  // An empty list gets one row with "Aucun" in the middle; the blank outer cells keep it in step
  // with the three columns.
  if (rows.empty()) rows.push_back({"", _e(tr("Aucun", lang)), ""});
  story.push_back(report_table({{28 * MM}, {0}, {16 * MM, Align::Right}},
                               {"SÉVÉRITÉ", "PROBLÈME", "PAGES"}, rows, lang, {5, 5}));
}

void append_sitewide(Story& story, const json& site_wide, const json& data, std::string_view accent,
                     std::string_view lang) {
  if (site_wide.empty()) return;
  story.push_back(_section("Constats à l'échelle du site", accent, lang));
  story.push_back(
      note(_e(tr("Présents sur la quasi-totalité des pages : il s'agit d'un réglage "
                 "global du site, à corriger une fois.",
                 lang))));
  // At least 1, so a page total of zero cannot lead to a division by zero.
  const double pages = std::max<double>(static_cast<double>(whole(member(data, "pages"))), 1.0);
  for (const json& issue : site_wide) {
    const Severity sev = SEV(text_of(member(issue, "sev")));
    const long long n = whole(member(issue, "n"));
    // nearbyint settles the rounding and llround only converts the result. In the default rounding
    // mode halves go to the even number: 37 of 40 pages is 92.5 and prints as 92, where llround
    // alone would give 93.
    const long long pct = std::llround(std::nearbyint(n / pages * 100));
    std::string line = dot(sev.color) + " " + bold(label_of(issue, lang)) + " — " +
                       std::to_string(n) + " " + _e(tr("page(s)", lang)) + " (" +
                       std::to_string(pct) + " %). " + font(desc_of(issue, lang), MUTED);
    ParaStyle s = _style(9.5, 13);
    s.space_before = 4;
    story.push_back(layout::para(line, s));
  }
}

void append_problem_pages(Story& story, const json& data, std::string_view accent,
                          std::string_view lang) {
  const json& pages = list_of(data, "problemPages");
  if (pages.empty()) return;
  story.push_back(_section(
      tr("Pages à problèmes prioritaires", lang) + " (" + std::to_string(pages.size()) + ")",
      accent, lang));
  std::vector<std::vector<std::string>> rows;
  // The heading counts all the pages while the table stops at 15: 40 problem pages give "(40)"
  // above 15 rows.
  for (std::size_t i = 0; i < pages.size() && i < 15; ++i) {
    const json& p = pages[i];
    const std::string url = text_of(member(p, "url"));
    // Only the visible text is cut to 58; the link keeps the full URL.
    std::string first = _a(url, _trunc(url, 58));
    const std::string status = text_of(member(p, "status"));
    // 200 is the normal answer, so just the other codes get a tag, such as [404].
    if (!status.empty() && status != "200") first += " " + font("[" + _e(status) + "]", FAINT, 7);
    std::string issues;
    for (const json& is : list_of(p, "issues")) {
      // Two no-break spaces, spelt as UTF-8 bytes, separate the issues; the emptiness test keeps
      // them off the front of the cell.
      if (!issues.empty()) issues += "\xC2\xA0\xC2\xA0";
      issues += dot(SEV(text_of(member(is, "sev"))).color) + label_of(is, lang);
    }
    rows.push_back({first, issues});
  }
  story.push_back(report_table({{78 * MM}, {0}}, {"URL", "PROBLÈMES"}, rows, lang, {5, 5}));
}

// Without a "maillage" object the whole section is left out. An empty "cocoons" list drops only
// the table, and the line of figures stays.
void append_maillage(Story& story, const json& data, std::string_view accent,
                     std::string_view lang) {
  const json& m = member(data, "maillage");
  if (!m.is_object()) return;
  story.push_back(_section("Maillage interne (netlinking)", accent, lang));
  // Joins a figure of m to its wording: with clusters at 12, part("clusters", "cocons") gives "12
  // cocons" in French.
  auto part = [&](const char* key, const char* words) {
    return num(member(m, key)) + " " + _e(tr(words, lang));
  };
  story.push_back(layout::para(
      part("clusters", "cocons") + " · " + part("clustered", "pages maillées") + " · " +
          part("unclustered", "hors cocon") + " · " + font(part("orphans", "orphelines"), BAD) +
          " · " + part("missing_total", "liens internes à créer"),
      _style(10, 14)));
  if (truthy_flag(member(m, "homogeneous"))) {
    std::string warning =
        tr("⚠ Contenu homogène : suggestions de liens à valider (similarité peu discriminante — "
           "surveiller les quasi-doublons à fusionner).",
           lang);
    // The sign is swapped after translation, and only if the translated text starts with it.
    // size() counts bytes, not characters, so the whole multi-byte sign is replaced and no stray
    // bytes stay behind.
    if (warning.rfind("⚠", 0) == 0) warning.replace(0, std::string_view("⚠").size(), "!");
    story.push_back(note(_e(warning), "#b45309"));
  }
  const json& cocoons = list_of(m, "cocoons");
  if (cocoons.empty()) return;
  std::vector<std::vector<std::string>> rows;
  for (const json& c : cocoons) {
    rows.push_back({_e(member(c, "theme")), num(member(c, "size")),
                    _e(_trunc(text_of(member(c, "hub")), 44))});
  }
  story.push_back(report_table({{0}, {16 * MM, Align::Right}, {72 * MM}},
                               {"COCON (THÈME)", "PAGES", "PILIER"}, rows, lang));
}

// The totals come from "resources" itself and the sentence after them from its "summary", whereas
// server errors are counted here from "broken_list". An empty list ends the section before the
// table but keeps both lines of text.
void append_resources(Story& story, const json& data, std::string_view accent,
                      std::string_view lang) {
  const json& r = member(data, "resources");
  if (!r.is_object()) return;
  story.push_back(_section("Liens & ressources cassés", accent, lang));
  auto part = [&](const char* key, const char* words) {
    return num(member(r, key)) + " " + _e(tr(words, lang));
  };
  std::string line =
      part("total", "liens vérifiés") + " · " + font(part("broken", "URLs mortes"), BAD) + " · " +
      part("ressource_broken", "ressources HS") + " · " + part("externe_broken", "externes HS") +
      " · " + part("heavy", "lourdes (>5 Mo)");
  // Malformed links are mentioned only when there are some; the figures above are printed even at
  // 0.
  if (whole(member(r, "badlinks")) > 0) line += " · " + part("badlinks", "liens malformés");
  story.push_back(layout::para(line, _style(10, 14)));
  // Pushed without a test, which works because _reconcile_line returns a paragraph even when it
  // has nothing to say.
  story.push_back(_reconcile_line(member(r, "summary"), lang));
  const json& list = list_of(r, "broken_list");
  long long server_errors = 0;
  // Counts codes of 500 and up: a list with 404, 500 and 503 gives 2.
  for (const json& b : list) server_errors += whole(member(b, "status")) >= 500 ? 1 : 0;
  if (server_errors > 0) {
    ParaStyle s = _style(9, 12);
    s.space_before = 4;
    story.push_back(layout::para(
        font(std::to_string(server_errors) + " " +
                 _e(tr("de ces URLs renvoient une erreur serveur (5xx)", lang)) + ".",
             "#b45309") +
            " " +
            _e(tr("Une erreur serveur n'est pas nécessairement un lien mort : elle peut indiquer "
                  "un serveur momentanément en difficulté. À revérifier avant correction.",
                  lang)),
        s));
  }
  if (list.empty()) return;
  std::vector<std::vector<std::string>> rows;
  for (const json& b : list) {
    const std::string url = text_of(member(b, "url"));
    std::string shown = text_of(member(b, "disp"));
    // The display text may be absent, in which case the URL stands in for it; the link target is
    // the URL either way.
    if (shown.empty()) shown = url;
    // A null status has no code to print, so the cell below shows × instead.
    const json& status = member(b, "status");
    rows.push_back({_e(member(b, "type")),
                    _a(url, _trunc(shown, 84), DARK_RED) + source_line(b, 42, "autres", lang),
                    status.is_null() ? "×" : _e(status), num(member(b, "count"))});
  }
  story.push_back(report_table({{20 * MM}, {0}, {14 * MM, Align::Right}, {14 * MM, Align::Right}},
                               {"TYPE", "URL CASSÉE", "CODE", "PAGES"}, rows, lang));
}

void append_top_pages(Story& story, const json& data, std::string_view accent,
                      std::string_view lang) {
  const json& top = list_of(data, "topPages");
  if (top.empty()) return;
  story.push_back(_section("Pages les plus stratégiques (autorité interne)", accent, lang));
  std::vector<std::vector<std::string>> rows;
  // At most ten rows, in the order received. Nothing is sorted here, so the input must already be
  // ranked.
  for (std::size_t i = 0; i < top.size() && i < 10; ++i) {
    rows.push_back({_e(_trunc(text_of(member(top[i], "url")), 68)), _e(member(top[i], "pr")),
                    _e(member(top[i], "inlinks"))});
  }
  story.push_back(report_table({{0}, {18 * MM, Align::Right}, {22 * MM, Align::Right}},
                               {"URL", "PR", "INLINKS"}, rows, lang));
}

}  // namespace

// An issue is site-wide when it touches at least SITEWIDE_RATIO of the pages: out of 50 pages, 45
// gives 0.9 and qualifies, 44 gives 0.88 and does not. The test total > 0 comes first, so without
// a page total nothing is divided and every issue counts as page-level. Issues that are not an
// array give two empty arrays.
std::pair<json, json> _split_sitewide(const json& issues, const json& pages) {
  json page_level = json::array(), site_wide = json::array();
  if (!issues.is_array()) return {page_level, site_wide};
  const long long total = whole(pages);
  for (const json& issue : issues) {
    const bool wide =
        total > 0 && static_cast<double>(whole(member(issue, "n"))) / total >= SITEWIDE_RATIO;
    (wide ? site_wide : page_level).push_back(issue);
  }
  return {page_level, site_wide};
}

// Runs the same split as render on the same fields, then matches by label text. Plan items and
// issues must carry the identical label; a difference in spelling would leave the item in the
// plan.
json plan_without_sitewide(const json& data) {
  const json site_wide = _split_sitewide(member(data, "issues"), member(data, "pages")).second;
  std::set<std::string> labels;
  for (const json& i : site_wide) labels.insert(text_of(member(i, "label")));
  json kept = json::array();
  for (const json& item : list_of(data, "plan")) {
    if (!labels.count(text_of(member(item, "label")))) kept.push_back(item);
  }
  return kept;
}

// For number 2, label X and n of 14 the French line reads "2. X — 14 page(s)." after the severity
// dot. append_plan adds the description behind it.
std::string plan_line(const json& item, int number, std::string_view lang) {
  return dot(SEV(text_of(member(item, "sev"))).color) + " " +
         bold(std::to_string(number) + ". " + label_of(item, lang)) + " — " +
         num(member(item, "n")) + " " + _e(tr("page(s)", lang)) + ".";
}

// Has three outcomes: with a source, a link to it plus the optional page count and "détecté via";
// with only via, that mention alone; with neither, an empty string, so append_resources can add
// the result without a test.
std::string source_line(const json& rec, std::size_t from_len, std::string_view others,
                        std::string_view lang) {
  const std::string from = text_of(member(rec, "from"));
  const std::string via = text_of(member(rec, "via"));
  std::string out;
  if (!from.empty()) {
    std::string shown = text_of(member(rec, "from_disp"));
    if (shown.empty()) shown = from;
    out = "<br/>" + font("→ " + _e(tr("trouvé sur", lang)), FAINT, 7) + " " +
          font(_a(from, _trunc(shown, from_len)), FAINT, 7);
    const long long pages = whole(member(rec, "pages"));
    // The source shown is itself one of the pages, hence the minus one: 3 pages give "(+2
    // autres)", and a single page gives nothing.
    if (pages > 1) {
      out += font(" (+" + std::to_string(pages - 1) + " " + _e(tr(others, lang)) + ")", FAINT, 7);
    }
    if (!via.empty()) out += font(" · " + _e(tr("détecté via", lang)) + " " + _e(via), FAINT, 7);
  } else if (!via.empty()) {
    out = "<br/>" + font(_e(tr("détecté via", lang)) + " " + _e(via), FAINT, 7);
  }
  return out;
}

void _append_examples(Story& story, const json& examples, std::string_view accent,
                      std::string_view lang) {
  if (!examples.is_array() || examples.empty()) return;
  story.push_back(_section("Exemples de pages concernées", accent, lang));
  story.push_back(
      note(_e(tr("Chaque lien souligné ouvre la page concernée dans votre navigateur.", lang))));
  // Six groups of four items at most, so the section never exceeds 24 example lines however long
  // the input is.
  for (std::size_t g = 0; g < examples.size() && g < 6; ++g) {
    const json& group = examples[g];
    ParaStyle head = _style(9.5, 13);
    head.space_before = 6;
    // Asks the layout to keep the group's title with its first example instead of leaving it alone
    // at the foot of a page.
    head.keep_with_next = true;
    story.push_back(layout::para(
        dot(SEV(text_of(member(group, "sev"))).color) + " " + bold(label_of(group, lang)), head));
    const json& items = list_of(group, "items");
    for (std::size_t i = 0; i < items.size() && i < 4; ++i) {
      const json& it = items[i];
      const std::string page_url = text_of(member(it, "page_url"));
      std::string shown = text_of(member(it, "page"));
      if (shown.empty()) shown = page_url;
      std::string line = _a(page_url, _trunc(shown, 58), accent);
      const std::string link = text_of(member(it, "link"));
      const std::string detail = text_of(member(it, "detail"));
      // With a link, detail becomes the text of that link and the code follows in brackets.
      // Without one, detail is plain text after a dash, and code is not shown.
      if (!link.empty()) {
        line += " → " + _a(link, _trunc(detail, 56), DARK_RED);
        const std::string code = text_of(member(it, "code"));
        if (!code.empty()) line += " " + font("[" + _e(code) + "]", "#9ca3af");
      } else if (!detail.empty()) {
        line += " — " + font(_e(_trunc(detail, 70)), MUTED);
      }
      ParaStyle s = _style(8.5, 12);
      s.left_indent = 12;
      story.push_back(layout::para(line, s));
    }
  }
  story.push_back(layout::spacer(8));
}

// With broken 5, internal 3, external 2, resource 0, pages_internal 4 and pages_total 120 the
// French sentence is "5 URLs mortes (3 internes · 2 externes) — liées depuis 4 pages · sur 120
// pages au total". The resource and linking-page parts appear only above zero. The figures are
// printed as received, not computed here.
FlowablePtr _reconcile_line(const json& summary, std::string_view lang) {
  const long long broken = whole(member(summary, "broken"));
  if (!summary.is_object() || broken == 0) return layout::para("", _style(1, 1));
  auto b = [&](const char* key) { return bold(num(member(summary, key))); };
  std::string line = font(bold(std::to_string(broken) + " " + _e(tr("URLs mortes", lang))), BAD) +
                     " (" + b("internal") + " " + _e(tr("internes", lang)) + " · " + b("external") +
                     " " + _e(tr("externes", lang));
  if (whole(member(summary, "resource")) > 0) {
    line += " · " + b("resource") + " " + _e(tr("ressources", lang));
  }
  line += ")";
  if (whole(member(summary, "pages_internal")) > 0) {
    line += " — " + _e(tr("liées depuis", lang)) + " " + b("pages_internal") + " " +
            _e(tr("pages", lang));
  }
  line +=
      " · " + _e(tr("sur", lang)) + " " + b("pages_total") + " " + _e(tr("pages au total", lang));
  ParaStyle s = _style(10, 14);
  s.space_before = 8;
  return layout::para(line, s);
}

// The title decides whether the box exists: without one, body and url are ignored.
void _append_promo(Story& story, const json& data, std::string_view accent) {
  const json& promo = member(data, "promo");
  const std::string title = text_of(member(promo, "title"));
  if (title.empty()) return;
  story.push_back(layout::spacer(16));
  layout::Cell cell;
  ParaStyle t = _style(13, 16, "#ffffff");
  t.weight = layout::Weight::Bold;
  cell.push_back(layout::para(_e(title), t));
  ParaStyle body = _style(9, 13, "#ffffff");
  body.space_before = 4;
  cell.push_back(layout::para(_e(member(promo, "body")), body));
  const std::string url = text_of(member(promo, "url"));
  // The call to action needs a URL, so a cta on its own is not shown; a URL without a cta gets a
  // fixed text.
  if (!url.empty()) {
    std::string cta = text_of(member(promo, "cta"));
    if (cta.empty()) cta = "seo-quandrelix.com";
    ParaStyle c = _style(9, 13, "#ffffff");
    c.space_before = 8;
    cell.push_back(layout::para(bold("→ " + _e(cta)) + " (" + _a(url, url, "#ffffff") + ")", c));
  }
  // A table with a single cell serves as the box, because the table style carries the background,
  // padding and rounded corners.
  layout::TableStyle style;
  style.pad_left = style.pad_right = 16;
  style.pad_top = style.pad_bottom = 14;
  style.background = layout::hex(accent);
  style.radius = 12;
  // The cell is moved into the row here, so its paragraphs must all be added before this point.
  auto row = std::make_shared<layout::Row>(layout::Row{std::move(cell)});
  story.push_back(std::make_shared<layout::Table>(
      std::vector<double>{0}, std::vector<std::shared_ptr<const layout::Row>>{row}, style));
}

std::string render(const json& data, std::string_view lang) {
  const json& branding = member(data, "branding");
  // Kept as a string for the whole function, since the sections receive only views of it.
  const std::string accent = accent_of(data);
  layout::Document doc = _make_doc(tr("Audit SEO", lang) + " — " + text_of(member(data, "domain")),
                                   company_of(branding), data, branding, lang);
  // The order of the calls below is the order of the sections in the report.
  Story story;
  story.push_back(_cards_table(data, lang));
  append_tech(story, data, accent, lang);
  append_plan(story, data, accent, lang);
  // Each issue lands in exactly one of the two lists, so the problem table and the site-wide
  // section never show the same entry.
  const auto [page_level, site_wide] =
      _split_sitewide(member(data, "issues"), member(data, "pages"));
  append_problems(story, page_level, accent, lang);
  append_sitewide(story, site_wide, data, accent, lang);
  append_problem_pages(story, data, accent, lang);
  _append_examples(story, member(data, "examples"), accent, lang);
  append_maillage(story, data, accent, lang);
  append_resources(story, data, accent, lang);
  append_top_pages(story, data, accent, lang);
  _append_promo(story, data, accent);
  return doc.build(story);
}

}  // namespace vellumkit::report
