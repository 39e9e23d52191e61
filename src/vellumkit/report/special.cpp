// The teaser and the broken-links report (from the dashboard's report data).
#include "vellumkit/report/special.h"

#include "vellumkit/report/audit.h"
#include "vellumkit/report/tables.h"

namespace vellumkit::report {

namespace {

using layout::Align;

// Prefers the display form and falls back to the full value when it is empty.
std::string shown(const json& rec, const char* disp, const char* full) {
  const std::string d = text_of(member(rec, disp));
  return d.empty() ? text_of(member(rec, full)) : d;
}

// "(n)".
std::string paren(std::size_t n) {
  std::string out(1, '(');
  out.append(std::to_string(n)).append(1, ')');
  return out;
}

std::string status_text(const json& rec) {
  const json& s = member(rec, "status");
  // A null status prints as a cross, so the code column is not left blank.
  return s.is_null() ? "×" : _e(s);
}

FlowablePtr remainder_note(std::size_t total, std::size_t shown_n, std::string_view words,
                           std::string_view lang) {
  // total must be larger than shown_n, since the unsigned difference would wrap round; callers
  // test this first. A total of 75 with 60 shown gives +15.
  return note("… +" + std::to_string(total - shown_n) + " " + _e(tr(words, lang)), FAINT);
}

// One block of the broken-links report. The anchor is both the link destination and the key by
// which special cases are recognised, while kind picks the function that prints the items. The
// label is a French text that is translated only when printed.
struct Section {
  const char* anchor;
  const char* label;
  enum Kind { Urls, Pages, Heavy } kind;
  json items;
};

// Splits the broken list by scope and gathers the other lists into sections. The order of the
// table below is the order of both the contents list and the report body.
std::vector<Section> resource_sections(const json& r) {
  json by_scope[3] = {json::array(), json::array(), json::array()};
  // Must stay in step with by_scope: the position of a name here is the index of its list there. A
  // scope outside these three names enters none of the lists.
  const char* scopes[3] = {"interne", "externe", "ressource"};
  for (const json& b : list_of(r, "broken")) {
    const std::string scope = text_of(member(b, "scope"));
    for (int k = 0; k < 3; ++k) {
      if (scope == scopes[k]) by_scope[k].push_back(b);
    }
  }
  std::vector<Section> all = {
      {"s_bypage", "Par page", Section::Pages, list_of(r, "bypage")},
      {"s_int", "URLs internes mortes", Section::Urls, by_scope[0]},
      {"s_ext", "URLs externes mortes", Section::Urls, by_scope[1]},
      {"s_res", "Ressources HS (PDF · images · docs)", Section::Urls, by_scope[2]},
      {"s_bad", "Liens malformés", Section::Pages, list_of(r, "badlinks_pages")},
      {"s_heavy", "Ressources lourdes (>5 Mo)", Section::Heavy, list_of(r, "heavy")},
      {"s_thr", "Ralentis (429/503)", Section::Urls, list_of(r, "throttled")},
      {"s_bot", "Bloqué par le site cible (anti-bot)", Section::Urls, list_of(r, "antibot")},
      {"s_forb", "Accès refusé (401/403)", Section::Urls, list_of(r, "forbidden_list")},
      {"s_unr", "Injoignables (non confirmés)", Section::Urls, list_of(r, "unreachable")},
      {"s_func", "Fonctionnels (réservation/panier/login)", Section::Urls,
       list_of(r, "functional")},
      {"s_tech", "Techniques (Cloudflare/WP/flux)", Section::Urls, list_of(r, "technical")}};
  // Empty sections are dropped here once, so the contents list and the body work from the same set
  // and no entry points to a section that is not printed.
  std::vector<Section> kept;
  for (auto& s : all) {
    if (!s.items.empty()) kept.push_back(std::move(s));
  }
  return kept;
}

// Prints at most 60 rows. The first cell can hold up to three lines: the URL, the page where it
// was found, and how it was detected; the last two appear only when their fields are filled.
void append_urls(Story& story, const Section& s, std::string_view lang) {
  const std::string anchor = s.anchor;
  // Anti-bot entries get a muted link and a neutral column heading because they are not presented
  // as broken. The functional and technical lists print a dash instead of a status.
  const bool bot = anchor == "s_bot", unchecked = anchor == "s_func" || anchor == "s_tech";
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < s.items.size() && i < 60; ++i) {
    const json& rec = s.items[i];
    std::string first = _a(text_of(member(rec, "url")), _trunc(shown(rec, "disp", "url"), 74),
                           bot ? MUTED : DARK_RED);
    const std::string from = text_of(member(rec, "from"));
    if (!from.empty()) {
      first += "<br/>" + font("→ " + _e(tr("trouvé sur", lang)) + " " +
                                  _a(from, _trunc(shown(rec, "from_disp", "from"), 54), FAINT),
                              FAINT, 7);
      // The page named in from is already one of the pages, so only the others are counted: 4
      // pages print as +3, and a single page adds nothing.
      const long long pages = whole(member(rec, "pages"));
      if (pages > 1) {
        first += font(" (+" + std::to_string(pages - 1) + " " + _e(tr("autres pages", lang)) + ")",
                      FAINT, 7);
      }
    }
    const std::string via = text_of(member(rec, "via"));
    if (!via.empty())
      first += "<br/>" + font(_e(tr("détecté via", lang)) + " " + _e(via), FAINT, 7);
    // The cells must follow the order of the four headings given to report_table below.
    rows.push_back({first, unchecked ? "—" : status_text(rec),
                    _e(std::to_string(whole(member(rec, "count")))),
                    _e(std::to_string(whole(member(rec, "pages"))))});
  }
  story.push_back(
      report_table({{0}, {14 * MM, Align::Right}, {14 * MM, Align::Right}, {14 * MM, Align::Right}},
                   {bot ? "URL" : "URL CASSÉE", "CODE", "LIENS", "PAGES"}, rows, lang));
  // The test also protects the subtraction in remainder_note.
  if (s.items.size() > 60) {
    story.push_back(
        remainder_note(s.items.size(), 60, "autres (liste complète dans l'Excel).", lang));
  }
}

// Shows the first 40 items in list order, without sorting them and without a line for the
// remainder.
void append_heavy(Story& story, const Section& s, std::string_view lang) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < s.items.size() && i < 40; ++i) {
    const json& rec = s.items[i];
    const std::string url = text_of(member(rec, "url"));
    rows.push_back({_a(url, _trunc(url, 64)), _e(member(rec, "size")),
                    _e(std::to_string(whole(member(rec, "pages"))))});
  }
  story.push_back(report_table({{0}, {22 * MM, Align::Right}, {14 * MM, Align::Right}},
                               {"RESSOURCE", "TAILLE", "PAGES"}, rows, lang));
}

