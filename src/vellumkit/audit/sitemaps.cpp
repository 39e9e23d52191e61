// Sitemap discovery: robots.txt declarations and the two usual addresses, a FIFO
// queue of documents (indexes add their children), page URLs of the site only.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "vellumkit/audit/robots.h"
#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::audit {

namespace {

// Lower-cased, with one leading "www." removed.
std::string bare_host(std::string_view netloc) {
  std::string host = support::lower_ascii(netloc);
  if (host.rfind("www.", 0) == 0) host.erase(0, 4);
  return host;
}

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

// The element's own text and CDATA, trimmed. Entity references are not expanded, so
// a document cannot make this walk blow up through nested entities.
std::string text_of(const xmlNode* node) {
  std::string out;
  for (const xmlNode* c = node->children; c; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      out += reinterpret_cast<const char*>(c->content);
    }
  }
  return std::string(support::trim_space(out));
}

// Next element in document order, without recursion (depth is the parser's business).
const xmlNode* next_node(const xmlNode* node) {
  if (node->children && node->type == XML_ELEMENT_NODE) return node->children;
  while (node) {
    if (node->next) return node->next;
    node = node->parent;
    if (node && node->type != XML_ELEMENT_NODE) return nullptr;
  }
  return nullptr;
}

// `loc` children of every element named `parent`, in document order.
std::vector<std::string> locs_under(const xmlNode* root, const char* parent) {
  std::vector<std::string> out;
  for (const xmlNode* n = root; n; n = next_node(n)) {
    if (!named(n, parent)) continue;
    for (const xmlNode* c = n->children; c; c = c->next) {
      if (!named(c, "loc")) continue;
      std::string loc = text_of(c);
      if (!loc.empty()) out.push_back(std::move(loc));
    }
  }
  return out;
}

bool contains_element(const xmlNode* root, const char* name) {
  for (const xmlNode* n = root; n; n = next_node(n)) {
    if (named(n, name)) return true;
  }
  return false;
}

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

SitemapDocument parse_sitemap(std::string_view text) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  SitemapDocument out;
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return out;
  // The text is already UTF-8: the document's own encoding declaration is ignored.
  // No network, no entity substitution; the parser keeps its default size limits.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR |
                      XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
  std::unique_ptr<xmlDoc, FreeDoc> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", options));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return out;
  out.is_index = contains_element(root, "sitemapindex");
  out.locs = locs_under(root, out.is_index ? "sitemap" : "url");
  return out;
}

std::vector<std::string> fetch_sitemaps(support::net::HttpClient& session,
                                        std::string_view start_url, std::string_view domain,
                                        double timeout) {
  const auto parts = support::split_url(start_url);
  const std::string root = parts ? parts->scheme + "://" + parts->netloc : std::string();
  const std::string site = bare_host(domain);

  std::deque<std::string> queue;
  std::unordered_set<std::string> queued;
  auto push = [&](std::string url) {
    if (queued.insert(url).second) queue.push_back(std::move(url));
  };
  for (auto& declared : _sitemaps_from_robots(session, root, timeout)) push(std::move(declared));
  push(root + "/sitemap.xml");
  push(root + "/sitemap_index.xml");

  std::unordered_set<std::string> requested;
  std::set<std::string> pages;
  while (!queue.empty() && requested.size() < static_cast<std::size_t>(MAX_SITEMAPS)) {
    std::string url = std::move(queue.front());
    queue.pop_front();
    if (!requested.insert(url).second) continue;
    const auto text = _get_text(session, url, timeout);
    if (!text || text->empty()) continue;
    const SitemapDocument doc = parse_sitemap(*text);
    if (doc.is_index) {
      for (const auto& child : doc.locs) {
        if (!requested.count(child)) queue.push_back(child);
      }
      continue;
    }
    for (const auto& loc : doc.locs) {
      const auto page = support::split_url(loc);
      if (page && bare_host(page->netloc) == site) pages.insert(crawler::strip_url(loc));
    }
  }
  return {pages.begin(), pages.end()};
}

}  // namespace vellumkit::audit
