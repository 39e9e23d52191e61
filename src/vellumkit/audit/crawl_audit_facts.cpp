/*
 * Reduces the records of a run to counters, capped samples and sets of URL forms. The first pass,
 * add_record, classifies each page and files its addresses as broken or non-indexable; add_links
 * then looks up link targets in those sets, so it must run after every record is added. The two
 * hash tables share one scheme: linear probing over a power-of-two size, grown before they pass
 * three quarters full, with no removal.
 */
#include "vellumkit/audit/crawl_audit_facts.h"

#include <algorithm>
#include <functional>

#include "vellumkit/audit/indexability.h"
#include "vellumkit/crawler/page_record.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/support/text.h"

namespace vellumkit::audit::detail {

namespace {

using crawler::field_list;
using crawler::field_text;

// Gives the status as stored, so that samples show it unchanged. The static null lets it return a
// reference even when there is none.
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

// Lengths are compared in code points, not bytes: an "é" takes two bytes in UTF-8 but counts as
// one character.
std::size_t chars(std::string_view text) {
  return support::code_point_count(text);
}

}  // namespace

// Empty values are skipped, otherwise all pages without a title would form one large duplicate
// group.
void DupGroups::add(std::string_view raw) {
  const std::string value = support::lower_unicode(support::trim_space(raw));
  if (value.empty()) return;
  const std::uint64_t hash = std::hash<std::string_view>{}(value);
  Value& v = slot_of(hash);
  // A group is born exactly when its second page arrives; later pages only raise the page count.
  if (++v.pages != 2) return;
  ++groups_;
  show(v, value);
}

// Values become duplicates in the order of their second page, not their first, hence the sorted
// insert. If A then B appear and B repeats before A, A is still placed ahead of B. A value dropped
// from a full list never needs to return, since later inserts only push the limit earlier.
void DupGroups::show(const Value& v, std::string_view text) {
  if (shown_.size() >= kSampleSize && v.first > shown_.back().first) return;
  const auto at = std::upper_bound(shown_.begin(), shown_.end(), v.first,
                                   [](std::uint32_t f, const Shown& s) { return f < s.first; });
  shown_.insert(at, {v.first, v.hash, std::string(support::prefix_code_points(text, 80))});
  if (shown_.size() > kSampleSize) shown_.pop_back();
}

json DupGroups::sample() const {
  json out = json::array();
  for (const Shown& s : shown_) {
    // The page count is read from the table now, because it may have grown since the value was
    // listed.
    const Value* v = find(s.hash);
    out.push_back({{"value", s.text}, {"count", v ? v->pages : 0}});
  }
  return out;
}

// A new slot is returned with pages at 0, which still means free, so the caller must raise it at
// once. The reference holds only until the table next grows.
DupGroups::Value& DupGroups::slot_of(std::uint64_t hash) {
  // A table of 64 takes 48 values: with 48 used, 49 * 4 = 196 exceeds 192 and it doubles. This
  // also creates the first table, and guarantees a free slot that ends the probing.
  if ((used_ + 1) * 4 > table_.size() * 3) grow();
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Value& v = table_[i];
    if (v.pages == 0) {
      v.hash = hash;
      v.first = static_cast<std::uint32_t>(used_++);
      return v;
    }
    if (v.hash == hash) return v;
  }
}

const DupGroups::Value* DupGroups::find(std::uint64_t hash) const {
  if (table_.empty()) return nullptr;
  const std::size_t mask = table_.size() - 1;
  // Nothing is ever removed, so the first free slot proves that the hash is absent.
  for (std::size_t i = hash & mask; table_[i].pages != 0; i = (i + 1) & mask) {
    if (table_[i].hash == hash) return &table_[i];
  }
  return nullptr;
}

void DupGroups::grow() {
  std::vector<Value> old(table_.empty() ? 64 : table_.size() * 2);
  old.swap(table_);
  const std::size_t mask = table_.size() - 1;
  for (const Value& v : old) {
    if (v.pages == 0) continue;
    // Places depend on the table size, so each value is placed afresh: hash 70 sits at 6 in 64
    // slots and at 70 in 128.
    std::size_t i = v.hash & mask;
    while (table_[i].pages != 0) i = (i + 1) & mask;
    table_[i] = v;
  }
}

std::uint64_t HashedKeys::hash_of(std::string_view key) {
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  // A stored 0 marks a free slot, so a real hash of 0 has to be changed.
  return h == 0 ? 1 : h;
}

bool HashedKeys::insert(std::string_view key) {
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  const std::uint64_t h = hash_of(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (slots_[i] == h) return false;
    if (slots_[i] == 0) {
      slots_[i] = h;
      ++used_;
      return true;
    }
  }
}

bool HashedKeys::contains(std::string_view key) const {
  // An empty table has no slot to probe, and its size minus one would wrap around.
  if (slots_.empty()) return false;
  const std::uint64_t h = hash_of(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (slots_[i] == h) return true;
  }
  return false;
}

void HashedKeys::grow() {
  std::vector<std::uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t h : old) {
    if (h == 0) continue;
    std::size_t i = h & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = h;
  }
}

AuditFacts::AuditFacts(const json& sitemap_urls) {
  // Without an array the sitemap set stays empty, which turns the sitemap checks off.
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
  // A link may use either the requested address or the one finally reached, so both are indexed.
  for (const std::string* key : {&final_form, &url_form}) {
    if (key->empty()) continue;
    if (sitemap.contains(*key)) crawled.insert(*key);
    if (broken) {
      broken_keys.insert(*key);
    } else if (indexable == false && chain.empty()) {
      // Redirected records are kept out, so links to them are not counted as links to
      // non-indexable pages.
      nonindexable_keys.insert(*key);
    }
  }

  if (broken)
    broken_pages.add({{"url", url}, {"status", status}, {"error", page.value("error", json())}});
  const auto code = crawler::field_status(page);
  // Codes of 600 and above lie outside the HTTP range and are grouped with refusals.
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
  // This comes before the 2xx test below, so images on HTML error pages count too, once per page
  // showing them.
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
  // An empty title counts as missing, not short; lengths from 30 to 60 raise nothing.
  short_title += title_len >= 1 && title_len <= 29;
  long_desc += chars(desc) > 160;

  if (indexable != true) return;
  if (!sitemap.empty() && !sitemap.contains(final_form)) not_in_sitemap.add(url);
  // A page reached twice must not become a duplicate of itself. The chain is tested first, so a
  // redirected record does not claim the address before the page's own record arrives.
  if (!chain.empty() || !content_seen.insert(final_form)) return;
  titles.add(title);
  descriptions.add(desc);
  // Only the first H1 is compared; a missing or non-text one becomes empty, which the group
  // ignores.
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
    // Broken wins if differing records put a form in both sets, so a link is counted under one
    // heading only.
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
  // Sorting makes the list, and the sample cut from it, independent of the order of the sitemap.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vellumkit::audit::detail
