/*
 * Builds the sitemap XML in memory from one walk over the pages. locations() filters the pages,
 * removes duplicates and sorts what is left; to_sitemap_xml then cuts the list to the limit and
 * prints it. Addresses are compared through sitemap_key but printed as found, minus the fragment,
 * and are encoded only at printing.
 */
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/exporter/flat.h"
#include "vellumkit/support/text.h"

namespace vellumkit::exporter {

namespace {

using crawler::field_text;

struct Location {
  std::string loc;
  std::string lastmod;
};

std::string_view before_fragment(std::string_view url) {
  // Without a "#", find gives npos and substr keeps the whole address.
  return url.substr(0, url.find('#'));
}

// The form used for comparing only: "/blog/#top" and "/blog" both give "/blog".
std::string sitemap_key(std::string_view url) {
  std::string_view key = before_fragment(url);
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return std::string(key);
}

bool qualifies(const json& page) {
  const auto status = page.find("status");
  // A status that is missing, null or not an integer disqualifies the page, and so protects the
  // get below.
  if (status == page.end() || !status->is_number_integer()) return false;
  const auto code = status->get<std::int64_t>();
  if (code < 200 || code > 299) return false;
  const auto html = page.find("content_type_html");
  // Only a JSON true passes; a missing field or a string "true" does not.
  if (html == page.end() || *html != true) return false;
  const auto indexable = page.find("indexable");
  if (indexable == page.end() || *indexable != true) return false;
  return crawler::field_list(page, "redirect_chain").empty();
}

bool is_date(std::string_view s) {
  // The length is tested first, so the fixed positions below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

std::string lastmod(const json& page) {
  std::string_view date = field_text(page, "date_modified");
  // The publication date is used only when the modification date is empty, not when it is
  // malformed.
  if (date.empty()) date = field_text(page, "date_published");
  // "2024-05-01T10:00:00" is cut to "2024-05-01"; a text that lacks this shape gives no lastmod.
  const std::string_view head = support::trim_space(support::prefix_code_points(date, 10));
  return is_date(head) ? std::string(head) : std::string();
}

// Percent-encodes the UTF-8 bytes outside the unreserved and URL-syntax
// characters (an existing escape keeps its "%"), then escapes for XML.
std::string loc_text(std::string_view url) {
  // "%" is in the list so that "%20" does not become "%2520".
  static constexpr std::string_view KEEP = "_.-~:/?[]@!$&'()*+,;=%";
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // isalnum depends on the locale, so bytes from 0x80 up are excluded explicitly.
    if (std::isalnum(c) && c < 0x80) {
      out += ch;
    } else if (KEEP.find(ch) != std::string_view::npos) {
      if (ch == '&') {
        out += "&amp;";
      } else {
        out += ch;
      }
    } else {
      // Works byte by byte: "é", two bytes in UTF-8, becomes "%C3%A9".
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::vector<Location> locations(storage::PageSource& pages) {
  std::vector<Location> out;
  std::unordered_set<std::string> listed;
  storage::for_each_page(pages, [&](const json& page) {
    if (!qualifies(page)) return;
    const std::string loc(before_fragment(crawler::field_final_url(page)));
    if (loc.empty()) return;
    const std::string key = sitemap_key(loc);
    const std::string& canonical = field_text(page, "canonical");
    // A page that names another page as canonical is left out; a difference in trailing slashes or
    // fragment does not count as another page.
    if (!canonical.empty() && sitemap_key(canonical) != key) return;
    // The first page with a given key wins. This comes after the canonical test, so a rejected
    // page does not reserve the key.
    if (!listed.insert(key).second) return;
    out.push_back({loc, lastmod(page)});
  });
  // Makes the output independent of crawl order, and decides which entries survive the cut to
  // SITEMAP_MAX_URLS.
  std::sort(out.begin(), out.end(),
            [](const Location& a, const Location& b) { return a.loc < b.loc; });
  return out;
}

}  // namespace

std::string to_sitemap_xml(storage::PageSource& pages) {
  const auto locs = locations(pages);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  // The note gives the total before the cut, as the entries themselves no longer show it.
  if (locs.size() > SITEMAP_MAX_URLS) {
    xml += "  <!-- " + std::to_string(locs.size()) +
           " URLs indexables ; tronqué à 50 000 (limite par fichier). Pour un site plus grand, "
           "un sitemap-index multi-fichiers est nécessaire. -->\n";
  }
  const std::size_t n = std::min(locs.size(), SITEMAP_MAX_URLS);
  for (std::size_t i = 0; i < n; ++i) {
    xml += "  <url>\n    <loc>" + loc_text(locs[i].loc) + "</loc>\n";
    if (!locs[i].lastmod.empty()) xml += "    <lastmod>" + locs[i].lastmod + "</lastmod>\n";
    xml += "  </url>\n";
  }
  xml += "</urlset>\n";
  return xml;
}

}  // namespace vellumkit::exporter
