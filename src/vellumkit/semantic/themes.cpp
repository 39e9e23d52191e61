/*
 * Turns clusters of pages into readable output: theme labels, positions for a map, and the
 * language segment of a URL. Labels flow from URL path segments, cut into words and rejoined,
 * through a merge with title and h1 tokens, to a score that favours tokens frequent inside one
 * cluster and rare in the others. The layout is independent of the labels: it reads the size of
 * each JSON record and writes the position and radius back into it. Nothing is kept between calls
 * except a constant word set built on first use.
 */
#include "vellumkit/semantic/themes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/semantic/vectors.h"
#include "vellumkit/seo/text_norm.h"
#include "vellumkit/support/numbers.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::semantic {

namespace {

// Compared byte for byte with words that went through normalize_text, so an entry has to be in the
// form that function yields or it never matches.
constexpr std::string_view kBoiler[] = {
    "home",       "page",       "pages",      "site",      "web",      "menu",      "nav",
    "navigation", "search",     "read",       "more",      "click",    "here",      "back",
    "next",       "share",      "email",      "mail",      "phone",    "tel",       "contact",
    "about",      "info",       "news",       "blog",      "post",     "posts",     "article",
    "articles",   "copyright",  "rights",     "reserved",  "privacy",  "policy",    "cookie",
    "cookies",    "terms",      "conditions", "login",     "signup",   "account",   "cart",
    "whatsapp",   "facebook",   "twitter",    "instagram", "linkedin", "youtube",   "follow",
    "following",  "subscribe",  "newsletter", "sitemap",   "toggle",   "skip",      "footer",
    "header",     "default",    "index",      "category",  "tag",      "tags",      "form",
    "forms",      "formulaire", "how",        "what",      "why",      "when",      "where",
    "which",      "whose",      "sup",        "voir",      "savoir",   "lire",      "suite",
    "demande",    "demandes",   "souvent",    "toujours",  "accueil",  "bienvenue", "welcome",
    "details",    "overview",   "apropos"};

// In radians, about 137.5 degrees. Turning by this angle from one point to the next keeps points
// from lining up in spokes.
constexpr double kGoldenAngle = 2.399963229;

std::string_view strip_extension(std::string_view seg) {
  for (std::string_view ext : {".html", ".htm", ".php", ".aspx", ".asp"}) {
    if (seg.size() > ext.size() && seg.substr(seg.size() - ext.size()) == ext) {
      return seg.substr(0, seg.size() - ext.size());
    }
  }
  return seg;
}

// Text that split_url can't take apart is treated as a path as it stands.
std::string url_path(std::string_view url) {
  const auto parts = support::split_url(url);
  return parts ? parts->path : std::string(url);
}

// Accepts one string or an array; array items that aren't strings are skipped, and other types
// give an empty string.
std::string joined_h1(const json& h1) {
  if (h1.is_string()) return h1.get<std::string>();
  std::string out;
  if (!h1.is_array()) return out;
  for (const json& h : h1) {
    if (!h.is_string()) continue;
    if (!out.empty()) out += ' ';
    out += h.get_ref<const std::string&>();
  }
  return out;
}

struct Scored {
  std::string token;
  double score;
  int count;
};

}  // namespace

// round_to(0.125, 2) goes through 12.5, then 12, and gives 0.12.
double round_to(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return support::round_half_even(x * scale) / scale;
}

bool is_boiler_word(std::string_view word) {
  static const std::unordered_set<std::string_view> set(std::begin(kBoiler), std::end(kBoiler));
  return set.count(word) > 0;
}

std::vector<std::string> _slug_tokens(std::string_view url) {
  std::vector<std::string> out;
  const std::string path = url_path(url);
  std::size_t start = 0;
  // The <= lets the last segment through, and an empty path too; empty segments produce no token.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Splitting comes before decoding, so an encoded slash (%2F) stays inside its segment.
    const std::string decoded = support::percent_decode(path.substr(start, end - start));
    const std::string norm = seo::normalize_text(support::trim_space(decoded));
    std::string_view seg = strip_extension(norm);
    std::string token;
    std::size_t w = 0;
    while (w <= seg.size()) {
      std::size_t stop = seg.find_first_of("-_", w);
      if (stop == std::string_view::npos) stop = seg.size();
      const std::string_view word = seg.substr(w, stop - w);
      // In soins-du-visage the word du falls to the length test, and so does a language segment
      // such as fr. Length is counted in code points, so an accented letter isn't counted twice.
      if (support::code_point_count(word) >= 3 && !seo::is_digits(word) &&
          !is_semantic_stop_word(word) && !is_boiler_word(word)) {
        if (!token.empty()) token += '-';
        token += word;
      }
      w = stop + 1;
    }
    if (!token.empty()) out.push_back(std::move(token));
    start = end + 1;
  }
  return out;
}

