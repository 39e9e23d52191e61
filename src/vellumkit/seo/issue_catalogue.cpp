/*
 * Defines a fixed table of page checks, in which an entry joins an id, a French label, a severity
 * and a predicate, together with the lookups and the JSON export that read it. A predicate
 * receives one page view and the context of the run and keeps no state of its own. Checks that
 * look beyond the page, such as broken links, duplicates or sitemap presence, depend on the maps
 * and sets of the context, which must be filled beforehand. Entries are tested independently, so
 * one page can raise several. ISSUE_COUNT must match the number of entries: too many fail to
 * compile, too few leave blank entries without a predicate.
 */
#include "vellumkit/seo/issue_catalogue.h"

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/page_view.h"
#include "vellumkit/shell/i18n.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::seo {

namespace {

using crawler::field_bool;
using crawler::field_list;
using crawler::field_map;
using crawler::field_number;
using crawler::field_text;
using P = const PageView&;
using C = const IssueContext&;

// Both bounds are inclusive and a page without a status gives false. The "4xx" entry relies on
// that: it reads *p.status after this call has succeeded.
bool status_in(P p, int lo, int hi) {
  return p.status && *p.status >= lo && *p.status <= hi;
}
// Used to take 401 and 403 out of "4xx" and give them to "pageforbidden", and to match 429 or 503
// for "throttled". A 429 is left out of "4xx", but a 503 raises both "5xx" and "throttled".
bool status_is(P p, int a, int b) {
  return p.status && (*p.status == a || *p.status == b);
}
// Also keeps "pageforbidden" and "pageantibot" apart: a 401 or 403 recognised here raises the
// second and not the first.
bool antibot(P p) {
  return p.status && statut_antibot(*p.status, p.url);
}
// Counts code points rather than bytes, so that accented letters do not inflate the length. A
// title of 30 to 60 passes both title limits, and a description of 70 to 160 both description
// limits.
std::size_t chars(std::string_view text) {
  return support::code_point_count(text);
}
const std::string& canonical(P p) {
  return field_text(p.page, "canonical");
}
// The status the context knows for a URL, 0 when none.
int known_status(C c, std::string_view url) {
  // The URL is turned into a key first, because the map is searched by key. The 0 for an unknown
  // URL lies below the 400 threshold of the callers, so a target without a known status is not
  // reported as an error.
  const auto it = c.status_map.find(url_key(url));
  return it == c.status_map.end() ? 0 : it->second;
}
// Tests the internal links in turn and stops at the first one that satisfies pred. The two
// predicates passed in receive a finished key and look it up directly in the context.
bool links_to(P p, C c, bool (*pred)(C, const std::string&)) {
  for (const json& link : field_list(p.page, "internal_links")) {
    // A link that is not an object, or has no "url", is passed on as a null value instead of
    // ending the scan.
    const std::string key = url_key_json(link.is_object() ? link.value("url", json()) : json());
    if (pred(c, key)) return true;
  }
  return false;
}
// A target absent from the status map is not called broken; the verdict needs a known status.
bool broken_target(C c, const std::string& key) {
  const auto it = c.status_map.find(key);
  return it != c.status_map.end() && statut_casse(it->second);
}
bool redirect_target(C c, const std::string& key) {
  return c.redirect_urls.contains(key);
}
// None of the members holds a non-empty value.
bool none_of(const json& map, std::initializer_list<const char*> keys) {
  // Null and "" count as absent, while a value of another type, such as a number, counts as
  // present. One present member is enough to clear the page, so an "og" map with just a title does
  // not raise "noog".
  for (const char* k : keys) {
    const auto it = map.find(k);
    if (it == map.end() || it->is_null()) continue;
    if (!it->is_string() || !it->get_ref<const std::string&>().empty()) return false;
  }
  return true;
}
// Compares the netloc parts as whole strings, against the final URL and not the requested one. If
// either URL cannot be split, the page is not reported.
bool canonical_external(P p) {
  const std::string& canon = canonical(p);
  if (canon.empty()) return false;
  const auto a = support::split_url(canon);
  const auto b = support::split_url(p.final_url);
  return a && b && a->netloc != b->netloc;
}
// Compares keys, so spellings that url_key maps to the same key do not count as a different page.
// A missing canonical gives false. "canonicalised" uses this directly, and "notinsitemap" uses it
// to leave such pages out.
bool canonicalised_elsewhere(P p) {
  return !canonical(p).empty() && url_key(canonical(p)) != p.final_key;
}
// One failing target is enough. An empty or unknown target does not count, since known_status
// gives 0 for the unknown.
bool pagination_broken(P p, C c) {
  for (const char* rel : {"rel_next", "rel_prev"}) {
    const std::string& target = field_text(p.page, rel);
    if (!target.empty() && known_status(c, target) >= 400) return true;
  }
  return false;
}
// Only the text is lowered, so the prefix must be passed in lower case. The size test keeps a
// shorter text from being compared.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         support::lower_ascii(text.substr(0, prefix.size())) == prefix;
}
// Guards the three hreflang entries: without it, a page that declares no alternates would be
// examined for reciprocity and x-default.
bool has_hreflang(P p) {
  return !field_list(p.page, "hreflang").empty();
}
// The value goes through the page's dup_key before the lookup, so the sets must hold keys made the
// same way. The title and description entries test for an empty value first, and the H1 entry
// tests has_h1.
bool in_dup(P p, const UrlKeySet& set, std::string_view value) {
  return set.contains(p.dup_key(value));
}

}  // namespace

