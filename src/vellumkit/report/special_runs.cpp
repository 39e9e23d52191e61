// The reports built from stored runs: technical hygiene before/after and the
// semantic report, and their files.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "vellumkit/dashboard/routes_report.h"
#include "vellumkit/report/audit.h"
#include "vellumkit/report/drawings.h"
#include "vellumkit/report/special.h"
#include "vellumkit/report/tables.h"
#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::report {

namespace {

using layout::Align;

// Checks of a list indexed by key, in list order.
struct Checks {
  // Holds each key once. The map sorts its keys, so this vector is what preserves the order of the
  // source list.
  std::vector<std::string> order;
  std::map<std::string, json> by_key;
};
// A value that is not an array gives an empty index. When a key occurs twice the first entry wins,
// because emplace does not replace it and the key is not listed again.
Checks index_checks(const json& list) {
  Checks c;
  if (!list.is_array()) return c;
  for (const json& check : list) {
    const std::string key = text_of(member(check, "key"));
    if (c.by_key.emplace(key, check).second) c.order.push_back(key);
  }
  return c;
}

// Keys of B in order, then A's keys missing from B.
std::vector<std::string> union_keys(const Checks& a, const Checks& b) {
  // With keys x, y in A and y, z in B the result is y, z, x.
  std::vector<std::string> keys = b.order;
  for (const auto& k : a.order) {
    if (!b.by_key.count(k)) keys.push_back(k);
  }
  return keys;
}

// The later run's wording wins over the earlier one, and a check without a label in either falls
// back to its key.
std::string label_in(const std::string& key, const Checks& a, const Checks& b) {
  for (const Checks* c : {&b, &a}) {
    const auto it = c->by_key.find(key);
    if (it != c->by_key.end()) {
      const std::string l = text_of(member(it->second, "label"));
      if (!l.empty()) return l;
    }
  }
  return key;
}

std::string status_in(const Checks& c, const std::string& key) {
  const auto it = c.by_key.find(key);
  // A check missing from a run is unknown, which hygiene_status shows as a dash. It counts neither
  // as passed nor as failed.
  return it == c.by_key.end() ? "unknown" : text_of(member(it->second, "status"));
}

// A missing check counts as zero, so a check known to one run only can still be compared.
long long count_in(const Checks& c, const std::string& key) {
  const auto it = c.by_key.find(key);
  return it == c.by_key.end() ? 0 : whole(member(it->second, "count"));
}

std::string run_date(const json& meta) {
  // The crawl date is preferred, then the run's identifier; a question mark stands for neither.
  for (const char* key : {"crawled_at", "run_id"}) {
    const std::string v = text_of(member(meta, key));
    if (!v.empty()) return v;
  }
  return "?";
}

struct StatusLook {
  std::string_view color, name;
};
// The names are French texts for tr, which the caller applies. An unrecognised status gets the
// faint dash.
StatusLook hygiene_status(const std::string& s) {
  if (s == "pass") return {GOOD, "OK"};
  if (s == "warn") return {WARN, "Attention"};
  if (s == "fail") return {BAD, "Problème"};
  if (s == "info") return {"#3b82f6", "Info"};
  return {FAINT, "—"};
}

long long percent(double v) {
  // In the default rounding mode nearbyint sends halves to the even neighbour: 0.125 gives 12 and
  // 0.375 gives 38. By then the value is whole, so llround only converts it.
  return std::llround(std::nearbyint(v * 100));
}

// Adds heading, hint, table and optional note as a unit, or nothing at all when there are no rows.
// The hint is translated and escaped here, whereas note_text must arrive ready to print, as
// more_note returns it.
void append_work_table(Story& story, const std::string& title, const char* hint,
                       const std::vector<Col>& cols, const std::vector<std::string>& heads,
                       const std::vector<std::vector<std::string>>& rows,
                       const std::string& note_text, std::string_view accent,
                       std::string_view lang) {
  if (rows.empty()) return;
  story.push_back(_section(title, accent, lang));
  story.push_back(note(_e(tr(hint, lang))));
  story.push_back(report_table(cols, heads, rows, lang));
  if (!note_text.empty()) story.push_back(note(note_text, FAINT));
}

std::string more_note(std::size_t total, std::size_t shown, const char* words,
                      std::string_view lang) {
  // Returning early yields the empty text that append_work_table takes as no note, and keeps the
  // unsigned difference from wrapping round.
  if (total <= shown) return {};
  return "… +" + std::to_string(total - shown) + " " + _e(tr(words, lang));
}

// Adds up to four work tables: links to create, orphan pages, pages outside any cluster, and the
// pages with the highest internal authority. The rows vector is reused, so it has to be cleared
// before each new table.
void append_work_lists(Story& story, const json& cocoons, std::string_view accent,
                       std::string_view lang) {
  const json& clusters = list_of(cocoons, "clusters");
  const json& metrics = member(cocoons, "metrics");
  std::vector<std::vector<std::string>> rows;
  // The limit of 36 is tested between clusters, not inside one. With 35 rows already present a
  // further cluster can still add its six, so the table can reach 41 rows.
  for (std::size_t i = 0; i < clusters.size() && rows.size() < 36; ++i) {
    const json& theme = member(clusters[i], "theme");
    // The first theme word names the cluster, with a generic word when there is no theme.
    const std::string token = theme.is_array() && !theme.empty() ? text_of(theme[0]) : "cocon";
    const json& links = list_of(clusters[i], "missing_links");
    for (std::size_t k = 0; k < links.size() && k < 6; ++k) {
      const std::string from = text_of(member(links[k], "from")),
                        to = text_of(member(links[k], "to"));
      rows.push_back(
          {dot(palette_at(static_cast<long long>(i))) + " " + _e(_trunc(token, 15)),
           _a(from, _url_disp(from, 36)) + " " + font("→", FAINT) + " " + _a(to, _url_disp(to, 36)),
           std::to_string(percent(
               member(links[k], "sim").is_number() ? member(links[k], "sim").get<double>() : 0)) +
               "%"});
    }
  }
  append_work_table(story, "Liens internes à créer (par cocon)",
                    "Paires de pages d'un même cocon, proches par le contenu et non encore reliées "
                    "— suggestions à valider.",
                    {{32 * MM}, {0}, {13 * MM, Align::Right}},
                    {"COCON", "RELIER CETTE PAGE &#8594; À CELLE-CI", "PROX."}, rows, "", accent,
                    lang);
  // The ranked list is preferred when it is an array, even an empty one; otherwise the list of
  // URLs is used.
  const json& orphans = member(cocoons, "orphans_ranked").is_array()
                            ? member(cocoons, "orphans_ranked")
                            : list_of(cocoons, "orphan_urls");
  rows.clear();
  for (std::size_t i = 0; i < orphans.size() && i < 25; ++i) {
    const json& o = orphans[i];
    // Ranked entries are objects with a url field, entries of the other list may be bare texts,
    // and both are accepted.
    const std::string url = o.is_object() ? text_of(member(o, "url")) : text_of(o);
    const std::string cocon = text_of(member(o, "cocon"));
    rows.push_back({_a(url, _url_disp(url, 74)), cocon.empty() ? "—" : _e(_trunc(cocon, 28))});
  }
  const json& n_orphans = member(metrics, "orphans");
  append_work_table(
      story,
      tr("Pages orphelines", lang) + " (" +
          (n_orphans.is_null() ? std::to_string(orphans.size()) : text_of(n_orphans)) + ")",
      "Aucun lien interne ne pointe vers elles — à relier depuis des pages du même "
      "thème.",
      {{0}, {52 * MM}}, {"URL", "COCON SUGGÉRÉ"}, rows,
      more_note(orphans.size(), 25, "autres (liste complète dans l'Excel).", lang), accent, lang);
  // Follows the same choice between ranked and simple list as the orphans above.
  const json& outside = member(cocoons, "unclustered_ranked").is_array()
                            ? member(cocoons, "unclustered_ranked")
                            : list_of(cocoons, "unclustered_urls");
  rows.clear();
  for (std::size_t i = 0; i < outside.size() && i < 20; ++i) {
    const json& o = outside[i];
    const std::string url = o.is_object() ? text_of(member(o, "url")) : text_of(o);
    rows.push_back({_a(url, _url_disp(url, 82)), _e(member(o, "inl"))});
  }
  const json& n_out = member(metrics, "unclustered");
  append_work_table(story,
                    tr("Pages hors cocon", lang) + " (" +
                        (n_out.is_null() ? std::to_string(outside.size()) : text_of(n_out)) + ")",
                    "Contenu trop isolé/atypique pour rejoindre un thème — à étoffer ou rattacher "
                    "à un cocon.",
                    {{0}, {28 * MM, Align::Right}}, {"URL", "LIENS ENTRANTS"}, rows,
                    more_note(outside.size(), 20, "autres.", lang), accent, lang);
  // A copy, because the sort below reorders the nodes and the input is const.
  json nodes = list_of(member(cocoons, "graph"), "nodes");
  // Sorts by descending rank, with nodes lacking a numeric rank at the end. Two such nodes compare
  // as equal, which keeps the ordering valid and leaves them in their input order.
  std::stable_sort(nodes.begin(), nodes.end(), [](const json& a, const json& b) {
    return member(a, "pr").is_number() && member(b, "pr").is_number()
               ? a["pr"].get<double>() > b["pr"].get<double>()
               : member(a, "pr").is_number();
  });
  rows.clear();
  for (std::size_t i = 0; i < nodes.size() && i < 12; ++i) {
    const std::string url = text_of(member(nodes[i], "url"));
    const double pr = member(nodes[i], "pr").is_number() ? nodes[i]["pr"].get<double>() : 0;
    rows.push_back(
        {(truthy_flag(member(nodes[i], "hub")) ? "★ " : "") + _a(url, _url_disp(url, 68)),
         std::to_string(percent(pr)) + "%"});
  }
  append_work_table(story, "Pages les plus stratégiques (autorité interne)",
                    "Plus une page reçoit de liens internes de qualité, plus son autorité "
                    "(PageRank interne) est haute. ★ = pilier de cocon.",
                    {{0}, {22 * MM, Align::Right}}, {"URL", "AUTORITÉ"}, rows, "", accent, lang);
}

}  // namespace

