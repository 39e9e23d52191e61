// The keyword report: one row per analysable page with text, the
// quality score, and the site's top words and phrases, in one walk.
#include <algorithm>
#include <cmath>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/text_norm.h"
#include "vellumkit/support/numbers.h"
#include "vellumkit/support/text.h"

namespace vellumkit::seo {

namespace {

// content_type_html true and a status that is non-zero and below 400.
bool analysable(const json& page) {
  // The status is an optional and is tested before it is read, so a page with no recorded status
  // is rejected here. A status of 399 passes, 400 does not.
  if (!crawler::field_bool(page, "content_type_html")) return false;
  const auto status = crawler::field_status(page);
  return status && *status != 0 && *status < 400;
}

// The first H1 ("" when none) and whether the page has one. A single text
// counts as a one-heading list.
std::pair<std::string, bool> first_h1(const json& page) {
  if (!page.is_object()) return {"", false};
  const auto it = page.find("h1");
  if (it == page.end()) return {"", false};
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    // An empty string counts as no heading at all, unlike an empty first entry of a list below.
    return {s, !s.empty()};
  }
  if (!it->is_array() || it->empty()) return {"", false};
  const json& head = it->front();
  // A non-empty list means the page has an H1 whatever its first entry holds: [""] gives {"",
  // true}, while the plain string "" gives {"", false}. A first entry that is not a string is read
  // as "".
  return {head.is_string() ? head.get<std::string>() : std::string(), true};
}

// The raw text is normalised once and then searched for the keys, which must already have gone
// through normalize_keyword because they are compared as they stand.
bool any_keyword_in(std::string_view raw, const std::vector<std::string>& keys) {
  if (raw.empty()) return false;
  const std::string text = normalize_text(raw);
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return count_normalized(text, k) > 0; });
}

// Keeps the total next to the finished JSON row, so that sorting compares plain integers and need
// not read them back from the JSON.
struct Row {
  json row;
  std::size_t total;
};

}  // namespace

// Word count brings up to 55 points, reached at 600 words; keyword placement 35 and an H1 10, so
// the ceiling is 100. With 300 words, a keyword in both title and H1, and a density of 2, the
// score is 27.5 + 18 + 17 + 10 = 72.5 before rounding. The clamp matters for weak pages: no words
// and a density above 5 alone would give -20.
int page_quality(double words, bool has_keywords, bool kw_in_title, bool kw_in_h1,
                 double max_density, bool has_h1) {
  double score = std::min(words / 600.0, 1.0) * 55.0;
  if (has_keywords) {
    if (kw_in_title) score += 18;
    if (kw_in_h1) score += 17;
    if (max_density > 5) score -= 20;
  } else {
    // Without keywords the 35 placement points (18 + 17) are granted outright, so such a run can
    // still reach 100.
    score += 35;
  }
  if (has_h1) score += 10;
  return static_cast<int>(std::clamp(support::round_half_even(score), 0.0, 100.0));
}

std::vector<std::string> split_keywords(std::string_view kw) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound is inclusive because a trailing comma leaves start equal to the size; that last part
  // is empty and dropped. For "seo, audit" start goes 0, 4, 11, and 11 is past the size of 10,
  // which ends the loop.
  while (start <= kw.size()) {
    std::size_t comma = kw.find(',', start);
    if (comma == std::string_view::npos) comma = kw.size();
    const std::string_view part = support::trim_space(kw.substr(start, comma - start));
    if (!part.empty()) out.emplace_back(part);
    start = comma + 1;
  }
  return out;
}

json keyword_report(const PageWalk& pages, const std::vector<std::string>& keywords) {
  std::vector<std::string> keys;
  keys.reserve(keywords.size());
  // Keys stay in the order of the keywords, so counts[i] and densities[i] of a row belong to
  // keywords[i] of the report, which shows the original spelling.
  for (const auto& k : keywords) keys.push_back(normalize_keyword(k));
  const bool has_keywords = !keywords.empty();

  std::vector<Row> rows;
  TermCounter words, bigrams, trigrams;
  for_each_page(pages, [&](const json& page) {
    const std::string& text = crawler::field_text(page, "text");
    if (text.empty()) return;
    const std::string normalized = normalize_text(text);
    // Terms are counted before the analysable test: an error page that has text still feeds the
    // site's top words and phrases, although it gets no row.
    count_words(normalized, words);
    count_phrases(normalized, 2, bigrams);
    count_phrases(normalized, 3, trigrams);
    if (!analysable(page)) return;

    // The density divides by the recorded word count, not by a count of tokens in the normalised
    // text. Six hits in 400 words give 1.5.
    const double wc = crawler::field_number(page, "word_count", 0.0);
    json counts = json::array(), densities = json::array();
    std::size_t total = 0;
    double max_density = 0;
    for (const std::string& k : keys) {
      const std::size_t c = count_normalized(normalized, k);
      total += c;
      counts.push_back(c);
      if (wc > 0) {
        const double d = static_cast<double>(c) / wc * 100.0;
        // The maximum is taken from the unrounded density, so 5.04 shows as 5.0 in the row but
        // still costs the 20 points in page_quality.
        max_density = std::max(max_density, d);
        densities.push_back(round1(d));
      } else {
        // Avoids dividing by zero and still adds an entry, keeping densities aligned with counts.
        densities.push_back(0);
      }
    }
    const auto [h1, has_h1] = first_h1(page);
    const bool in_title = has_keywords && any_keyword_in(crawler::field_text(page, "title"), keys);
    const bool in_h1 = has_keywords && any_keyword_in(h1, keys);
    json row = json::object();
    row["url"] = crawler::field_text(page, "url");
    const auto wc_it = page.find("word_count");
    // The recorded number is copied as it is rather than going through the double wc; anything
    // that is not a number becomes 0.
    row["word_count"] = wc_it != page.end() && wc_it->is_number() ? *wc_it : json(0);
    row["counts"] = std::move(counts);
    row["densities"] = std::move(densities);
    row["total"] = total;
    row["quality"] = page_quality(wc, has_keywords, in_title, in_h1, max_density, has_h1);
    rows.push_back({std::move(row), total});
  });
  // Stable, so rows with equal totals keep the order of the walk. Without keywords each total is 0
  // and the walk order is the final order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.total > b.total; });

  json report = json::object();
  report["keywords"] = keywords;
  json out_rows = json::array();
  for (auto& r : rows) out_rows.push_back(std::move(r.row));
  report["rows"] = std::move(out_rows);
  report["top_words"] = words.top(40);
  // A phrase needs two occurrences over the site, whereas a single word is listed from its first.
  report["top_bigrams"] = bigrams.top(25, 2);
  report["top_trigrams"] = trigrams.top(25, 2);
  return report;
}

}  // namespace vellumkit::seo