// clang-format off
const std::array<Issue, ISSUE_COUNT> CATALOGUE = {{
  {"err", "Erreur réseau", Severity::high,
   [](P p, C) { return p.has_error && !p.status; }},
  {"5xx", "Erreur serveur (5xx)", Severity::high,
   [](P p, C) { return status_in(p, 500, 599); }},
  {"4xx", "Erreur client (4xx)", Severity::high,
   [](P p, C) { return status_in(p, 400, 499) && !status_is(p, 401, 403) && *p.status != 429; }},
  {"pageforbidden", "Accès refusé (401/403)", Severity::low,
   [](P p, C) { return status_is(p, 401, 403) && !antibot(p); }},
  {"pageantibot", "Bloqué par le site cible (anti-bot)", Severity::info,
   [](P p, C) { return antibot(p); }},
  {"throttled", "Ralenti par le serveur (429/503)", Severity::info,
   [](P p, C) { return status_is(p, 429, 503); }},
  {"redirchain", "Chaîne de redirections", Severity::med,
   [](P p, C) { return p.chain_hops > 1; }},
  {"redir", "Redirection (3xx)", Severity::info,
   [](P p, C) { return p.chain_hops > 0 && !benign_normalisation(p); }},
  {"redirnorm", "Normalisation d'URL", Severity::info,
   [](P p, C) { return benign_normalisation(p); }},
  {"brokenlinks", "Pages avec liens internes cassés", Severity::high,
   [](P p, C c) { return links_to(p, c, broken_target); }},
  {"rediroutlinks", "Liens vers des redirections", Severity::med,
   [](P p, C c) { return links_to(p, c, redirect_target); }},
  {"notitle", "Title manquant", Severity::high,
   [](P p, C) { return p.html && p.title.empty(); }},
  {"duptitle", "Title dupliqué", Severity::med,
   [](P p, C c) { return p.clean_indexable && !p.title.empty() && in_dup(p, c.dup_title, p.title); }},
  {"titlelong", "Title trop long (>60)", Severity::low,
   [](P p, C) { return p.served && chars(p.title) > 60; }},
  {"titleshort", "Title trop court (<30)", Severity::low,
   [](P p, C) { return p.served && !p.title.empty() && chars(p.title) < 30; }},
  {"titleeqh1", "Title identique au H1", Severity::low,
   [](P p, C) { return !p.title.empty() && !p.first_h1.empty() && fold(p.title) == fold(p.first_h1); }},
  {"nodesc", "Meta description manquante", Severity::med,
   [](P p, C) { return p.html && p.description.empty(); }},
  {"dupdesc", "Description dupliquée", Severity::med,
   [](P p, C c) { return p.clean_indexable && !p.description.empty() && in_dup(p, c.dup_desc, p.description); }},
  {"desclong", "Description trop longue (>160)", Severity::low,
   [](P p, C) { return p.served && chars(p.description) > 160; }},
  {"descshort", "Description trop courte (<70)", Severity::low,
   [](P p, C) { return p.served && !p.description.empty() && chars(p.description) < 70; }},
  {"noh1", "H1 manquant", Severity::med,
   [](P p, C) { return p.html && !p.has_h1; }},
  {"multih1", "H1 multiples", Severity::low,
   [](P p, C) { return p.served && field_list(p.page, "h1").size() > 1; }},
  {"duph1", "H1 dupliqué", Severity::low,
   [](P p, C c) { return p.clean_indexable && p.has_h1 && in_dup(p, c.dup_h1, p.first_h1); }},
  {"thin", "Contenu thin (<200 mots)", Severity::med,
   [](P p, C) { return p.served && crawler::field_int(p.page, "word_count") < 200; }},
  {"noalt", "Images sans alt", Severity::low,
   [](P p, C) {
     // A single image without the flag marks the page; a page without images passes.
     for (const json& img : field_list(p.page, "images")) {
       if (!field_bool(img, "has_alt")) return true;
     }
     return false;
   }},
  {"neardup", "Contenu quasi-dupliqué", Severity::med,
   [](P p, C c) { return p.clean_indexable && c.neardup.contains(p.dup_final_key); }},
  {"hbroken", "Hiérarchie de titres incohérente", Severity::low,
   [](P p, C) { return p.served && heading_hierarchy_broken(p.page); }},
  {"lowtextratio", "Ratio texte/code faible (<10%)", Severity::low,
   [](P p, C) {
     // A ratio of exactly 0 is not reported. 0.08 raises the issue, 0.1 does not.
     const double r = field_number(p.page, "main_text_ratio");
     return p.served && r > 0 && r < 0.1;
   }},
  {"noog", "Open Graph manquant", Severity::low,
   [](P p, C) { return p.html && none_of(field_map(p.page, "og"), {"title", "description", "image"}); }},
  {"notwitter", "Twitter Card manquante", Severity::info,
   [](P p, C) { return p.html && none_of(field_map(p.page, "twitter"), {"card", "title", "image"}); }},
  {"noviewport", "Meta viewport manquant", Severity::med,
   [](P p, C) { return p.html && field_text(p.page, "viewport").empty(); }},
  {"mixed", "Contenu mixte (http sur https)", Severity::med,
   [](P p, C) {
     // Tests the scheme of the final URL, so a page that was requested over http and ended on
     // https is examined too.
     return p.final_url.starts_with("https://") && !field_list(p.page, "insecure_resources").empty();
   }},
  {"nohttps", "Page non sécurisée (HTTP)", Severity::med,
   [](P p, C) { return starts_with_ci(p.final_url, "http://"); }},
  {"urlquality", "URL non optimale", Severity::low,
   [](P p, C) { return url_quality_flaw(p.url); }},
  {"nocanon", "Canonical manquant", Severity::low,
   [](P p, C) { return p.served && canonical(p).empty(); }},
  {"canonicalised", "Page canonicalisée", Severity::info,
   [](P p, C) { return canonicalised_elsewhere(p); }},
  {"canonexternal", "Canonical externe", Severity::med,
   [](P p, C) { return canonical_external(p); }},
  {"noindex", "Noindex", Severity::info,
   [](P p, C) {
     // The space keeps the two values apart: without it, one ending in "no" and one starting with
     // "index" would read as "noindex". Lowering the case lets "NOINDEX" match, and the substring
     // search finds the word among other directives.
     const std::string robots = support::lower_ascii(field_text(p.page, "meta_robots") + " " +
                                                     field_text(p.page, "x_robots_tag"));
     return robots.find("noindex") != std::string::npos;
   }},
  {"xrobots", "X-Robots-Tag (header)", Severity::info,
   [](P p, C) { return !blank(field_text(p.page, "x_robots_tag")); }},
  {"canonbad", "Canonical vers une page en erreur", Severity::med,
   [](P p, C c) { return !canonical(p).empty() && known_status(c, canonical(p)) >= 400; }},
  {"pagbad", "Pagination rel next/prev cassée", Severity::low,
   [](P p, C c) { return pagination_broken(p, c); }},
  {"notinsitemap", "Absente du sitemap", Severity::low,
   [](P p, C c) {
     // An empty sitemap set turns the check off; otherwise a site with no known sitemap would have
     // its indexable pages reported. Pages whose canonical points elsewhere are left out, as the
     // sitemap is not expected to list them.
     return !c.sitemap.empty() && p.html && p.indexable && !canonicalised_elsewhere(p) &&
            !c.sitemap.contains(p.final_key);
   }},
  {"hreflangnorecip", "Hreflang sans réciprocité", Severity::med,
   [](P p, C c) { return has_hreflang(p) && hreflang_check(p, c).no_return; }},
  {"hreflangxdefault", "x-default manquant", Severity::low,
   [](P p, C c) { return has_hreflang(p) && !hreflang_check(p, c).x_default; }},
  {"hreflangbad", "Hreflang vers non-200", Severity::med,
   [](P p, C c) { return has_hreflang(p) && hreflang_check(p, c).non_200; }},
  {"slow", "Page lente (>1,5 s)", Severity::low,
   [](P p, C) { return field_number(p.page, "response_time_ms") > 1500; }},
  {"heavy", "Page HTML lourde (>1,5 Mo)", Severity::low,
   [](P p, C) { return p.html && field_number(p.page, "size_bytes") > 1500000; }},
  {"heavyimg", "Images lourdes (>1 Mo)", Severity::low,
   [](P p, C) { return field_number(p.page, "images_weight") > 1000000; }},
  {"nocache", "Aucune en-tête de cache", Severity::info,
   [](P p, C) {
     // The three signals must all be missing: a cache_control value, an etag or a last_modified
     // flag alone is enough to pass.
     return p.served && field_text(p.page, "cache_control").empty() &&
            !field_bool(p.page, "etag") && !field_bool(p.page, "last_modified");
   }},
  {"deep", "Profondeur excessive (>4 clics)", Severity::low,
   [](P p, C) { return p.html && field_number(p.page, "depth") > 4; }},
  {"manylinks", "Trop de liens internes (>150)", Severity::low,
   [](P p, C) { return field_list(p.page, "internal_links").size() > 150; }},
  {"jslinks", "Liens non explorables (JS)", Severity::low,
   [](P p, C) { return !field_list(p.page, "uncrawlable_links").empty(); }},
  {"badlinks", "Liens malformés (URL invalide)", Severity::low,
   [](P p, C) { return !field_list(p.page, "invalid_links").empty(); }},
  {"nostructured", "Données structurées absentes", Severity::low,
   [](P p, C) {
     // Either source is enough to pass, a JSON-LD block or a detected schema type. Pages that are
     // not indexable are left out.
     return p.served && p.indexable && field_list(p.page, "json_ld").empty() &&
            field_list(p.page, "schema_types").empty();
   }},
  {"structinvalid", "Données structurées incomplètes", Severity::med,
   [](P p, C) { return structured_data_incomplete(p.page); }},
  {"nolang", "Attribut lang manquant", Severity::low,
   [](P p, C) { return p.served && field_text(p.page, "lang").empty(); }},
  {"metakeywords", "Meta keywords obsolète", Severity::info,
   [](P p, C) { return !blank(field_text(p.page, "meta_keywords")); }},
  {"articlenoauthor", "Article sans auteur (E-E-A-T)", Severity::low,
   [](P p, C) { return article_typed(p.page) && blank(field_text(p.page, "author")); }},
  {"articlenodate", "Article sans date", Severity::low,
   [](P p, C) { return article_typed(p.page) && blank(field_text(p.page, "date_published")); }},
}};
// clang-format on