// Compares the earlier run a with the later run b. Both kinds of check are indexed by key, then
// matched through the union of keys, so checks that appeared or disappeared between the runs are
// included. The result has the fields that render_hygiene reads.
json _hygiene_payload(const json& a, const json& b) {
  const Checks tech_a = index_checks(member(a, "tech_snapshot"));
  const Checks tech_b = index_checks(member(b, "tech_snapshot"));
  const Checks audit_a = index_checks(member(a, "crawl_audit"));
  const Checks audit_b = index_checks(member(b, "crawl_audit"));
  json metrics = json::array();
  for (const std::string& key : union_keys(audit_a, audit_b)) {
    const long long before = count_in(audit_a, key), after = count_in(audit_b, key);
    // Checks that found nothing in either run would only add empty bars.
    if (before == 0 && after == 0) continue;
    metrics.push_back(
        {{"label", label_in(key, audit_a, audit_b)}, {"before", before}, {"after", after}});
  }
  // The largest initial counts come first and ties keep the order of union_keys. A problem that is
  // new in the later run has before = 0 and therefore sorts last.
  std::stable_sort(metrics.begin(), metrics.end(), [](const json& x, const json& y) {
    return x["before"].get<long long>() > y["before"].get<long long>();
  });
  // Cutting has to follow the sort, so that the 14 entries kept are those with the highest initial
  // counts.
  if (metrics.size() > 14) metrics.erase(metrics.begin() + 14, metrics.end());
  // Totals run over every audit check of each run, not just the 14 kept for the chart, so the bars
  // need not add up to them.
  long long total_a = 0, total_b = 0;
  for (const auto& k : audit_a.order) total_a += count_in(audit_a, k);
  for (const auto& k : audit_b.order) total_b += count_in(audit_b, k);
  json checks = json::array();
  for (const std::string& key : union_keys(tech_a, tech_b)) {
    checks.push_back({{"label", label_in(key, tech_a, tech_b)},
                      {"before", status_in(tech_a, key)},
                      {"after", status_in(tech_b, key)}});
  }
  // Counts the checks that went from fail or warn to pass, across both lists. One that was unknown
  // or info before does not count, even if it passes now.
  long long fixed = 0;
  for (const auto& [ca, cb] : {std::pair{&tech_a, &tech_b}, std::pair{&audit_a, &audit_b}}) {
    for (const std::string& key : union_keys(*ca, *cb)) {
      const std::string before = status_in(*ca, key);
      if (status_in(*cb, key) == "pass" && (before == "fail" || before == "warn")) ++fixed;
    }
  }
  // The later run decides; the earlier one fills in only when that is empty.
  std::string domain = text_of(member(b, "domain"));
  if (domain.empty()) domain = text_of(member(a, "domain"));
  return {{"domain", domain},
          {"pages", whole(member(b, "total_pages"))},
          {"date", text_of(member(b, "crawled_at"))},
          {"date_before", run_date(a)},
          {"date_after", run_date(b)},
          {"metrics", metrics},
          {"checks", checks},
          {"problems_before", total_a},
          {"problems_after", total_b},
          {"checks_fixed", fixed}};
}

