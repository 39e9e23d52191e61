#include "vellumkit/audit/crawl_audit_facts.h"

#include <algorithm>

#include "vellumkit/audit/indexability.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/support/text.h"

namespace vellumkit::audit::detail {

namespace {

using crawler::field_list;
using crawler::field_text;

const json& status_of(const json& page) {
  static const json null_value;
  if (!page.is_object()) return null_value;
  const auto it = page.find("status");
  return it == page.end() ? null_value : *it;
}

bool served_html(const json& page) {
  const auto status = crawler::field_status(page);
  return crawler::field_bool(page, "content_type_html") && status && *status >= 200 &&
         *status <= 299;
}

std::size_t chars(std::string_view text) {
  return support::code_point_count(text);
}

}  // namespace

void DupGroups::add(std::string_view raw) {
  const std::string value = support::lower_unicode(support::trim_space(raw));
  if (value.empty()) return;
  const auto [n, added] = values_.insert(value);
  if (added) pages_.push_back(0);
  ++pages_[n];
}

std::int64_t DupGroups::count() const {
  std::int64_t n = 0;
  for (const std::int64_t pages : pages_) n += pages > 1;
  return n;
}

json DupGroups::sample() const {
  json out = json::array();
  for (std::size_t n = 0; n < pages_.size() && out.size() < kSampleSize; ++n) {
    if (pages_[n] <= 1) continue;
    out.push_back({{"value", std::string(support::prefix_code_points(values_[n], 80))},
                   {"count", pages_[n]}});
  }
  return out;
}

AuditFacts::AuditFacts(const json& sitemap_urls) {
  if (!sitemap_urls.is_array()) return;
  for (const json& u : sitemap_urls) {
    if (u.is_string()) sitemap.insert(crawler::strip_url(u.get_ref<const std::string&>()));
  }
}

void AuditFacts::add_record(const json& page) {
  const std::string& url = field_text(page, "url");
  const std::string final_form = crawler::strip_url(crawler::field_final_url(page));
  const std::string url_form = crawler::strip_url(url);
  const json& status = status_of(page);
  const bool broken = crawler::field_has_error(page) || seo::statut_casse(status);
  const auto indexable = crawler::field_indexable(page);
  const json& chain = field_list(page, "redirect_chain");
  for (const std::string* key : {&final_form, &url_form}) {
    if (key->empty()) continue;
    if (sitemap.contains(*key)) crawled.insert(*key);
    if (broken) {
      broken_keys.insert(*key);
    } else if (indexable == false && chain.empty()) {
      nonindexable_keys.insert(*key);
    }
  }

  if (broken)
    broken_pages.add({{"url", url}, {"status", status}, {"error", page.value("error", json())}});
  const auto code = crawler::field_status(page);
  if (code && (*code == 401 || *code == 403 || *code >= 600)) {
    forbidden_pages.add({{"url", url}, {"status", status}});
  }
  if (!chain.empty()) {
    if (_is_slash_norm(page)) {
      ++slash_norms;
    } else {
      ++redirects;
      if (chain.size() > 1) ++long_chains;
    }
  }
  const bool html = crawler::field_bool(page, "content_type_html");
  if (html) {
    for (const json& img : field_list(page, "images")) {
      ++images;
      if (!crawler::field_bool(img, "has_alt")) ++images_noalt;
      if (!crawler::field_bool(img, "has_dims")) ++images_nodims;
    }
  }
  if (!sitemap.empty() && sitemap.contains(final_form) && indexable == false) {
    noindex_in_sitemap.add(url);
  }
  if (!html || !served_html(page)) return;

  const std::string& title = field_text(page, "title");
  const std::string& desc = field_text(page, "meta_description");
  const json& h1 = field_list(page, "h1");
  missing_title += support::trim_space(title).empty();
  missing_desc += support::trim_space(desc).empty();
  missing_h1 += h1.empty();
  multi_h1 += h1.size() > 1;
  const std::size_t title_len = chars(title);
  long_title += title_len > 60;
  short_title += title_len >= 1 && title_len <= 29;
  long_desc += chars(desc) > 160;

  if (indexable != true) return;
  if (!sitemap.empty() && !sitemap.contains(final_form)) not_in_sitemap.add(url);
  if (!chain.empty() || !content_seen.insert(final_form).second) return;
  titles.add(title);
  descriptions.add(desc);
  h1s.add(!h1.empty() && h1.front().is_string() ? h1.front().get_ref<const std::string&>() : "");
}

void AuditFacts::add_links(const json& page) {
  if (!crawler::field_bool(page, "content_type_html")) return;
  for (const json& link : field_list(page, "internal_links")) {
    ++links;
    if (link.is_object() && link.value("nofollow", json(false)) == json(true)) ++nofollow;
    const std::string& target = field_text(link, "url");
    const std::string form = crawler::strip_url(target);
    if (form.empty()) continue;
    if (broken_keys.contains(form)) {
      links_to_broken.add({{"from", field_text(page, "url")}, {"to", target}});
    } else if (nonindexable_keys.contains(form)) {
      ++links_to_nonindexable;
    }
  }
}

std::vector<std::string> AuditFacts::orphans() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sitemap.size(); ++i) {
    if (!crawled.contains(sitemap[i])) out.emplace_back(sitemap[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vellumkit::audit::detail
