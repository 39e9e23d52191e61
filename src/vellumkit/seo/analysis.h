// Text analytics of a run: the keyword report with its quality
// score, the top words and phrases of the site or of one page. The
// near-duplicate detection is in near_duplicates.h; the normalisation that
// all of them share in text_norm.h.
//
//   json report = seo::keyword_report(seo::walk(*stream), {"seo", "audit"});
//   json words = seo::top_words(seo::walk(pages));            // [[term, n], ...]
//
// Every function walks its pages once, holding the counters and the rows but
// never the page texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vellumkit/seo/page_walk.h"
#include "vellumkit/support/json.h"

namespace vellumkit::seo {

// Counts terms, remembering the order in which each was first seen.
class TermCounter {
 public:
  void add(std::string_view term);
  std::size_t size() const { return counts_.size(); }
  // [[term, count], ...]: at least min_count, largest count first, ties in
  // first-seen order, at most `limit` entries.
  json top(std::size_t limit, std::size_t min_count = 1) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::vector<std::string_view> terms_;  // views of index_'s keys (stable)
  std::vector<std::size_t> counts_;
};

// The words of one normalised text into a counter: tokens of 3 or more
// characters, stop words and numbers skipped.
void count_words(std::string_view normalized, TermCounter& counter);
// The n-word phrases of one normalised text into a counter: windows of n
// tokens of 2 or more characters, neither starting nor ending with a stop
// word, without a token made of digits only.
void count_phrases(std::string_view normalized, std::size_t n, TermCounter& counter);

json top_words(const PageWalk& pages, std::size_t limit = 40);
json top_ngrams(const PageWalk& pages, std::size_t n, std::size_t limit = 25,
                std::size_t min_count = 2);

// {words, bigrams, trigrams} of one text, limit 15, a phrase seen once qualifies.
json page_ngrams(std::string_view text);

// Quality of a page (0 to 100): W its word count, `kw_in_title`/`kw_in_h1`
// whether a keyword occurs there, `max_density` the largest keyword density.
int page_quality(double words, bool has_keywords, bool kw_in_title, bool kw_in_h1,
                 double max_density, bool has_h1);

// {keywords, rows, top_words, top_bigrams, top_trigrams}, in one walk.
json keyword_report(const PageWalk& pages, const std::vector<std::string>& keywords);

// The keywords of the "kw" parameter: split at ",", trimmed, empty ones dropped.
std::vector<std::string> split_keywords(std::string_view kw);

// x rounded to one decimal, halves of the exact binary value to even.
double round1(double x);

}  // namespace vellumkit::seo