// Renders a payload shaped like the result of _hygiene_payload. The chart and the checklist are
// each left out when their list is empty.
std::string render_hygiene(const json& data, std::string_view lang) {
  const json& branding = member(data, "branding");
  const std::string accent = accent_of(data);
  const std::string domain = text_of(member(data, "domain"));
  layout::Document doc = _make_doc(tr("Hygiène technique", lang) + " — " + domain,
                                   company_of(branding), data, branding, lang);
  Story story = _title_block(
      tr("Rapport d'hygiène technique", lang),
      tr("État initial", lang) + " (" + text_of(member(data, "date_before")) + ") → " +
          tr("état actuel", lang) + " (" + text_of(member(data, "date_after")) + ") · " + domain,
      accent);
  const long long before = whole(member(data, "problems_before"));
  const long long after = whole(member(data, "problems_after"));
  // A net figure: new problems offset solved ones, and a rise in the total shows as 0 instead of a
  // negative number.
  const long long fixed = std::max(0LL, before - after);
  const long long reduction =
      before > 0 ? std::llround(std::nearbyint(static_cast<double>(fixed) / before * 100)) : 0;
  story.push_back(kpi_row(
      {{std::to_string(before) + " → " + std::to_string(after), "Problèmes (avant → après)", INK},
       {std::to_string(fixed), "Problèmes corrigés", GOOD},
       {std::to_string(reduction) + "%", "Réduction", GOOD},
       {std::to_string(whole(member(data, "checks_fixed"))), "Contrôles passés au vert", ACCENT}},
      {24, 26, 14}, lang));
  const json& metrics = list_of(data, "metrics");
  if (!metrics.empty()) {
    story.push_back(_section("Évolution des problèmes (avant → après)", accent, lang));
    story.push_back(BarsCompare(metrics, lang));
  }
  const json& checks = list_of(data, "checks");
  if (!checks.empty()) {
    story.push_back(_section("Check-list technique", accent, lang));
    std::vector<std::vector<std::string>> rows;
    // Turns a status into a coloured bullet with its translated name; both status columns use it.
    auto cell = [&](const json& status) {
      const StatusLook look = hygiene_status(text_of(status));
      return font("● " + _e(tr(look.name, lang)), look.color);
    };
    for (const json& c : checks) {
      rows.push_back({bold(_e(tr(text_of(member(c, "label")), lang))), cell(member(c, "before")),
                      cell(member(c, "after"))});
    }
    story.push_back(
        report_table({{0}, {34 * MM}, {34 * MM}}, {"CONTRÔLE", "AVANT", "APRÈS"}, rows, lang));
  }
  _append_promo(story, data, accent);
  return doc.build(story);
}

