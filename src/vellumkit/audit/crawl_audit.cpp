/*
 * Turns the facts gathered over a run into the list of audit checks, each with a status, a French
 * detail text, a count and a sample. Both crawl_audit overloads fill one AuditFacts in two passes,
 * records first and links second, because a link can only be judged once the state of its target
 * is known. The checks function then reads those facts without changing them and fixes the order
 * of the output. Small builders shape the entries: plain ones go through counted or sampled, while
 * those with several outcomes word themselves and call check.
 */
#include "vellumkit/audit/crawl_audit.h"

#include <string>

#include "vellumkit/audit/crawl_audit_facts.h"
#include "vellumkit/seo/page_walk.h"

namespace vellumkit::audit {

namespace {

using detail::AuditFacts;
using detail::Sampled;

// A stored run is read in two reduced passes: the records without their texts
// and link lists, then the internal links alone.
constexpr std::string_view kRecordSkip[] = {"text", "content_text", "external_links",
                                            "internal_links"};
// These are the members that add_links reads. A further field used there must be added here too,
// or it will be absent from the second pass of a stored run.
constexpr std::string_view kLinkFields[] = {"url", "content_type_html", "internal_links"};

std::string num(std::int64_t n) {
  return std::to_string(n);
}

// The count and the sample are independent: the count covers everything found, while the sample
// may be cut short or left empty for checks that only give a number.
json check(const char* key, const char* label, const char* status, std::string detail,
           std::int64_t count = 0, json sample = json::array()) {
  return {{"key", key},       {"label", label}, {"status", status},
          {"detail", detail}, {"count", count}, {"sample", std::move(sample)}};
}

// A check whose status and detail depend only on whether the count is above 0.
json counted(const char* key, const char* label, const char* bad, std::string bad_detail,
             std::string good_detail, std::int64_t n, json sample = json::array()) {
  // Both texts are already built by the caller, so the failing one is composed even when n is 0
  // and then dropped.
  return n > 0 ? check(key, label, bad, std::move(bad_detail), n, std::move(sample))
               : check(key, label, "pass", std::move(good_detail), n, std::move(sample));
}

json sampled(const char* key, const char* label, const char* bad, std::string bad_detail,
             std::string good_detail, const Sampled& s) {
  // The facts are const here, so the sample is copied and they stay intact.
  return counted(key, label, bad, std::move(bad_detail), std::move(good_detail), s.count, s.sample);
}

// One chain of several hops is enough for "warn", while single hops alone give "info". With 5
// redirects, 2 of them chained, the status is "warn" and the count is 5. Slash normalisations are
// only mentioned in the detail: 3 of them and nothing else still give "pass" with a count of 0.
json redirects_check(const AuditFacts& f) {
  std::string detail = f.redirects > 0 ? num(f.redirects) + " page(s) redirigée(s), dont " +
                                             num(f.long_chains) + " en chaîne (>1 saut)"
                                       : "Aucune redirection interne";
  if (f.slash_norms > 0) {
    detail += " · " + num(f.slash_norms) + " normalisation(s) de slash (bénin, ignoré)";
  }
  const char* status = f.long_chains > 0 ? "warn" : f.redirects > 0 ? "info" : "pass";
  return check("redirects", "Redirections internes", status, detail, f.redirects);
}

// Only pages without an H1 set the status and the count. Pages with several H1s just lengthen the
// detail, so 0 missing and 3 multiple stays a "pass" whose text reports the 3.
json missing_h1_check(const AuditFacts& f) {
  std::string detail = "Toutes les pages ont un H1 unique";
  if (f.missing_h1 > 0 || f.multi_h1 > 0) {
    detail = num(f.missing_h1) + " page(s) sans H1";
    if (f.multi_h1 > 0) detail += ", " + num(f.multi_h1) + " avec plusieurs H1";
  }
  return check("missing_h1", "H1 manquant", f.missing_h1 > 0 ? "warn" : "pass", detail,
               f.missing_h1);
}

// A title cannot be both too long and too short, so the sum counts each page once. With 2 long and
// 3 short titles the two parts are joined by " · " and the count is 5; with neither, the detail
// stays empty and counted shows the good text instead.
json title_length_check(const AuditFacts& f) {
  std::string detail;
  if (f.long_title > 0) detail = num(f.long_title) + " > 60 car. (troncature)";
  if (f.short_title > 0) {
    if (!detail.empty()) detail += " · ";
    detail += num(f.short_title) + " < 30 car. (peu descriptif)";
  }
  const std::int64_t n = f.long_title + f.short_title;
  return counted("title_length", "Longueur des titles", "warn", detail, "Longueurs correctes", n);
}

// Counts images, not pages. A run without images passes too, but with its own text, so that it
// does not claim that every image has an alt.
json images_alt_check(const AuditFacts& f) {
  const char* label = "Images sans attribut alt";
  if (f.images_noalt > 0) {
    return check("images_alt", label, "warn",
                 num(f.images_noalt) + "/" + num(f.images) + " image(s) sans alt", f.images_noalt);
  }
  return check(
      "images_alt", label, "pass",
      f.images > 0 ? "Toutes les images (" + num(f.images) + ") ont un alt" : "Aucune image");
}

// The orphan list comes back whole and sorted, so the sample is its first ten entries in
// alphabetical order while the count covers them all. The other two checks use samples gathered
// during the first pass, in crawl order.
void sitemap_checks(const AuditFacts& f, json& out) {
  const std::vector<std::string> orphans = f.orphans();
  json sample = json::array();
  for (std::size_t i = 0; i < orphans.size() && i < detail::kSampleSize; ++i) {
    sample.push_back(orphans[i]);
  }
  const auto n = static_cast<std::int64_t>(orphans.size());
  out.push_back(counted("orphans", "Pages orphelines (sitemap non atteint)", "warn",
                        num(n) + " URL(s) du sitemap non atteinte(s) par les liens internes",
                        "Aucune orpheline", n, std::move(sample)));
  out.push_back(sampled("not_in_sitemap", "Pages indexables hors sitemap", "info",
                        num(f.not_in_sitemap.count) + " page(s) indexable(s) absente(s) du sitemap",
                        "Sitemap complet", f.not_in_sitemap));
  out.push_back(sampled("noindex_in_sitemap", "Pages noindex dans le sitemap", "warn",
                        num(f.noindex_in_sitemap.count) +
                            " page(s) non-indexable(s) listée(s) dans le sitemap (contradiction)",
                        "Cohérent", f.noindex_in_sitemap));
}

// The caller must have checked that external is an object. A missing or non-numeric "checked" is
// shown as 0, and a "broken" that is absent or not an array counts as no broken link. Going
// through Sampled keeps the full count while capping the sample: 25 broken links give a count of
// 25 and 10 entries.
json external_check(const json& external) {
  const json checked_value = external.value("checked", json(0));
  const std::string checked = checked_value.is_number() ? checked_value.dump() : "0";
  Sampled broken;
  if (const auto it = external.find("broken"); it != external.end() && it->is_array()) {
    for (const json& entry : *it) broken.add(entry);
  }
  return sampled("external_broken", "Liens externes cassés", "fail",
                 num(broken.count) + " lien(s) externe(s) cassé(s) sur " + checked + " vérifié(s)",
                 "Aucun lien externe cassé (" + checked + " vérifié(s))", broken);
}

// The order of the push_back calls is the order of the checks in the result. The facts must be
// complete, with both passes done, since the link checks read counts that only the second pass
// fills.
json checks(const AuditFacts& f, const json& external) {
  json out = json::array();
  out.push_back(sampled("broken_pages", "Pages cassées (4xx/5xx · erreurs)", "fail",
                        num(f.broken_pages.count) + " page(s) en erreur", "Aucune page en erreur",
                        f.broken_pages));
  out.push_back(
      sampled("forbidden_pages", "Pages en accès refusé (401/403)", "info",
              num(f.forbidden_pages.count) +
                  " page(s) — accès restreint (souvent anti-robot), pas un défaut confirmé",
              "Aucune", f.forbidden_pages));
  out.push_back(sampled("links_to_broken", "Liens internes vers des pages cassées", "fail",
                        num(f.links_to_broken.count) + " lien(s) pointant vers une page cassée",
                        "Aucun lien interne cassé", f.links_to_broken));
  out.push_back(counted("links_to_nonindexable", "Liens internes vers des pages non-indexables",
                        "warn",
                        num(f.links_to_nonindexable) +
                            " lien(s) vers des pages noindex/canonicalisées (jus gaspillé)",
                        "Aucun", f.links_to_nonindexable));
  out.push_back(counted("nofollow_internal", "Liens internes en nofollow", "warn",
                        num(f.nofollow) + "/" + num(f.links) + " liens internes en nofollow",
                        "Aucun", f.nofollow));
  out.push_back(redirects_check(f));
  out.push_back(counted("dup_titles", "Title en doublon", "warn",
                        num(f.titles.count()) + " groupe(s) de pages partageant le même title",
                        "Tous les titles sont uniques", f.titles.count(), f.titles.sample()));
  out.push_back(
      counted("dup_desc", "Meta description en doublon", "warn",
              num(f.descriptions.count()) + " groupe(s) de pages partageant la même description",
              "Descriptions uniques", f.descriptions.count(), f.descriptions.sample()));
  out.push_back(counted("dup_h1", "H1 en doublon", "warn",
                        num(f.h1s.count()) + " groupe(s) de pages partageant le même H1",
                        "H1 uniques", f.h1s.count(), f.h1s.sample()));
  out.push_back(counted("missing_title", "Title manquant", "fail",
                        num(f.missing_title) + " page(s) sans title",
                        "Toutes les pages ont un title", f.missing_title));
  out.push_back(counted("missing_desc", "Meta description manquante", "warn",
                        num(f.missing_desc) + " page(s) sans meta description",
                        "Toutes les pages ont une description", f.missing_desc));
  out.push_back(missing_h1_check(f));
  out.push_back(title_length_check(f));
  out.push_back(counted("desc_length", "Longueur des descriptions", "warn",
                        num(f.long_desc) + " description(s) > 160 caractères",
                        "Longueurs correctes", f.long_desc));
  out.push_back(images_alt_check(f));
  out.push_back(counted("images_dims", "Images sans dimensions (risque CLS)", "info",
                        num(f.images_nodims) + "/" + num(f.images) + " image(s) sans width/height",
                        "Dimensions présentes", f.images_nodims));
  // Without a sitemap list these checks would find nothing and report a complete sitemap that was
  // never given, so they are left out altogether.
  if (!f.sitemap.empty()) sitemap_checks(f, out);
  if (external.is_object()) out.push_back(external_check(external));
  return out;
}

}  // namespace

// The source is opened twice through pages(), each time narrowed to what that pass reads. The
// inner block lets go of the first source before the second is opened.
json crawl_audit(const storage::ReReadableSource& pages, const json& sitemap_urls,
                 const json& external, const std::function<void(const json&)>& each_record) {
  AuditFacts facts(sitemap_urls);
  {
    const storage::PageSourcePtr first = pages();
    first->narrow(storage::FieldFilter(kRecordSkip));
    seo::for_each_page(seo::walk(*first), [&](const json& page) {
      facts.add_record(page);
      // The callback is optional, and runs after the record has been added to the facts.
      if (each_record) each_record(page);
    });
  }
  // This pass can't be merged with the first: a link on the first page may point to a page
  // recorded last, whose broken or non-indexable state is not known until every record has been
  // read.
  const storage::PageSourcePtr second = pages();
  storage::FieldFilter links;
  links.only = kLinkFields;
  second->narrow(links);
  seo::for_each_page(seo::walk(*second), [&](const json& page) { facts.add_links(page); });
  return checks(facts, external);
}

// The records are already in memory, so nothing is narrowed, but the order of the two passes
// matters just as much.
json crawl_audit(const json& pages, const json& sitemap_urls, const json& external) {
  AuditFacts facts(sitemap_urls);
  seo::for_each_page(seo::walk(pages), [&](const json& page) { facts.add_record(page); });
  seo::for_each_page(seo::walk(pages), [&](const json& page) { facts.add_links(page); });
  return checks(facts, external);
}

}  // namespace vellumkit::audit