// The list can repeat a token and mixes compounds from the slug with single words from title and
// h1. A page that isn't an object contributes its URL alone.
std::vector<std::string> _label_tokens(const json& page, std::string_view url) {
  std::vector<std::string> out = _slug_tokens(url);
  // The type is tested first because a title that is present but not a string, null for example,
  // can't be converted to std::string.
  const std::string title = page.is_object() && page.value("title", json()).is_string()
                                ? page.value("title", std::string())
                                : std::string();
  const std::string h1 = page.is_object() ? joined_h1(page.value("h1", json())) : std::string();
  for (std::string& t : tokenize(title + " " + h1)) {
    if (!is_boiler_word(t)) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::vector<std::string>> _distinctive_themes(
    const std::vector<std::vector<int>>& member_lists, const std::vector<json>& pages,
    const std::vector<std::string>& urls, std::size_t top, std::size_t sample) {
  const std::size_t nc = std::max<std::size_t>(1, member_lists.size());
  std::vector<std::map<std::string, int>> counts(member_lists.size());
  std::vector<int> sizes(member_lists.size(), 0);
  std::unordered_map<std::string, int> dfc;
  for (std::size_t c = 0; c < member_lists.size(); ++c) {
    const auto& members = member_lists[c];
    // Only the first `sample` members are read, so the order of a member list decides which pages
    // shape its theme.
    const std::size_t take = std::min(sample, members.size());
    for (std::size_t k = 0; k < take; ++k) {
      const auto idx = static_cast<std::size_t>(members[k]);
      // A set, so a token counts once per page and counts[c][t] is a number of pages, not of
      // occurrences.
      std::set<std::string> own;
      for (std::string& t : _label_tokens(pages[idx], urls[idx])) own.insert(std::move(t));
      for (const std::string& t : own) ++counts[c][t];
    }
    // At least 1, which keeps the division in the score valid for an empty cluster.
    sizes[c] = static_cast<int>(std::max<std::size_t>(1, take));
    for (const auto& [t, n] : counts[c]) {
      // One page isn't enough for a token to count as present in a cluster; a stray word doesn't
      // lower the token's score elsewhere.
      if (n >= 2) ++dfc[t];
    }
  }
  // With 10 clusters the limit is 3 (0.22 * 10 is only 2.2); with 20 it is 4.4, so 5 clusters.
  const double site_wide = std::max(3.0, 0.22 * static_cast<double>(nc));
  std::vector<std::vector<std::string>> out;
  for (std::size_t c = 0; c < member_lists.size(); ++c) {
    std::vector<Scored> scored;
    for (const auto& [t, n] : counts[c]) {
      if (support::code_point_count(t) < 3) continue;
      const int d = dfc.count(t) ? dfc.at(t) : 0;
      const double penalty = d >= site_wide ? 0.12 : 1.0;
      // With nc = 10, a token on 15 of 30 pages scores 0.5 * ln(11 / 2) = 0.85 if d is 1. If d is
      // 4 it scores 0.5 * ln(11 / 5) * 0.12 = 0.05. When d equals nc the logarithm is 0 and the
      // token is dropped.
      const double score = (static_cast<double>(n) / sizes[c]) *
                           std::log(static_cast<double>(nc + 1) / (1.0 + d)) * penalty;
      if (score > 0) scored.push_back({t, score, n});
    }
    // Tokens are unique within a cluster, so the last comparison makes the order total and the
    // themes reproducible.
    std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.count != b.count) return a.count > b.count;
      return a.token > b.token;
    });
    std::vector<std::string> theme;
    for (std::size_t k = 0; k < scored.size() && k < top; ++k) theme.push_back(scored[k].token);
    if (theme.empty()) theme.push_back("cocon");
    out.push_back(std::move(theme));
  }
  return out;
}

// Works in place: records keep their order in the array, while the largest cluster is placed
// nearest the centre and the others spiral outwards by falling size.
void _layout(json& clusters) {
  const std::size_t n = clusters.size();
  if (n == 0) return;
  if (n == 1) {
    clusters[0]["pos"] = {0.5, 0.5};
    clusters[0]["r"] = 0.32;
    return;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  auto size_of = [&](std::size_t i) { return clusters[i].value("size", 0.0); };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
  // The floor avoids a division by zero when every size is 0 or absent.
  const double smax = std::max(size_of(order[0]), 1e-9);
  const double dn = static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    json& c = clusters[order[k]];
    // The square root gives each point an equal share of the disc's area. With 4 clusters rho runs
    // from 0.163 to 0.430; it stays under 0.46, so centres remain inside the unit square.
    const double rho = 0.46 * std::sqrt((static_cast<double>(k) + 0.5) / dn);
    const double theta = static_cast<double>(k) * kGoldenAngle;
    c["pos"] = {round_to(0.5 + rho * std::cos(theta), 4), round_to(0.5 + rho * std::sin(theta), 4)};
    // The size term runs from 0.02 to 0.07. The cap shrinks with the number of clusters and starts
    // to bind the largest one at 16, where 0.276 / 4 = 0.069.
    const double r =
        std::min(0.6 * 0.46 / std::sqrt(dn), 0.02 + 0.05 * std::sqrt(size_of(order[k]) / smax));
    c["r"] = round_to(r, 4);
  }
}

// Judges the first path segment by shape alone, with no list of languages: any two lower-case
// ASCII letters pass, as does such a pair followed by a hyphen and two or three more. A URL
// without // or without a slash after the host gives "".
std::string _node_lang(std::string_view url) {
  const auto slashes = url.find("//");
  if (slashes == std::string_view::npos) return "";
  std::string_view rest = url.substr(slashes + 2);
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return "";
  rest = rest.substr(first + 1);
  const std::string_view seg = rest.substr(0, rest.find('/'));
  auto lower_run = [&](std::size_t from, std::size_t len) {
    for (std::size_t i = from; i < from + len; ++i) {
      if (seg[i] < 'a' || seg[i] > 'z') return false;
    }
    return true;
  };
  if (seg.size() == 2 && lower_run(0, 2)) return std::string(seg);
  // The length test comes first, since seg[2] and lower_run index without bounds checks.
  if ((seg.size() == 5 || seg.size() == 6) && lower_run(0, 2) && seg[2] == '-' &&
      lower_run(3, seg.size() - 3)) {
    return std::string(seg);
  }
  return "";
}

}  // namespace vellumkit::semantic