// Runs from key figures to a map, the cluster table and the work lists. Without clusters it stops
// early with a short message, but still adds the promo block.
std::string render_semantic(const json& data, std::string_view lang) {
  const json& branding = member(data, "branding");
  const std::string accent = accent_of(data);
  const std::string domain = text_of(member(data, "domain"));
  const json& cocoons = member(data, "cocoons");
  const json& metrics = member(cocoons, "metrics");
  const json& clusters = list_of(cocoons, "clusters");
  layout::Document doc = _make_doc(tr("Cartographie sémantique", lang) + " — " + domain,
                                   company_of(branding), data, branding, lang);
  std::string engine = text_of(member(cocoons, "engine"));
  if (engine.empty()) engine = "tfidf";
  Story story = _title_block(tr("Rapport sémantique — cartographie des cocons", lang),
                             domain + " · " + tr("moteur", lang) + " " + engine + " · " +
                                 std::to_string(whole(member(cocoons, "analyzed"))) + " " +
                                 tr("pages analysées", lang),
                             accent);
  // Average cohesion is weighted by cluster size, so small clusters cannot dominate: 10 pages at
  // 0.5 and 30 at 0.7 give 26 / 40, shown as 65%.
  double weighted = 0, sizes = 0;
  for (const json& c : clusters) {
    const double size = static_cast<double>(whole(member(c, "size")));
    // A cluster without a numeric cohesion counts as 0 yet still adds its size, which lowers the
    // average.
    weighted += (member(c, "cohesion").is_number() ? c["cohesion"].get<double>() : 0) * size;
    sizes += size;
  }
  const long long cohesion = sizes > 0 ? percent(weighted / sizes) : 0;
  story.push_back(
      kpi_row({{std::to_string(whole(member(metrics, "clusters"))), "Cocons", BLUE},
               {std::to_string(whole(member(metrics, "clustered_pages"))), "Pages regroupées", INK},
               {std::to_string(cohesion) + "%", "Cohésion moyenne", GOOD},
               {std::to_string(whole(member(metrics, "orphans"))), "Orphelines", BAD}},
              {20, 22, 12}, lang));
  if (clusters.empty()) {
    story.push_back(layout::para(_e(tr("Aucun cocon détecté (contenu insuffisant).", lang)),
                                 _style(10, 14, MUTED)));
    _append_promo(story, data, accent);
    return doc.build(story);
  }
  const json& graph = member(cocoons, "graph");
  // The link map needs graph nodes; without them a simpler map is drawn from the clusters alone.
  if (!list_of(graph, "nodes").empty()) {
    story.push_back(_section("Cartographie du maillage interne", accent, lang));
    story.push_back(ToileMap(graph, clusters, lang));
    story.push_back(note(_e(
        tr("Chaque point = une page · couleur = cocon thématique · taille = autorité interne "
           "(PageRank) · cerclé de blanc = page pilière · liens = maillage éditorial (menu/footer "
           "exclus).",
           lang))));
  } else {
    story.push_back(_section("Carte des cocons sémantiques", accent, lang));
    story.push_back(CocoonMap(clusters));
  }
  story.push_back(_section("Cocons détectés", accent, lang));
  std::vector<std::vector<std::string>> rows;
  // Only the first 14 clusters are listed, in their stored order.
  for (std::size_t i = 0; i < clusters.size() && i < 14; ++i) {
    const json& c = clusters[i];
    std::string themes;
    const json& theme = member(c, "theme");
    // The array test is part of the loop condition, so a theme of another type yields no words and
    // the fallback below applies.
    for (std::size_t k = 0; theme.is_array() && k < theme.size() && k < 3; ++k) {
      if (k) themes += " · ";
      themes += text_of(theme[k]);
    }
    if (themes.empty()) themes = "cocon";
    const std::string hub = text_of(member(c, "hub"));
    rows.push_back({dot(palette_at(static_cast<long long>(i)), 12), _e(themes),
                    std::to_string(whole(member(c, "size"))),
                    std::to_string(percent(
                        member(c, "cohesion").is_number() ? c["cohesion"].get<double>() : 0)) +
                        "%",
                    _a(hub, _url_disp(hub, 44))});
  }
  TableLook centred;
  // Centres the cells vertically, so the colour dot lines up with a theme that wraps.
  centred.valign = layout::VAlign::Middle;
  story.push_back(
      report_table({{8 * MM}, {0}, {14 * MM, Align::Right}, {18 * MM, Align::Right}, {64 * MM}},
                   {"", "COCON (THÈME)", "PAGES", "COHÉSION", "PILIER"}, rows, lang, centred));
  append_work_lists(story, cocoons, accent, lang);
  _append_promo(story, data, accent);
  return doc.build(story);
}

