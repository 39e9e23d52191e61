/*
 * Reduces one page record to a PageView and answers the issue rules' questions about it. The
 * constructor derives the status flags, language and URL keys once; benign_normalisation and
 * hreflang_check then work from those, the latter also looking up other pages in the maps of the
 * IssueContext. The remaining checks take a raw record or URL. A view keeps a reference to its
 * record, so the record must outlive it.
 */
#include "vellumkit/seo/page_view.h"

#include <array>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::seo {

namespace {

using crawler::field_list;
using crawler::field_text;

// "en-US" gives "en", but "pt_BR" stays "pt_br", as only a dash cuts.
std::string page_lang(const json& page) {
  std::string lang = fold(field_text(page, "lang"));
  if (const auto dash = lang.find('-'); dash != std::string::npos) lang.resize(dash);
  return lang;
}

}  // namespace

std::string fold(std::string_view text) {
  return support::lower_unicode(support::trim_space(text));
}

bool blank(std::string_view text) {
  return support::trim_space(text).empty();
}

PageView::PageView(const json& p)
    : page(p),
      url(field_text(p, "url")),
      final_url(field_text(p, "final_url")),
      status(crawler::field_status(p)),
      has_error(crawler::field_has_error(p)),
      chain_hops(field_list(p, "redirect_chain").size()),
      title(field_text(p, "title")),
      description(field_text(p, "meta_description")) {
  // The order matters: the status is tested for presence before it is dereferenced. A 304 typed as
  // HTML is html but not served; a 404 is neither.
  html = crawler::field_bool(p, "content_type_html") && status && *status != 0 && *status < 400;
  served = html && *status < 300;
  indexable = crawler::field_indexable(p).value_or(false);
  clean_indexable = indexable && chain_hops == 0;
  url_key = seo::url_key(url);
  final_key = seo::url_key(final_url);
  dup_final_key = final_url.empty() ? url_key : final_key;
  lang = page_lang(p);
  const json& h1 = field_list(p, "h1");
  has_h1 = !h1.empty();
  // A first entry that is not a string leaves first_h1 empty while has_h1 stays true.
  if (has_h1 && h1.front().is_string()) first_h1 = h1.front().get<std::string>();
  for (const json& entry : field_list(p, "hreflang")) {
    const json* u = entry.is_object() && entry.contains("url") ? &entry["url"] : nullptr;
    if (!u || !u->is_string()) continue;
    // Entries without a usable key are dropped, so alternates never holds the empty key.
    if (std::string key = seo::url_key_json(*u); !key.empty()) alternates.insert(std::move(key));
  }
}

// The language prefix keeps equal texts in different languages apart: " Home " on an "en-GB" page
// gives "en|home", on a French one "fr|home".
std::string PageView::dup_key(std::string_view value) const {
  return lang + "|" + fold(value);
}

std::string canonical_form(std::string_view url) {
  const auto parts = support::split_url(url);
  if (!parts) return std::string(url);
  std::string scheme = parts->scheme == "https" ? "http" : parts->scheme;
  std::string_view netloc = parts->netloc;
  if (netloc.size() >= 4 && support::lower_ascii(netloc.substr(0, 4)) == "www.") {
    netloc.remove_prefix(4);
  }
  std::string_view path = parts->path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string out = scheme + "://" + support::lower_unicode(netloc) + support::lower_unicode(path);
  if (!parts->query.empty()) out += "?" + parts->query;
  return out;
}

bool benign_normalisation(const PageView& page) {
  return page.chain_hops > 0 && !page.has_error && page.status &&
         canonical_form(page.url) == canonical_form(page.final_url);
}

// The path tests come first and the regex search last. A URL that does not parse is never flagged,
// whatever its length; the limit of 115 counts code points of the whole URL, not bytes.
bool url_quality_flaw(std::string_view url) {
  static const support::Regex tracking("[?&](?:utm_|gclid|fbclid|mc_eid|_ga)",
                                       support::RegexOptions::caseless);
  const auto parts = support::split_url(url);
  if (!parts) return false;
  const std::string& path = parts->path;
  for (const char c : path) {
    if ((c >= 'A' && c <= 'Z') || c == '_') return true;
  }
  if (path.find("%20") != std::string::npos) return true;
  // Steps by code point, not byte, to catch white space outside ASCII; next_code_point moves pos
  // forward, which is why the loop has no increment.
  for (std::size_t pos = 0; pos < path.size();) {
    if (support::is_unicode_space(support::next_code_point(path, pos))) return true;
  }
  return support::code_point_count(url) > 115 || tracking.search(url);
}

bool heading_hierarchy_broken(const json& page) {
  static constexpr std::array<const char*, 6> levels = {"h1", "h2", "h3", "h4", "h5", "h6"};
  std::array<bool, 6> present{};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    present[i] = !field_list(page, levels[i]).empty();
  }
  const bool lower = present[1] || present[2] || present[3] || present[4] || present[5];
  if (!present[0] && lower) return true;
  // Starts at H3 because a missing H1 was handled above. With H1 and H3 but no H2, present[2] is
  // set and present[1] is not, so the hierarchy is broken.
  for (std::size_t i = 2; i < present.size(); ++i) {
    if (present[i] && !present[i - 1]) return true;
  }
  return false;
}

HreflangFindings hreflang_check(const PageView& page, const IssueContext& ctx) {
  HreflangFindings found;
  for (const json& entry : field_list(page.page, "hreflang")) {
    if (support::lower_unicode(field_text(entry, "lang")) == "x-default") found.x_default = true;
    const std::string target =
        url_key_json(entry.is_object() ? entry.value("url", json()) : json());
    // An entry pointing back at the page itself needs no return link or status test.
    if (target == page.final_key || target == page.url_key) continue;
    if (const auto it = ctx.hreflang_map.find(target); it != ctx.hreflang_map.end()) {
      const UrlKeySet& declared = it->second;
      // A target that declares no alternates at all is not held against the page, and naming
      // either of the page's two keys counts as a return link.
      if (!declared.empty() && !declared.contains(page.final_key) &&
          !declared.contains(page.url_key)) {
        found.no_return = true;
      }
    }
    if (const auto it = ctx.status_map.find(target); it != ctx.status_map.end()) {
      if (it->second != 0 && it->second != 200) found.non_200 = true;
    }
  }
  return found;
}

// Matches substrings, so "TechArticle" counts too.
bool article_typed(const json& page) {
  for (const json& type : field_list(page, "schema_types")) {
    if (!type.is_string()) continue;
    const std::string t = support::lower_unicode(type.get_ref<const std::string&>());
    if (t.find("article") != std::string::npos || t.find("blogposting") != std::string::npos ||
        t.find("newsarticle") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace vellumkit::seo
