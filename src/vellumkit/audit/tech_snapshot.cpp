/*
 * Turns crawled pages and the stored site facts into a list of technical checks for display, each
 * with a key, label, status and detail. Pages are fed one at a time into SnapshotCounts, which
 * keeps running totals and the paths seen rather than the pages. Once the walk is over, its
 * snapshot method adds the slash conflicts and hands the totals to the free function that writes
 * the rows. Both tech_snapshot overloads share this path and differ in where the pages come from.
 */
#include "vellumkit/audit/tech_snapshot.h"

#include <cstdint>
#include <string>
#include <vector>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/page_walk.h"
#include "vellumkit/support/string_pool.h"
#include "vellumkit/support/url.h"

namespace vellumkit::audit {

namespace {

using crawler::field_list;
using crawler::field_text;

// One row of the result; the status is "pass", "warn", "fail", "info" or "unknown".
json check(const char* key, const char* label, const char* status, std::string detail) {
  return {{"key", key}, {"label", label}, {"status", status}, {"detail", std::move(detail)}};
}

// What the snapshot reads of a stored page.
constexpr std::string_view kSnapshotFields[] = {
    "url", "final_url", "status", "content_type_html", "insecure_resources", "json_ld"};

// A page without a readable status is not served, and neither is a 2xx response that is not HTML.
bool served(const json& page) {
  const auto status = crawler::field_status(page);
  return crawler::field_bool(page, "content_type_html") && status && *status >= 200 &&
         *status <= 299;
}

// Paths served both with and without a trailing "/". One entry per served
// page: each path is kept once, back to back, with a byte of the forms seen.
class SlashConflicts {
 public:
  // Only the path is compared, not the host. "/a/" and "/a" both reduce to "/a" and make one
  // conflict, however often each is seen.
  void add(const std::string& url) {
    const auto parts = support::split_url(url);
    // The site root is left out, as it has no separate form without the slash.
    if (!parts || parts->path.empty() || parts->path == "/") return;
    std::string_view base = parts->path;
    // The form has to be noted before the slashes are stripped.
    const bool slash = base.back() == '/';
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const auto [n, added] = bases_.insert(base);
    // A new path gets its byte at once: forms_ must stay as long as the pool, because the pool's
    // index n is used for both.
    if (added) forms_.push_back(0);
    forms_[n] |= slash ? 1 : 2;
  }
  std::int64_t count() const {
    std::int64_t n = 0;
    // 3 means both bits are set; repeats of one form leave the byte at 1 or 2.
    for (const std::uint8_t forms : forms_) n += forms == 3;
    return n;
  }