std::string_view severity_name(Severity sev) {
  // There is no default case, so compilers that check enum switches can warn when a severity is
  // added without a name. The return after the switch covers a value outside the enumerators.
  switch (sev) {
    case Severity::high:
      return "high";
    case Severity::med:
      return "med";
    case Severity::low:
      return "low";
    case Severity::info:
      return "info";
  }
  return "info";
}

// Exact, case-sensitive match by linear scan. The pointer refers to an entry of the static table,
// so the caller does not own it, and it is null for an unknown id.
const Issue* issue_by_id(std::string_view id) {
  for (const Issue& issue : CATALOGUE) {
    if (issue.id == id) return &issue;
  }
  return nullptr;
}

// Matches the French label exactly, accents and punctuation included; a translated label finds
// nothing and gives null.
const Issue* issue_by_label(std::string_view label) {
  for (const Issue& issue : CATALOGUE) {
    if (issue.label == label) return &issue;
  }
  return nullptr;
}

// The French label is itself the lookup key of the translation, so rewording one in the table also
// changes the key that the translations must carry.
std::string_view label_en(const Issue& issue) {
  return shell::t(issue.label, "en");
}

// Entries come out in table order, so moving one in CATALOGUE changes the order readers of this
// array see. The predicate is not exported.
json catalogue_json() {
  json out = json::array();
  for (const Issue& issue : CATALOGUE) {
    out.push_back({{"id", issue.id},
                   {"label", issue.label},
                   {"label_en", label_en(issue)},
                   {"sev", severity_name(issue.sev)}});
  }
  return out;
}

}  // namespace vellumkit::seo
