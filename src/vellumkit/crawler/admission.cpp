// Admission of URLs to the frontier: filters, caps and trap detection.
#include <algorithm>
#include <cctype>

#include "vellumkit/crawler/crawl_records.h"
#include "vellumkit/crawler/crawler.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/support/text.h"

namespace vellumkit::crawler {

namespace {

// Number of parameter names of a signature ("host/path?{a,b}" has two); 0 without
// a parameter part.
int signature_names(const std::string& sig) {
  const auto open = sig.find("?{");
  if (open == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(sig.begin() + static_cast<long>(open), sig.end(), ','));
}

}  // namespace

bool Crawler::_enqueue(const std::string& url, int depth) {
  // Most links of a page lead to URLs seen already: those are turned away
  // before the rules (which parse the URL and run patterns over it) are asked.
  {
    std::lock_guard lock(_visited_lock);
    if (_visited.contains(url)) return false;
  }
  if (depth > 0 && _is_resource(url)) return false;
  if (!_allowed(url, depth)) return false;
  {
    std::lock_guard lock(_visited_lock);
    if (opts_.max_pages > 0 && _visited.size() >= static_cast<std::size_t>(opts_.max_pages)) {
      return false;
    }
    if (!_visited.insert(url).second) return false;
  }
  _check_trap(url);
  {
    std::lock_guard lock(_pending_lock);
    ++_pending;
  }
  _q.push({url, depth});
  return true;
}

bool Crawler::_excluded(const std::string& lowered) {
  std::lock_guard lock(exclude_lock_);
  return std::any_of(exclude_.begin(), exclude_.end(),
                     [&](const std::string& p) { return lowered.find(p) != std::string::npos; });
}

bool Crawler::_allowed(const std::string& url, int depth, TrapCap trap_cap) {
  if (depth == 0) return true;
  if (opts_.max_depth >= 0 && depth > opts_.max_depth) return false;
  const std::string lowered = support::lower_ascii(url);
  if (_excluded(lowered)) return false;
  if (!include_.empty() && std::none_of(include_.begin(), include_.end(), [&](const auto& p) {
        return lowered.find(p) != std::string::npos;
      })) {
    return false;
  }
  if (_is_functional_url(url) || _is_junk_url(url)) return false;
  if (_cms_dup_filter && is_cms_duplicate(url, _cms)) return false;
  if (opts_.trap_threshold > 0 && trap_cap == TrapCap::apply) {
    const std::string sig = _signature(url);
    const int names = signature_names(sig);
    if (names > 0) {
      int n = 0;
      {
        std::lock_guard lock(_sig_lock);
        if (auto it = _sig_counts.find(sig); it != _sig_counts.end()) n = it->second;
      }
      const int cap = opts_.trap_threshold * (names >= 2 ? 3 : 20);
      if (n >= cap) return false;
    }
  }
  return true;
}

void Crawler::_check_trap(const std::string& url) {
  if (opts_.trap_threshold <= 0) return;
  const std::string sig = _signature(url);
  int count = 0;
  {
    std::lock_guard lock(_sig_lock);
    count = ++_sig_counts[sig];
    if (count != opts_.trap_threshold || _sig_reported.count(sig)) return;
    _sig_reported.insert(sig);
  }
  json info{{"signature", sig},
            {"suggestion", trap_suggestion(url)},
            {"count", count},
            {"is_product", trap_is_product(url)},
            {"sample", url}};
  if (opts_.on_trap) {
    pause();  // before the callback, so that the user's answer finds the crawl paused
    opts_.on_trap(info);
  }
}

void Crawler::add_exclude(std::string_view pattern) {
  std::string p(pattern);
  const auto first = p.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return;
  p = support::lower_ascii(p.substr(first, p.find_last_not_of(" \t\r\n\f\v") - first + 1));
  std::lock_guard lock(exclude_lock_);
  if (std::find(exclude_.begin(), exclude_.end(), p) == exclude_.end()) exclude_.push_back(p);
}

}  // namespace vellumkit::crawler
