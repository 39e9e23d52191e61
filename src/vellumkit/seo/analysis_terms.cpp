// Term counting of the text analytics: top words, top phrases, page n-grams.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/text_norm.h"

namespace vellumkit::seo {

// index_ maps a term to its slot, the shared position in terms_ and counts_, so the three must
// grow together. The lookup takes the view directly; a string is built just for a new term.
void TermCounter::add(std::string_view term) {
  if (const auto it = index_.find(term); it != index_.end()) {
    ++counts_[it->second];
    return;
  }
  // The new slot is the size of counts_ before the push below, so the emplace has to come first.
  const auto [it, added] = index_.emplace(std::string(term), counts_.size());
  terms_.push_back(it->first);
  counts_.push_back(1);
}

// Sorts slot numbers rather than the terms, and puts only the first `keep` of them in order. With
// a=2, b=3, c=2 in first-seen order and a limit of 2, the result is b, a.
json TermCounter::top(std::size_t limit, std::size_t min_count) const {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i] >= min_count) order.push_back(i);
  }
  // A lower slot was seen earlier, so it settles ties. partial_sort is not stable and would
  // otherwise leave tied terms in an unspecified order.
  const auto before = [this](std::size_t a, std::size_t b) {
    return counts_[a] != counts_[b] ? counts_[a] > counts_[b] : a < b;
  };
  const std::size_t keep = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    before);
  json out = json::array();
  for (std::size_t k = 0; k < keep; ++k) {
    // The term is copied into a string, so the result can outlive the counter.
    out.push_back(json::array({std::string(terms_[order[k]]), counts_[order[k]]}));
  }
  return out;
}

// The counter copies a term when it is new, so it may outlive the text the tokens came from.
void count_words(std::string_view normalized, TermCounter& counter) {
  for (const std::string_view token : tokens(normalized, 3)) {
    if (is_stop_word(token) || is_digits(token)) continue;
    counter.add(token);
  }
}

// Slides a window of n tokens over the text. Five tokens and n = 3 give windows starting at 0, 1
// and 2. Tokens under two characters are gone before the windows are formed, so their neighbours
// count as adjacent.
void count_phrases(std::string_view normalized, std::size_t n, TermCounter& counter) {
  if (n == 0) return;
  const std::vector<std::string_view> toks = tokens(normalized, 2);
  if (toks.size() < n) return;
  // Tokens made of digits break every window that holds them.
  std::vector<char> digits(toks.size());
  // Computed once per token, since a token can belong to up to n windows.
  for (std::size_t i = 0; i < toks.size(); ++i) digits[i] = is_digits(toks[i]) ? 1 : 0;
  std::string phrase;
  for (std::size_t i = 0; i + n <= toks.size(); ++i) {
    // Just the two ends are tested: a trigram may hold a stop word in its middle. For n = 1 both
    // tests look at the same token.
    if (is_stop_word(toks[i]) || is_stop_word(toks[i + n - 1])) continue;
    if (std::any_of(digits.begin() + static_cast<std::ptrdiff_t>(i),
                    digits.begin() + static_cast<std::ptrdiff_t>(i + n),
                    [](char d) { return d != 0; })) {
      continue;
    }
    // The buffer is reused from window to window. Tokens are joined by one space, whatever
    // separated them in the text.
    phrase.assign(toks[i]);
    for (std::size_t k = 1; k < n; ++k) {
      phrase.push_back(' ');
      phrase.append(toks[i + k]);
    }
    counter.add(phrase);
  }
}

namespace {

// The page's text, or nullptr when it has none.
const std::string* page_text(const json& page) {
  // The pointer refers to the string field_text returned, so callers use it inside the walk
  // callback and do not keep it.
  const std::string& text = crawler::field_text(page, "text");
  return text.empty() ? nullptr : &text;
}

}  // namespace

json top_words(const PageWalk& pages, std::size_t limit) {
  TermCounter counter;
  for_each_page(pages, [&](const json& page) {
    // The temporary normalised text lives until count_words returns, which covers the token views
    // used there.
    if (const std::string* text = page_text(page)) count_words(normalize_text(*text), counter);
  });
  return counter.top(limit);
}

json top_ngrams(const PageWalk& pages, std::size_t n, std::size_t limit, std::size_t min_count) {
  // One counter serves the whole walk, so min_count applies to the site total: a phrase seen once
  // on each of two pages passes a minimum of 2. Windows do not run across pages.
  TermCounter counter;
  for_each_page(pages, [&](const json& page) {
    if (const std::string* text = page_text(page)) {
      count_phrases(normalize_text(*text), n, counter);
    }
  });
  return counter.top(limit, min_count);
}

json page_ngrams(std::string_view text) {
  const std::string normalized = normalize_text(text);
  TermCounter words, bigrams, trigrams;
  count_words(normalized, words);
  count_phrases(normalized, 2, bigrams);
  count_phrases(normalized, 3, trigrams);
  json out = json::object();
  out["words"] = words.top(15);
  out["bigrams"] = bigrams.top(15);
  out["trigrams"] = trigrams.top(15);
  return out;
}

// Formats to one decimal and parses the result back. 0.25 is an exact tie and gives 0.2; 0.35 is
// stored slightly below its decimal value and gives 0.3. Infinities and NaN are returned
// unchanged.
double round1(double x) {
  if (!std::isfinite(x)) return x;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);  // exact binary value, ties to even
  return std::strtod(buf, nullptr);
}

}  // namespace vellumkit::seo