// Loads the stored runs, shapes them into report data, adds branding and promo, then renders and
// writes the file. Any kind other than hygiene is handled as the semantic report.
std::filesystem::path _build_special_report(const std::string& kind, const json& payload,
                                            std::string_view lang) {
  const std::string project = text_of(member(payload, "project"));
  auto meta_of = [&](const char* key) {
    const std::string id = text_of(member(payload, key));
    // An absent run identifier gives an empty object without touching storage, so the report is
    // built from empty values.
    return id.empty() ? json::object() : storage::load_meta(project, id);
  };
  json data;
  if (kind == "hygiene") {
    data = _hygiene_payload(meta_of("before"), meta_of("after"));
  } else {
    // The field after takes precedence over run when both are given.
    std::string run = text_of(member(payload, "after"));
    if (run.empty()) run = text_of(member(payload, "run"));
    const json meta = run.empty() ? json::object() : storage::load_meta(project, run);
    json cocoons = member(meta, "cocoons");
    // Clusters saved with the run are used as they are. The analysis is repeated from the run's
    // database only when none are stored and the database exists.
    if (list_of(cocoons, "clusters").empty() && !run.empty()) {
      const auto path = storage::run_path(project, run);
      if (std::filesystem::exists(path)) {
        // The path is captured by value, so the callable does not depend on this block's local
        // variable.
        cocoons = semantic::analyze([path] { return storage::stream_database(path); });
      }
    }
    std::string domain = text_of(member(meta, "domain"));
    std::string date = text_of(member(meta, "crawled_at"));
    if (date.empty()) date = text_of(member(meta, "run_id"));
    // The project name stands in for a missing domain.
    data = {{"domain", domain.empty() ? project : domain},
            {"cocoons", cocoons},
            {"date", date},
            {"pages", whole(member(meta, "total_pages"))}};
  }
  const json branding = member(payload, "branding");
  data["branding"] = branding;
  // With hide_ads set, data gets no promo entry at all. Otherwise only the four listed keys are
  // copied, so other fields of the payload's promo do not reach the report.
  if (!truthy_flag(member(branding, "hide_ads"))) {
    const json& promo = member(payload, "promo");
    json p = json::object();
    for (const char* key : {"title", "body", "cta", "url"}) {
      if (promo.is_object() && promo.contains(key)) p[key] = promo[key];
    }
    data["promo"] = p;
  }
  // Covers the hygiene branch, which has no fallback of its own. It must come before the folder
  // and file name, as both use the domain.
  if (text_of(member(data, "domain")).empty()) data["domain"] = project;
  const std::string domain = text_of(data["domain"]);
  const std::filesystem::path folder = dashboard::report_folder(
      member(payload, "dest"), !domain.empty() ? domain : (!project.empty() ? project : "site"));
  const std::filesystem::path target =
      folder / dashboard::report_file_name(
                   kind == "hygiene" ? "hygiene-avant-apres" : "cartographie-semantique",
                   member(branding, "company"), data["domain"], std::chrono::system_clock::now());
  // The report is rendered in full before the write begins, so an exception while rendering leaves
  // an existing target as it was.
  support::write_file_atomic(
      target, kind == "hygiene" ? render_hygiene(data, lang) : render_semantic(data, lang));
  return target;
}

}  // namespace vellumkit::report
