/*
 * Collects the link targets of a run in one pass over its pages and labels them at the end.
 * gather_targets hands each page to a Collector, which notes the page's own URLs and hosts, cleans
 * its links and merges repeats into one Target. Scope depends on the complete set of crawled
 * hosts, so finish runs after the last page and only then assigns scope and category.
 * clean_link_url decides which links enter at all.
 */
#include "vellumkit/linkcheck/targets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::linkcheck {

namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";

// Extensions are written in lower case with their dot because resource_type compares them exactly
// with what extension_of returns.
struct ResourceKind {
  std::string_view type;
  std::vector<std::string_view> exts;
};

const std::array<ResourceKind, 8>& resource_kinds() {
  static const std::array<ResourceKind, 8> kinds = {{
      {"pdf", {".pdf"}},
      {"document", {".doc", ".docx", ".odt", ".rtf", ".txt"}},
      {"tableur", {".xls", ".xlsx", ".csv", ".ods"}},
      {"présentation", {".ppt", ".pptx", ".odp"}},
      {"image",
       {".jpg", ".jpeg", ".png", ".gif", ".webp", ".svg", ".bmp", ".ico", ".tif", ".tiff", ".avif",
        ".heic"}},
      {"vidéo", {".mp4", ".webm", ".mov", ".avi", ".wmv", ".mkv", ".m4v"}},
      {"audio", {".mp3", ".wav", ".ogg", ".flac", ".aac", ".m4a"}},
      {"archive", {".zip", ".rar", ".7z", ".gz", ".tar", ".bz2"}},
  }};
  return kinds;
}

// The lower-cased extension of the URL's last path segment, "" when none.
std::string extension_of(std::string_view url) {
  const auto parts = support::split_url(url);
  if (!parts) return "";
  const std::string_view path = parts->path_without_params();
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "/v1.2/page" the dot is at 3 and the
  // slash at 5, so there is no extension, while "/a/b.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return support::lower_ascii(path.substr(dot));
}

std::string text_field(const json& page, const char* key) {
  const auto it = page.find(key);
  return it != page.end() && it->is_string() ? it->get<std::string>() : "";
}

class Collector {
 public:
  void page(const json& page) {
    if (!page.is_object()) return;
    const std::string url = text_field(page, "url");
    const std::string final_url = text_field(page, "final_url");
    const json status = page.value("status", json());
    // A redirected page is recorded under both its addresses, and both hosts count as the site's
    // own. A later page with the same stripped URL replaces the earlier status.
    for (const std::string* u : {&url, &final_url}) {
      if (u->empty()) continue;
      out_.crawl_status[crawler::strip_url(*u)] = status;
      hosts_.insert(netloc_of(*u));
    }
    const std::string& source = !final_url.empty() ? final_url : url;
    for (const char* list : {"internal_links", "external_links"}) {
      const auto it = page.find(list);
      if (it == page.end() || !it->is_array()) continue;
      for (const json& link : *it) {
        if (!link.is_object()) continue;
        if (auto cleaned = clean_link_url(text_field(link, "url")))
          add(std::move(*cleaned), source);
      }
    }
  }

  // The host set is complete only once the last page is in: a link on page one to a host first
  // crawled on page two would otherwise be labelled "externe". The result is moved out, so call
  // this once, last.
  Gathered finish() {
    for (Target& t : out_.targets) {
      if (hosts_.count(netloc_of(t.url))) {
        t.scope = crawler::_is_resource(t.url) ? "ressource" : "interne";
      } else {
        t.scope = "externe";
      }
      // Junk is tested first, so a URL matching both rules ends up technical.
      if (crawler::_is_junk_url(t.url)) {
        t.category = Category::technical;
      } else if (crawler::_is_functional_url(t.url)) {
        t.category = Category::functional;
      }
    }
    return std::move(out_);
  }

 private:
  void add(std::string url, const std::string& source) {
    // The index holds positions rather than pointers, since push_back may move the targets in
    // memory.
    auto [it, fresh] = index_.try_emplace(url, out_.targets.size());
    if (fresh) {
      Target t;
      t.url = std::move(url);
      t.count = 1;
      if (!source.empty()) t.froms.push_back(source);
      out_.targets.push_back(std::move(t));
      return;
    }
    Target& t = out_.targets[it->second];
    // Counted before the checks below, so count keeps rising when the source is empty, already
    // listed or beyond the cap: 500 links from 300 pages give a count of 500 and 200 froms.
    ++t.count;
    if (source.empty() || t.froms.size() >= MAX_FROMS) return;
    if (std::find(t.froms.begin(), t.froms.end(), source) == t.froms.end()) {
      t.froms.push_back(source);
    }
  }

  Gathered out_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_set<std::string> hosts_;
};

}  // namespace

std::optional<std::string> clean_link_url(std::string_view raw) {
  const auto first = raw.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  std::string url(raw.substr(first, raw.find_last_not_of(kSpace) - first + 1));
  if (url.find_first_of(" \t\r\n\"<>") != std::string::npos) return std::nullopt;
  if (url.rfind("//", 0) == 0) url.insert(0, "https:");
  const auto parts = support::split_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->netloc.empty()) {
    return std::nullopt;
  }
  return url;
}

std::string netloc_of(std::string_view url) {
  const auto parts = support::split_url(url);
  return parts ? parts->netloc : "";
}

std::string resource_type(std::string_view url) {
  const std::string ext = extension_of(url);
  for (const auto& kind : resource_kinds()) {
    if (std::find(kind.exts.begin(), kind.exts.end(), ext) != kind.exts.end()) {
      return std::string(kind.type);
    }
  }
  return "fichier";
}

Gathered gather_targets(storage::PageSource& pages) {
  Collector collector;
  while (auto page = pages.next()) collector.page(*page);
  return collector.finish();
}

}  // namespace vellumkit::linkcheck
