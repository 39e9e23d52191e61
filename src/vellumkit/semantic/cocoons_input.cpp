// The cluster analysis's view of a run: its candidates, chosen in a light
// first pass and collected in a second, and their internal link graph.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/support/string_pool.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::semantic {

namespace {

constexpr std::size_t kAnchorChars = 80;

// The first pass reads what decides a candidate, and of its texts only whether
// they hold anything but white space; the second reads what a candidate keeps,
// with only the one text it takes when the first pass could tell which (a long
// page's two texts weigh tens of MB each).
constexpr std::string_view kChoiceFields[] = {"url", "final_url", "status", "content_type_html",
                                              "word_count"};
constexpr std::string_view kChoiceStubs[] = {"text", "content_text"};
constexpr std::string_view kCandidateFields[] = {"url",  "final_url",    "word_count",
                                                 "text", "content_text", "title",
                                                 "h1",   "hreflang",     "internal_links"};
constexpr std::string_view kWithContentText[] = {
    "url", "final_url", "word_count", "content_text", "title", "h1", "hreflang", "internal_links"};
constexpr std::string_view kWithText[] = {"url",   "final_url", "word_count", "text",
                                          "title", "h1",        "hreflang",   "internal_links"};

// Which texts of a candidate the second pass reads.
enum class Texts { both, content_text, text };

storage::FieldFilter choice_filter() {
  storage::FieldFilter f;
  f.only = kChoiceFields;
  f.stubs = kChoiceStubs;
  return f;
}

storage::FieldFilter candidate_filter(Texts texts) {
  storage::FieldFilter f;
  f.only = texts == Texts::content_text ? storage::SkipFields(kWithContentText)
           : texts == Texts::text       ? storage::SkipFields(kWithText)
                                        : storage::SkipFields(kCandidateFields);
  return f;
}

// The text project() takes is `content_text` when it is a non-empty string,
// else `text`. From the first pass's stub of `content_text`: a character tells
// it is taken, a value that is not a string that `text` is; an empty stub
// (an empty or blank string) leaves both to be read.
Texts texts_to_read(const json& choice) {
  const auto it = choice.find("content_text");
  if (it == choice.end() || !it->is_string()) return Texts::text;
  return it->get_ref<const std::string&>().empty() ? Texts::both : Texts::content_text;
}

const std::string* text_field(const json& page, const char* key) {
  const auto it = page.find(key);
  return it != page.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

long long words_of(const json& page) {
  const auto it = page.find("word_count");
  return it != page.end() && it->is_number() ? it->get<long long>() : 0;
}

// final_url, else url.
std::string page_url(const json& page) {
  const std::string* f = text_field(page, "final_url");
  if (f && !f->empty()) return *f;
  const std::string* u = text_field(page, "url");
  return u ? *u : std::string();
}

bool is_candidate(const json& page) {
  const auto html = page.find("content_type_html");
  if (html == page.end() || !html->is_boolean() || !html->get<bool>()) return false;
  const auto st = page.find("status");
  if (st == page.end() || !st->is_number()) return false;
  const double status = st->get<double>();
  if (status < 200 || status >= 300) return false;
  if (words_of(page) < MIN_WORDS) return false;
  const std::string* text = text_field(page, "text");
  if (!text || support::trim_space(*text).empty()) return false;
  return !is_listing_url(page_url(page));
}

bool broken_status(const json& status) {
  return status.is_number_integer() && status.get<long long>() >= 400;
}

// A crawled URL form is broken when the last record naming it (final_url,
// then url) has a broken status.
void note_status(std::unordered_set<std::string>& broken, const json& page) {
  const auto st = page.find("status");
  const bool is_broken = st != page.end() && broken_status(*st);
  for (const char* key : {"final_url", "url"}) {
    if (const std::string* u = text_field(page, key); u && !u->empty()) {
      if (is_broken) {
        broken.insert(crawler::strip_url(*u));
      } else {
        broken.erase(crawler::strip_url(*u));
      }
    }
  }
}

// The page's text is moved into the candidate: the record is dropped after.
detail::Candidate project(json& page, const std::string& form,
                          const std::unordered_set<std::string>& broken) {
  detail::Candidate c;
  c.url = form;
  c.words = words_of(page);
  const auto content = page.find("content_text");
  const auto text = page.find("text");
  if (content != page.end() && content->is_string() &&
      !content->get_ref<const std::string&>().empty()) {
    c.text = std::move(content->get_ref<std::string&>());
  } else if (text != page.end() && text->is_string()) {
    c.text = std::move(text->get_ref<std::string&>());
  }
  c.label_page = {{"title", page.value("title", json())}, {"h1", page.value("h1", json())}};
  const json hreflang = page.value("hreflang", json::array());
  for (const json& h : hreflang.is_array() ? hreflang : json::array()) {
    if (h.is_object() && h.value("url", json()).is_string()) {
      c.hreflang.push_back(crawler::strip_url(h["url"].get<std::string>()));
    }
  }
  const json links = page.value("internal_links", json::array());
  for (const json& l : links.is_array() ? links : json::array()) {
    if (!l.is_object() || !l.value("url", json()).is_string()) continue;
    detail::CandidateLink link;
    link.target = crawler::strip_url(l["url"].get<std::string>());
    if (broken.count(link.target) > 0) c.broken_source = true;
    const json anchor = l.value("anchor", json());
    if (anchor.is_string()) {
      link.anchor = std::string(support::prefix_code_points(
          support::trim_space(anchor.get_ref<const std::string&>()), kAnchorChars));
    }
    link.nofollow = l.value("nofollow", json(false)) == json(true);
    const json ctxs = l.value("ctxs", json::array());
    for (const json& set : ctxs.is_array() ? ctxs : json::array()) {
      if (!set.is_array()) continue;
      std::vector<std::string> toks;
      for (const json& t : set) {
        if (t.is_string()) toks.push_back(t.get<std::string>());
      }
      link.ctxs.push_back(std::move(toks));
    }
    c.links.push_back(std::move(link));
  }
  return c;
}

struct Slot {
  std::size_t form;  // number of the form in the pool of forms
  std::size_t ordinal;
  long long words;
  Texts texts;
};

}  // namespace

bool is_listing_url(std::string_view url) {
  const auto parts = support::split_url(url);
  const std::string path = support::lower_unicode(parts ? parts->path : std::string(url));
  for (std::string_view bit :
       {"/page/", "/feed", "/tag/", "/author/", "/category/", "/comment-page-"}) {
    if (path.find(bit) != std::string::npos) return true;
  }
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  const std::string_view last =
      p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1);
  return !last.empty() &&
         std::all_of(last.begin(), last.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

namespace detail {

std::string first_segment(std::string_view url) {
  const auto parts = support::split_url(url);
  const std::string path = parts ? parts->path : std::string(url);
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) return path.substr(start, end - start);
    start = end + 1;
  }
  return "";
}

std::vector<std::string> exclusion_tokens(const json& exclude) {
  std::vector<std::string> raw;
  if (exclude.is_string()) {
    std::string cur;
    for (char ch : exclude.get<std::string>()) {
      if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' ||
          ch == '\v') {
        raw.push_back(std::move(cur));
        cur.clear();
      } else {
        cur += ch;
      }
    }
    raw.push_back(std::move(cur));
  } else if (exclude.is_array()) {
    for (const json& t : exclude) {
      if (t.is_string()) raw.push_back(t.get<std::string>());
    }
  }
  std::vector<std::string> out;
  for (const std::string& t : raw) {
    std::string tok = support::lower_unicode(support::trim_space(t));
    if (!tok.empty()) out.push_back(std::move(tok));
  }
  return out;
}

