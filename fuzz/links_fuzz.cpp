// Link extraction with the page address under the input's control too: the first
// line (up to 300 bytes) is the page URL, the rest the HTML. Every link kept is an
// absolute http(s) URL, an internal link is on the page's own host, and the crawl's
// normal form of an internal link is a fixed point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/extractor/links.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace {

namespace ex = vellumkit::extractor;
namespace support = vellumkit::support;

// The page URL in the form its links resolve to (an internationalised host in ASCII).
std::optional<support::UrlParts> own_parts(std::string_view page_url) {
  if (auto self = support::resolve_url(page_url, "")) return support::split_url(*self);
  return support::split_url(page_url);
}

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s: '%.*s' / '%.*s'\n", what, static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
  __builtin_trap();
}

void check_links(const vellumkit::json& links, std::string_view page_url, bool internal) {
  const auto page = own_parts(page_url);
  for (const auto& link : links) {
    const std::string& url = link.at("url").get_ref<const std::string&>();
    const auto parts = support::split_url(url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      fail("link not absolute http(s)", url, page_url);
    }
    if (!internal) continue;
    if (!page || ex::_norm_netloc(parts->scheme, parts->netloc) !=
                     ex::_norm_netloc(page->scheme, page->netloc)) {
      fail("internal link on another host", url, page_url);
    }
    if (page->scheme != "http" && page->scheme != "https") continue;  // never crawled
    const std::string domain = support::lower_ascii(page->netloc);
    const auto normal = vellumkit::crawler::_normalise(url, domain, page->scheme);
    if (normal && vellumkit::crawler::_normalise(*normal, domain, page->scheme) != normal) {
      fail("normal form not a fixed point", url, *normal);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view page_url = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{300}));
  const std::string_view html = bytes.substr(std::min(bytes.size(), page_url.size() + 1));
  const ex::HtmlDoc doc = ex::parse_html(html);
  const ex::DocumentIndex index = ex::index_document(doc.get());
  const ex::PageLinks links = ex::page_links(index, page_url);
  check_links(links.internal, page_url, true);
  check_links(links.external, page_url, false);
  (void)ex::_uncrawlable_links(index).dump();
  (void)ex::_invalid_links(index).dump();
  (void)ex::_insecure_resources(index, page_url).dump();
  return 0;
}
