// Report inputs for the tests: a realistic audit record (shaped like the
// synthesis the dashboard sends, with the fields it adds) and hostile texts.
#pragma once

#include <string>

#include "vellumkit/support/json.h"

namespace vktest {

using vellumkit::json;

// A page title that tries to break the markup and the link targets.
inline std::string hostile_text() {
  // The opening literal is 40 characters long and leaves its link tag open. Each pass of the loop
  // adds 10 more: an unclosed italic tag, an entity that is already escaped, and both kinds of
  // quote. A renderer that escapes too little breaks on the tags, and one that unescapes twice
  // changes the entity.
  std::string s = "<b>Titre</b> & \"guillemets\" <a href=\"x\">";
  while (s.size() < 2000) s += "<i>&amp;\"'";
  // Pins the length at exactly 2000 whatever the literals are. With the present ones, 40 + 196 ×
  // 10 = 2000, so nothing is cut; a changed literal could overshoot and would be trimmed here. The
  // text is plain ASCII, so a cut cannot split a multi-byte character.
  return s.substr(0, 2000);
}

// Only the "problemPages" list grows with the argument; the totals, such as 100 pages and 4
// errors, are constants and do not follow it. Callers may change or add members of the returned
// value, since each call builds a new one.
inline json audit_input(int problem_pages = 40) {
  // Made an array explicitly so that a count of zero or less still gives an empty list; a default
  // json value would stay null when the loop does not run.
  json problems = json::array();
  for (int i = 0; i < problem_pages; ++i) {
    // Even indexes answer 200 and odd ones 404, so page-0 is a live page with problems and page-1
    // a dead one. Both carry the same two issues, one high and one medium.
    problems.push_back({{"url", "https://exemple.fr/page-" + std::to_string(i)},
                        {"status", i % 2 ? 404 : 200},
                        {"issues", json::array({{{"sev", "high"}, {"label", "Title manquant"}},
                                                {{"sev", "med"}, {"label", "H1 manquant"}}})}});
  }
  // Lists are wrapped in json::array because nlohmann reads a braced list of pairs that start with
  // a string as an object. Some entries are uneven on purpose of coverage: one check has a status
  // other than pass or warn, and the second broken link has a null status and no "disp" or "from".
  // The three broken links agree with the summary, 2 internal + 1 external = 3. Tests search for
  // these labels and counts, so changing one here changes what they must expect.
  return {
      {"domain", "exemple.fr"},
      {"date", "2026-12-14 10:00 UTC"},
      {"pages", 100},
      {"indexable", 88},
      {"errors", 4},
      {"tech",
       json::array({{{"status", "pass"}, {"label", "HTTPS"}, {"detail", "Certificat valide"}},
                    {{"status", "warn"}, {"label", "robots.txt"}, {"detail", "Pas de sitemap"}},
                    {{"status", "bizarre"}, {"label", "HSTS"}, {"detail", "?"}}})},
      {"plan", json::array({{{"label", "Title manquant"},
                             {"sev", "high"},
                             {"n", 12},
                             {"desc", "Ajouter un title unique."}},
                            {{"label", "Meta viewport manquant"},
                             {"sev", "med"},
                             {"n", 92},
                             {"desc", "Réglage global."}}})},
      {"issues", json::array({{{"sev", "high"},
                               {"label", "Title manquant"},
                               {"n", 12},
                               {"desc", "Pages sans balise title."}},
                              {{"sev", "med"},
                               {"label", "Meta viewport manquant"},
                               {"n", 92},
                               {"desc", "Balise viewport absente."}},
                              {{"sev", "low"},
                               {"label", "H1 manquant"},
                               {"n", 5},
                               {"desc", "Pas de titre principal."}}})},
      {"problemPages", problems},
      {"examples", json::array({{{"label", "Liens internes cassés"},
                                 {"sev", "high"},
                                 {"items", json::array({{{"page", "/contact"},
                                                         {"page_url", "https://exemple.fr/contact"},
                                                         {"link", "https://exemple.fr/vieux"},
                                                         {"detail", "/vieux"},
                                                         {"code", 404}}})}}})},
      {"maillage",
       {{"clusters", 3},
        {"clustered", 60},
        {"unclustered", 9},
        {"orphans", 7},
        {"missing_total", 14},
        {"homogeneous", true},
        {"cocoons",
         json::array(
             {{{"theme", "vélo · route"}, {"size", 20}, {"hub", "https://exemple.fr/velo"}}})}}},
      {"resources",
       {{"total", 500},
        {"broken", 3},
        {"ressource_broken", 1},
        {"externe_broken", 1},
        {"heavy", 0},
        {"badlinks", 2},
        {"summary",
         {{"broken", 3},
          {"internal", 2},
          {"external", 1},
          {"resource", 0},
          {"pages_internal", 4},
          {"pages_total", 5}}},
        {"broken_list", json::array({{{"type", "interne"},
                                      {"url", "https://exemple.fr/vieux"},
                                      {"disp", "/vieux"},
                                      {"status", 404},
                                      {"count", 3},
                                      {"from", "https://exemple.fr/contact"},
                                      {"from_disp", "/contact"},
                                      {"pages", 3}},
                                     {{"type", "externe"},
                                      {"url", "https://ailleurs.fr/x"},
                                      {"status", nullptr},
                                      {"count", 1},
                                      {"via", "sitemap"}},
                                     {{"type", "interne"},
                                      {"url", "https://exemple.fr/panne"},
                                      {"status", 503},
                                      {"count", 1}}})}}},
      {"topPages", json::array({{{"url", "https://exemple.fr/"}, {"pr", 100}, {"inlinks", 99}}})},
      {"promo",
       {{"title", "Passez à la vitesse supérieure"},
        {"body", "Offre du moment."},
        {"url", "https://exemple.com/offre"}}},
  };
}

}  // namespace vktest