Corpus collect_corpus(const storage::ReReadableSource& pages) {
  Corpus corpus;
  std::vector<Slot> slots;  // one per form, numbered as in the pool
  support::StringPool forms_seen;
  const storage::FieldFilter choice = choice_filter();
  {
    auto stream = pages();
    stream->narrow(choice);
    std::size_t ordinal = 0;
    for (; auto page = stream->next(); ++ordinal) {
      if (!page->is_object()) continue;
      note_status(corpus.broken, *page);
      if (!is_candidate(*page)) continue;
      const long long words = words_of(*page);
      const auto [n, fresh] = forms_seen.insert(crawler::strip_url(page_url(*page)));
      if (fresh) {
        slots.push_back({n, ordinal, words, texts_to_read(*page)});
      } else if (words > slots[n].words) {
        slots[n].ordinal = ordinal;
        slots[n].words = words;
        slots[n].texts = texts_to_read(*page);
      }
    }
  }
  corpus.total = slots.size();
  if (slots.size() > MAX_DOCS) {
    std::stable_sort(slots.begin(), slots.end(),
                     [](const Slot& a, const Slot& b) { return a.words > b.words; });
    slots.resize(MAX_DOCS);
  }
  std::unordered_map<std::size_t, std::size_t> wanted;  // ordinal -> analysis index
  std::vector<std::string> forms;                       // per analysis index
  std::vector<Texts> texts;                             // per analysis index
  forms.reserve(slots.size());
  texts.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    wanted[slots[i].ordinal] = i;
    forms.emplace_back(forms_seen[slots[i].form]);
    texts.push_back(slots[i].texts);
  }
  // The forms of the candidates left out by the cap go now.
  std::vector<Slot>().swap(slots);
  forms_seen.clear();
  std::vector<std::optional<Candidate>> chosen(forms.size());
  const storage::FieldFilter keep[] = {candidate_filter(Texts::both),
                                       candidate_filter(Texts::content_text),
                                       candidate_filter(Texts::text)};
  auto stream = pages();
  // Records that are not chosen are passed over undecoded.
  for (std::size_t ordinal = 0, found = 0; found < wanted.size(); ++ordinal) {
    const auto it = wanted.find(ordinal);
    if (it == wanted.end()) {
      if (!stream->pass()) break;
      continue;
    }
    ++found;
    stream->narrow(keep[static_cast<std::size_t>(texts[it->second])]);
    auto page = stream->next();
    if (!page) break;
    if (!page->is_object()) continue;
    chosen[it->second] = project(*page, forms[it->second], corpus.broken);
  }
  // A run that changed between the two passes loses the pages it no longer has.
  for (auto& c : chosen) {
    if (c) corpus.candidates.push_back(std::move(*c));
  }
  return corpus;
}

}  // namespace detail

}  // namespace vellumkit::semantic