 private:
  support::StringPool bases_;
  std::vector<std::uint8_t> forms_;  // per base: 1 with "/", 2 without
};

// slash_conflicts stays 0 while pages are added and is filled in when the snapshot is taken.
struct PageCounts {
  std::int64_t served = 0, http = 0, mixed = 0, jsonld = 0, slash_conflicts = 0;
};

// Share in whole percent, halves to the even neighbour, computed exactly.
std::int64_t percent(std::int64_t part, std::int64_t whole) {
  // Integer arithmetic avoids floating-point error at the halves. 1 of 8 is 12.5 and gives 12, 3
  // of 8 is 37.5 and gives 38, 2 of 3 gives 67. The whole must not be 0.
  const std::int64_t q = part * 100 / whole;
  const std::int64_t twice_rest = 2 * (part * 100 % whole);
  if (twice_rest > whole || (twice_rest == whole && q % 2 == 1)) return q + 1;
  return q;
}

// A missing or non-text fact reads as "", which callers treat like an unknown one.
std::string text_of(const json& tech, const char* key) {
  const auto it = tech.find(key);
  return it != tech.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing file is "info" rather than a warning. The unknown detail tells two cases apart: no
// site facts at all, or facts without a usable answer for this file.
json file_check(const char* key, const char* label, const json& tech, const char* field,
                const char* absent_text) {
  const std::string value = text_of(tech, field);
  if (value == "present") return check(key, label, "pass", "Présent");
  if (value == "absent") return check(key, label, "info", absent_text);
  return check(key, label, "unknown",
               tech.empty() ? "Non vérifié" : "Non vérifié (accès au fichier impossible)");
}

// Adds exactly two rows in every case, so the list keeps its length when robots.txt could not be
// read.
void robots_checks(const json& tech, json& out) {
  const std::string robots = text_of(tech, "robots_txt");
  if (robots == "present") {
    const auto count = tech.value("robots_disallow_count", json(0));
    out.push_back(
        check("robots", "robots.txt", "pass",
              "Présent (" + (count.is_number() ? count.dump() : "0") + " règles Disallow)"));
    // A value that is not a boolean counts as no directive.
    const json directive = tech.value("robots_sitemap_directive", json(false));
    const bool has = directive.is_boolean() && directive.get<bool>();
    out.push_back(check("robots_sitemap", "Sitemap déclaré dans robots.txt", has ? "pass" : "warn",
                        has ? "Directive Sitemap présente" : "Aucune directive Sitemap"));
    return;
  }
  if (robots == "absent") {
    out.push_back(check("robots", "robots.txt", "warn", "Absent (404)"));
  } else {
    out.push_back(check("robots", "robots.txt", "unknown", "Non vérifié (accès bloqué ?)"));
  }
  out.push_back(
      check("robots_sitemap", "Sitemap déclaré dans robots.txt", "unknown", "robots.txt non lu"));
}

json ai_bots_check(const json& tech) {
  if (tech.empty()) return check("ai_bots", "Bots IA", "unknown", "Non vérifié");
  std::string blocked;
  const auto list = tech.find("ai_blocked");
  if (list != tech.end() && list->is_array()) {
    for (const json& bot : *list) {
      // Entries that are not text are passed over, and the separator is added only once a name is
      // present.
      if (!bot.is_string()) continue;
      if (!blocked.empty()) blocked += ", ";
      blocked += bot.get<std::string>();
    }
  }
  if (!blocked.empty()) return check("ai_bots", "Bots IA", "warn", "Bloqués : " + blocked);
  return check("ai_bots", "Bots IA", "pass", "Non bloqués (crawl IA autorisé)");
}

// Produces twelve rows in a fixed order whatever the input; each branch adds the row its check
// owes.
json snapshot(const PageCounts& c, const json& tech_in, std::int64_t sitemap_count) {
  // Anything but an object becomes an empty one, since the key lookups below need an object and an
  // empty one marks the facts as not gathered.
  const json tech = tech_in.is_object() ? tech_in : json::object();
  const std::string none_served = "Aucune page 2xx à vérifier";
  json out = json::array();

  // With no page to judge the check is "unknown", because zero http pages would otherwise read as
  // a pass.
  if (c.served == 0) {
    out.push_back(check("https", "HTTPS", "unknown", none_served));
  } else if (c.http > 0) {
    out.push_back(check("https", "HTTPS", "fail", std::to_string(c.http) + " page(s) en http"));
  } else {
    out.push_back(check("https", "HTTPS", "pass", "Toutes les pages servies en https"));
  }

  const std::string redirect = text_of(tech, "http_to_https");
  const char* redirect_label = "Redirection HTTP → HTTPS";
  if (redirect == "yes") {
    out.push_back(check("http_redirect", redirect_label, "pass", "Le http redirige vers https"));
  } else if (redirect == "no") {
    out.push_back(
        check("http_redirect", redirect_label, "warn", "Le http ne redirige pas vers https"));
  } else {
    out.push_back(check("http_redirect", redirect_label, "unknown", "Non vérifié"));
  }

  // This has no unknown case: mixed content is counted on pages outside the served total too.
  out.push_back(c.mixed > 0
                    ? check("mixed", "Contenu mixte", "fail",
                            std::to_string(c.mixed) + " page(s) avec ressources http")
                    : check("mixed", "Contenu mixte", "pass", "Aucune ressource non sécurisée"));
  robots_checks(tech, out);
  out.push_back(sitemap_count > 0
                    ? check("sitemap", "sitemap.xml", "pass",
                            std::to_string(sitemap_count) + " URL(s) dans le sitemap")
                    : check("sitemap", "sitemap.xml", "warn", "Aucun sitemap trouvé"));
  out.push_back(
      c.slash_conflicts > 0
          ? check("trailing_slash", "Cohérence trailing slash", "warn",
                  std::to_string(c.slash_conflicts) + " page(s) joignables avec ET sans /")
          : check("trailing_slash", "Cohérence trailing slash", "pass", "Cohérent"));

  const char* jsonld_label = "Données structurées (JSON-LD)";
  if (c.served == 0) {
    out.push_back(check("jsonld", jsonld_label, "unknown", none_served));
  } else {
    // The branch above keeps the divisor from being 0. The status follows the rounded share: 50 or
    // more passes, 1 to 49 warns, and 1 page of 300 rounds to 0 and fails.
    const std::int64_t p = percent(c.jsonld, c.served);
    out.push_back(check("jsonld", jsonld_label,
                        p >= 50 ? "pass"
                        : p > 0 ? "warn"
                                : "fail",
                        std::to_string(p) + "% des pages (" + std::to_string(c.jsonld) + "/" +
                            std::to_string(c.served) + ")"));
  }

  out.push_back(ai_bots_check(tech));
  out.push_back(
      file_check("llms", "llms.txt", tech, "llms_txt", "Absent (recommandé pour les LLM)"));
  out.push_back(
      file_check("agents", "agents.md", tech, "agents_md", "Absent (convention émergente)"));
  out.push_back(file_check("security", "security.txt", tech, "security_txt",
                           "Absent (/.well-known/security.txt)"));
  return out;
}

}  // namespace

struct SnapshotCounts::State {
  PageCounts counts;
  SlashConflicts slashes;
};

SnapshotCounts::SnapshotCounts() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is a complete type, as deleting it requires.
SnapshotCounts::~SnapshotCounts() = default;

void SnapshotCounts::add(const json& page) {
  PageCounts& c = state_->counts;
  // Tested before the served check, so an https page with insecure resources counts whatever its
  // status.
  if (field_text(page, "final_url").starts_with("https://") &&
      !field_list(page, "insecure_resources").empty()) {
    ++c.mixed;
  }
  // Everything below counts served pages only, which keeps the JSON-LD count from exceeding its
  // divisor.
  if (!served(page)) return;
  ++c.served;
  const std::string& url = crawler::field_final_url(page);
  if (url.starts_with("http://")) ++c.http;
  if (!field_list(page, "json_ld").empty()) ++c.jsonld;
  state_->slashes.add(url);
}

json SnapshotCounts::snapshot(const json& tech, std::int64_t sitemap_count) const {
  // Works on a copy, so the totals stay untouched and pages can still be added before another
  // snapshot.
  PageCounts c = state_->counts;
  c.slash_conflicts = state_->slashes.count();
  // The qualifier is needed: inside the class, a plain "snapshot" would find this method instead
  // of the free function.
  return audit::snapshot(c, tech, sitemap_count);
}

// A field that add() starts to read has to join this list too, since tech_snapshot narrows its
// source to these names. The span points to a static table and does not expire.
std::span<const std::string_view> SnapshotCounts::fields() {
  return kSnapshotFields;
}

namespace {

// The counts live for one walk, so separate calls share nothing.
json snapshot_of(const seo::PageWalk& pages, const json& tech, std::int64_t sitemap_count) {
  SnapshotCounts counts;
  seo::for_each_page(pages, [&](const json& page) { counts.add(page); });
  return counts.snapshot(tech, sitemap_count);
}

}  // namespace

json tech_snapshot(storage::PageSource& pages, const json& tech, std::int64_t sitemap_count) {
  storage::FieldFilter fields;
  fields.only = kSnapshotFields;
  // Narrowing comes before the walk, so that it applies to the pages read, and it is set on the
  // caller's own source.
  pages.narrow(fields);
  return snapshot_of(seo::walk(pages), tech, sitemap_count);
}

// The pages are already in memory here, so no fields are narrowed.
json tech_snapshot(const json& pages, const json& tech, std::int64_t sitemap_count) {
  return snapshot_of(seo::walk(pages), tech, sitemap_count);
}

}  // namespace vellumkit::audit