// Uses paragraphs instead of a table: a heading for each page, then its links indented below.
// Limits are 60 pages and 30 links per page.
void append_pages(Story& story, const Section& s, std::string_view lang) {
  for (std::size_t i = 0; i < s.items.size() && i < 60; ++i) {
    const json& group = s.items[i];
    const json& links = list_of(group, "links");
    ParaStyle head = _style(8.5, 11);
    head.space_before = 5;
    // Asks for the heading to stay with the first link instead of ending a page alone.
    head.keep_with_next = true;
    story.push_back(layout::para(
        _a(text_of(member(group, "page")), _trunc(shown(group, "page_disp", "page"), 84)) + " " +
            font(paren(links.size()), FAINT, 7),
        head));
    ParaStyle line = _style(7.5, 10);
    line.left_indent = 12;
    for (std::size_t k = 0; k < links.size() && k < 30; ++k) {
      const json& l = links[k];
      std::string text;
      text.append(font("→ ", FAINT, 7));
      // An object carries a URL and a status and becomes a clickable link. Any other value is
      // printed as shortened text without a link, which suits malformed addresses.
      if (l.is_object()) {
        text += _a(text_of(member(l, "url")), _trunc(shown(l, "disp", "url"), 78), DARK_RED) + " " +
                font(status_text(l), DARK_RED, 7);
      } else {
        text += font(_e(_trunc(text_of(l), 82)), DARK_RED);
      }
      story.push_back(layout::para(text, line));
    }
  }
  if (s.items.size() > 60)
    story.push_back(remainder_note(s.items.size(), 60, "autres pages", lang));
}

}  // namespace

// Assembles the short report as a story, in reading order, and lets the document build it into the
// returned string. The priority block is left out entirely when the plan has no items.
std::string render_teaser(const json& data, std::string_view lang) {
  const json& branding = member(data, "branding");
  const std::string accent = accent_of(data);
  const std::string domain = text_of(member(data, "domain"));
  layout::Document doc = _make_doc(tr("Aperçu SEO", lang) + " — " + domain, company_of(branding),
                                   data, branding, lang);
  Story story = _title_block(tr("Aperçu SEO express", lang),
                             domain + " · " + text_of(member(data, "date")) + " · " +
                                 std::to_string(whole(member(data, "pages"))) + " " +
                                 tr("pages analysées", lang),
                             accent);
  story.push_back(layout::spacer(4));
  ParaStyle intro = _style(10, 14, MUTED);
  intro.space_after = 10;
  story.push_back(layout::para(
      _e(tr("Voici un aperçu rapide de la santé SEO de votre site. L'audit complet détaille chaque "
            "point, page par page, avec le plan de correction.",
            lang)),
      intro));
  story.push_back(_cards_table(data, lang));
  const json items = plan_without_sitewide(data);
  if (!items.empty()) {
    story.push_back(_section("Ce qui ressort en priorité", accent, lang));
    // Five items at most, numbered from 1 in the order the plan gives them.
    for (std::size_t i = 0; i < items.size() && i < 5; ++i) {
      ParaStyle s = _style(9.5, 13);
      s.space_after = 3;
      story.push_back(layout::para(plan_line(items[i], static_cast<int>(i + 1), lang), s));
    }
    story.push_back(layout::spacer(4));
    story.push_back(note(_e(tr("…et d'autres points dans l'audit complet.", lang)), MUTED, 9));
  }
  _append_examples(story, member(data, "examples"), accent, lang);
  _append_promo(story, data, accent);
  return doc.build(story);
}

