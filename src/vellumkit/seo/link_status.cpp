/*
 * Decides what a stored link or page status means and derives two lists from a link-check result.
 * The result is first normalised so that anti-bot refusals sit in their own class. The unified
 * list joins the check's broken entries with crawled pages that answered with a broken status; one
 * walk learns who links where, where redirects ended and which dead pages the check did not list.
 * The sheet rows take their broken entries from that unified list and the other classes from the
 * normalised result.
 */
#include "vellumkit/seo/link_status.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/page_walk.h"
#include "vellumkit/seo/url_key.h"
#include "vellumkit/support/url.h"

namespace vellumkit::seo {

namespace {

using crawler::field_list;
using crawler::field_text;

// Returns a reference into `record` or to a shared empty array, so the record must outlive the
// result; callers therefore hold the normalised buckets in a named variable.
const json& list_member(const json& record, const char* key) {
  static const json empty = json::array();
  if (!record.is_object()) return empty;
  const auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : empty;
}

const json& member_or_null(const json& record, const char* key) {
  static const json null_value;
  if (!record.is_object()) return null_value;
  const auto it = record.find(key);
  return it != record.end() ? *it : null_value;
}

std::string text_member(const json& record, const char* key) {
  const json& v = member_or_null(record, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool ends_with_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The size test keeps the index from underflowing, and the dot test demands a label boundary:
  // for "old.reddit.com" and "reddit.com" the character at 14 - 10 - 1 = 3 is a dot, while
  // "notreddit.com" has a letter there.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Moves the anti-bot refusals of one legacy list into `antibot`.
void split_antibot(json& links, const char* key, json& antibot) {
  const auto it = links.find(key);
  if (it == links.end() || !it->is_array()) return;
  json kept = json::array();
  std::int64_t moved = 0;
  for (json& entry : *it) {
    if (statut_antibot(member_or_null(entry, "status"), text_member(entry, "url"))) {
      antibot.push_back(std::move(entry));
      ++moved;
    } else {
      kept.push_back(std::move(entry));
    }
  }
  *it = std::move(kept);
  const std::string count_key = std::string(key) + "_count";
  const auto count = links.find(count_key);
  // The count is lowered by the number moved instead of being reset to the list's length, so a
  // count larger than the list keeps its surplus: 120 with 3 moved becomes 117. It stops at 0.
  if (count != links.end() && count->is_number()) {
    const std::int64_t now = count->get<std::int64_t>() - moved;
    *count = now < 0 ? 0 : now;
  }
}

// The source pages of an entry: its `froms`, else its `from`, else nothing.
json stored_sources(const json& entry) {
  const json& froms = member_or_null(entry, "froms");
  if (froms.is_array() && !froms.empty()) return froms;
  const std::string from = text_member(entry, "from");
  return from.empty() ? json::array() : json::array({from});
}

// Facts about the run's pages that the unified list needs, from one walk.
struct PageFacts {
  std::vector<std::string> linking_pages;  // url of each page that has internal links
  // Target URL key -> indices into linking_pages. Indices spare a copy of the source URL for each
  // link.
  std::unordered_map<std::string, std::vector<std::uint32_t>> link_sources;
  UrlKeySet redirect_targets;
  json dead_pages = json::array();

  void note_links(const json& page) {
    const json& links = field_list(page, "internal_links");
    bool noted = false;
    for (const json& link : links) {
      const std::string key = url_key_json(member_or_null(link, "url"));
      if (key.empty()) continue;
      // The page is registered at its first link with a usable key, so the last element of
      // linking_pages is the current page for the rest of the loop.
      if (!noted) {
        linking_pages.push_back(field_text(page, "url"));
        noted = true;
      }
      auto& sources = link_sources[key];
      const auto index = static_cast<std::uint32_t>(linking_pages.size() - 1);
      // Page indices only grow, so comparing with the last one is enough to list a page once
      // however often it links to the same target.
      if (sources.empty() || sources.back() != index) sources.push_back(index);
    }
  }

  json sources_of(const std::string& key) const {
    json out = json::array();
    if (const auto it = link_sources.find(key); it != link_sources.end()) {
      for (const std::uint32_t i : it->second) out.push_back(linking_pages[i]);
    }
    return out;
  }
};

// The entry's number of occurrences, 0 when absent.
json count_or_zero(const json& entry) {
  const json& count = member_or_null(entry, "count");
  return count.is_null() ? json(0) : count;
}

json unified_entry(const json& entry, json froms, std::string via) {
  return json{{"type", member_or_null(entry, "type")},
              {"url", member_or_null(entry, "url")},
              {"scope", member_or_null(entry, "scope")},
              {"status", member_or_null(entry, "status")},
              {"count", count_or_zero(entry)},
              {"size", member_or_null(entry, "size")},
              {"froms", std::move(froms)},
              {"via", std::move(via)}};
}

}  // namespace

const LinkClass* link_class(std::string_view key) {
  for (const LinkClass& c : LINK_CLASSES) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

bool statut_casse(const json& status) {
  if (!status.is_number_integer()) return false;
  const auto s = status.get<std::int64_t>();
  // The range is checked on 64 bits before narrowing; otherwise 4294967700 could wrap to 404 and
  // pass as a broken status.
  return s >= 400 && s <= 599 && statut_casse(static_cast<int>(s));
}

bool is_antibot_host(std::string_view url) {
  const auto parts = support::split_url(url);
  if (!parts) return false;
  std::string host = parts->netloc;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  std::string_view h = host;
  if (h.starts_with("www.")) h.remove_prefix(4);
  for (const std::string_view domain : ANTIBOT_DOMAINS) {
    if (ends_with_domain(h, domain)) return true;
  }
  return false;
}

bool statut_antibot(int status, std::string_view url) {
  if (status > 599) return true;
  return (status == 401 || status == 403) && !url.empty() && is_antibot_host(url);
}

bool statut_antibot(const json& status, std::string_view url) {
  if (!status.is_number_integer()) return false;
  // Unsigned values are tested first because one beyond the signed 64-bit range would turn
  // negative in the conversion below and miss the test.
  if (status.is_number_unsigned() && status.get<std::uint64_t>() > 599) return true;
  const auto s = status.get<std::int64_t>();
  if (s > 599) return true;
  return (s == 401 || s == 403) && statut_antibot(static_cast<int>(s), url);
}

json buckets_liens(const json& meta) {
  const json& stored = member_or_null(meta, "links");
  if (!stored.is_object()) return json::object();
  json links = stored;
  // A present `antibot` value, even an empty array, marks the result as already normalised; null
  // counts as absent. This makes a second call on a normalised result harmless to its counts.
  if (const auto it = links.find("antibot"); it != links.end() && !it->is_null()) return links;
  json antibot = json::array();
  split_antibot(links, "broken", antibot);
  split_antibot(links, "forbidden", antibot);
  // The size must be taken before the next line moves the array away.
  links["antibot_count"] = antibot.size();
  links["antibot"] = std::move(antibot);
  return links;
}

namespace {

json unified_list(const PageWalk& pages, const json& meta, const json& sitemap_list) {
  const json buckets = buckets_liens(meta);
  const json& broken = list_member(buckets, "broken");
  UrlKeySet known_dead;
  for (const json& entry : broken) {
    // Only internal entries are noted, because this set serves to keep crawled pages from being
    // listed twice.
    if (text_member(entry, "scope") == "interne")
      known_dead.insert(url_key_json(member_or_null(entry, "url")));
  }
  const json& listed = sitemap_list.is_array() && !sitemap_list.empty()
                           ? sitemap_list
                           : list_member(meta, "sitemap");
  const UrlKeySet sitemap = url_key_set(listed);

  PageFacts facts;
  for_each_page(pages, [&](const json& page) {
    facts.note_links(page);
    const std::string own_key = url_key(field_text(page, "url"));
    if (!field_list(page, "redirect_chain").empty()) {
      std::string final_key = url_key(field_text(page, "final_url"));
      // A chain that ends on the page's own key adds no target.
      if (!final_key.empty() && final_key != own_key) facts.redirect_targets.insert(final_key);
    }
    const json& status = member_or_null(page, "status");
    if (!statut_casse(status)) return;
    const std::string& target = crawler::field_final_url(page);
    // The insertion fails both for a URL the check listed as internal and for a dead page met
    // earlier in the walk, so each key yields at most one page entry.
    if (!known_dead.insert(url_key(target)).second) return;
    facts.dead_pages.push_back({{"type", "Page"},
                                {"url", target},
                                {"scope", "interne"},
                                {"status", status},
                                {"count", 0}});
  });

  json out = json::array();
  // Must run after the walk, since an entry's sources may be found on any page.
  auto add = [&](const json& entry) {
    const std::string key = url_key_json(member_or_null(entry, "url"));
    json froms = stored_sources(entry);
    // Sources stored by the link check take precedence; those found in the walk are a fallback.
    if (froms.empty()) froms = facts.sources_of(key);
    std::string via;
    auto part = [&via](std::string_view p) {
      if (!via.empty()) via += " · ";
      via += p;
    };
    if (sitemap.contains(key)) part("sitemap");
    if (!froms.empty()) {
      // A redirect is named only when no source page is known, whereas the sitemap is named
      // independently. A URL that is listed and linked gets "sitemap · lien interne", even if a
      // redirect also leads to it.
      part("lien interne");
    } else if (facts.redirect_targets.contains(key)) {
      part("redirection");
    }
    out.push_back(unified_entry(entry, std::move(froms), std::move(via)));
  };
  for (const json& entry : broken) add(entry);
  for (const json& entry : facts.dead_pages) add(entry);
  return out;
}

// Rows of the workbook's link sheet from the unified list and the normalised classes.
json rows_of(const json& unified, const json& meta) {
  json rows = json::array();
  auto row = [&rows](std::string_view label, const json& e, json via, json froms) {
    rows.push_back({{"probleme", label},
                    {"url", member_or_null(e, "url")},
                    {"scope", member_or_null(e, "scope")},
                    {"type", member_or_null(e, "type")},
                    {"status", member_or_null(e, "status")},
                    {"size", member_or_null(e, "size")},
                    {"via", std::move(via)},
                    {"froms", std::move(froms)},
                    {"count", count_or_zero(e)}});
  };
  for (const json& e : unified) {
    // link_class returns null for an unknown key and the result is dereferenced unchecked here and
    // below, so the keys used in this function must stay in LINK_CLASSES.
    row(link_class("broken")->label, e, member_or_null(e, "via"), member_or_null(e, "froms"));
  }
  const json buckets = buckets_liens(meta);
  // This order sets the order of the sheet's rows and differs from that of LINK_CLASSES. `broken`
  // is left out because the unified list has already supplied it.
  for (const char* key : {"forbidden", "antibot", "throttled", "saturated", "unreachable",
                          "functional", "technical", "heavy"}) {
    const std::string_view label = link_class(key)->label;
    // Provenance is worked out for the unified list only, so these rows carry an empty `via` and
    // just the sources stored with the entry.
    for (const json& e : list_member(buckets, key)) row(label, e, "", stored_sources(e));
  }
  return rows;
}

}  // namespace

json unified_broken(storage::PageSource& pages, const json& meta, const json& sitemap_list) {
  return unified_list(walk(pages), meta, sitemap_list);
}

json unified_broken(const json& pages, const json& meta, const json& sitemap_list) {
  return unified_list(walk(pages), meta, sitemap_list);
}

json link_rows(storage::PageSource& pages, const json& meta, const json& sitemap_list) {
  return rows_of(unified_broken(pages, meta, sitemap_list), meta);
}

json link_rows(const json& pages, const json& meta, const json& sitemap_list) {
  return rows_of(unified_broken(pages, meta, sitemap_list), meta);
}

}  // namespace vellumkit::seo
