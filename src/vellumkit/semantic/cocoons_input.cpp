// The cluster analysis's view of a run: its candidates, chosen in a light
// first pass and collected in a second, and their internal link graph.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/semantic/cocoons_detail.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::semantic {

namespace {

constexpr std::size_t kAnchorChars = 80;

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

void note_status(std::unordered_map<std::string, json>& map, const json& page) {
  const json status = page.value("status", json());
  for (const char* key : {"final_url", "url"}) {
    if (const std::string* u = text_field(page, key); u && !u->empty()) {
      map[crawler::strip_url(*u)] = status;
    }
  }
}

detail::Candidate project(const json& page, const std::string& form,
                          const std::unordered_map<std::string, json>& status) {
  detail::Candidate c;
  c.url = form;
  c.words = words_of(page);
  const std::string* content = text_field(page, "content_text");
  const std::string* text = text_field(page, "text");
  c.text = content && !content->empty() ? *content : text ? *text : std::string();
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
    const auto st = status.find(link.target);
    if (st != status.end() && broken_status(st->second)) c.broken_source = true;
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
  std::string form;
  std::size_t ordinal;
  long long words;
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
  std::vector<Slot> slots;
  std::unordered_map<std::string, std::size_t> slot_of;
  {
    auto stream = pages();
    std::size_t ordinal = 0;
    for (; auto page = stream->next(); ++ordinal) {
      if (!page->is_object()) continue;
      note_status(corpus.status, *page);
      if (!is_candidate(*page)) continue;
      std::string form = crawler::strip_url(page_url(*page));
      const long long words = words_of(*page);
      const auto [it, fresh] = slot_of.try_emplace(form, slots.size());
      if (fresh) {
        slots.push_back({std::move(form), ordinal, words});
      } else if (words > slots[it->second].words) {
        slots[it->second].ordinal = ordinal;
        slots[it->second].words = words;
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
  for (std::size_t i = 0; i < slots.size(); ++i) wanted[slots[i].ordinal] = i;
  std::vector<std::optional<Candidate>> chosen(slots.size());
  auto stream = pages();
  std::size_t ordinal = 0;
  for (; auto page = stream->next(); ++ordinal) {
    const auto it = wanted.find(ordinal);
    if (it == wanted.end() || !page->is_object()) continue;
    chosen[it->second] = project(*page, slots[it->second].form, corpus.status);
  }
  // A run that changed between the two passes loses the pages it no longer has.
  for (auto& c : chosen) {
    if (c) corpus.candidates.push_back(std::move(*c));
  }
  return corpus;
}

}  // namespace detail

}  // namespace vellumkit::semantic