// Puts the key figures first, then the reconciliation line and the malformed links count, then
// either a single all-clear line or a contents list followed by the sections.
std::string render_resources(const json& data, std::string_view lang) {
  const json& branding = member(data, "branding");
  const std::string accent = accent_of(data);
  const std::string domain = text_of(member(data, "domain"));
  const json& r = member(data, "resources");
  layout::Document doc = _make_doc(tr("Liens & ressources cassés", lang) + " — " + domain,
                                   company_of(branding), data, branding, lang);
  const long long total = whole(member(r, "total"));
  Story story = _title_block(tr("Rapport liens & ressources cassés", lang),
                             domain + " · " + text_of(member(data, "date")) + " · " +
                                 std::to_string(total) + " " + tr("liens vérifiés", lang),
                             accent);
  auto n = [](long long v) { return std::to_string(v); };
  // These figures are read from stored counters, not from the lengths of the lists printed below.
  const long long broken = whole(member(r, "broken_count")),
                  heavy = whole(member(r, "heavy_count"));
  const long long res = whole(member(member(r, "by_scope"), "ressource"));
  const long long ext = whole(member(member(r, "by_scope"), "externe"));
  // Any count above zero switches its colour. At zero the broken total turns to the good colour,
  // while the others stay neutral.
  story.push_back(kpi_row({{n(total), "Liens vérifiés", INK},
                           {n(broken), "Cassés", broken > 0 ? BAD : GOOD},
                           {n(res), "Ressources HS", res > 0 ? BAD : INK},
                           {n(ext), "Externes HS", ext > 0 ? BAD : INK},
                           {n(heavy), "Lourdes >5 Mo", heavy > 0 ? WARN : INK}},
                          {20, 22, 12}, lang));
  story.push_back(_reconcile_line(member(r, "summary"), lang));
  const long long bad = whole(member(r, "badlinks"));
  // The line is left out when there are none, instead of reporting a zero.
  if (bad > 0) {
    story.push_back(layout::para(
        std::string("✖ ").append(bold(n(bad))).append(" ").append(_e(tr("liens malformés", lang))),
        _style(10, 14)));
  }
  const std::vector<Section> sections = resource_sections(r);
  // Reached only when every list is empty, including throttled, refused and unreachable URLs, not
  // just the dead ones.
  if (sections.empty()) {
    story.push_back(_section("Liens cassés", accent, lang, "s_none"));
    story.push_back(layout::para(font("✓ " + _e(tr("Aucun lien cassé sur", lang)) + " " + n(total) +
                                          " " + _e(tr("liens vérifiés.", lang)),
                                      GOOD),
                                 _style(10, 14)));
  } else {
    story.push_back(_section("Sommaire", accent, lang, "s_toc"));
    ParaStyle toc = _style(9.5, 15);
    toc.left_indent = 6;
    for (const Section& s : sections) {
      // The target is the section anchor after a #. Paragraph::draw strips the # and links to the
      // destination of that name, so the same anchor has to be passed to _section below.
      story.push_back(layout::para("<a href=\"#" + std::string(s.anchor) + "\" color=\"" + accent +
                                       "\"><b>" + _e(tr(s.label, lang)) + "</b></a> " +
                                       font(paren(s.items.size()), FAINT),
                                   toc));
    }
    for (const Section& s : sections) {
      // The title carries the full item count even where the list under it is cut.
      story.push_back(_section(tr(s.label, lang) + " (" + std::to_string(s.items.size()) + ")",
                               accent, lang, s.anchor));
      // The anchor is a char pointer, so the view is needed to compare characters and not
      // addresses.
      if (std::string_view(s.anchor) == "s_bot") {
        ParaStyle it = _style(8, 11, MUTED);
        it.italic = true;
        it.space_after = 4;
        story.push_back(layout::para(
            _e(tr("Ces plateformes refusent tous les robots d'exploration : elles répondent par un "
                  "refus (999, 403) quel que soit le lien. Les URLs ci-dessous s'ouvrent "
                  "normalement dans un navigateur — il n'y a rien à corriger, la liste est donnée "
                  "pour information.",
                  lang)),
            it));
      }
      // A section has a single kind, so exactly one of these three calls runs for it.
      if (s.kind == Section::Urls) append_urls(story, s, lang);
      if (s.kind == Section::Heavy) append_heavy(story, s, lang);
      if (s.kind == Section::Pages) append_pages(story, s, lang);
    }
  }
  _append_promo(story, data, accent);
  return doc.build(story);
}

}  // namespace vellumkit::report
