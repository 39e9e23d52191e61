// libFuzzer target: every URL rule on arbitrary text, plus resolution against a base.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vellumkit/crawler/url_rules.h"
#include "vellumkit/support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  using namespace vellumkit::crawler;
  (void)normaliser_url_depart(url);
  (void)_same_domain(url, "example.com");
  auto normal = _normalise(url, "example.com", "https");
  if (normal) {
    // The normal form is a fixed point.
    if (_normalise(*normal, "example.com", "https") != normal) __builtin_trap();
  }
  (void)strip_url(url);
  (void)_is_junk_url(url);
  (void)_is_functional_url(url);
  (void)_is_resource(url);
  (void)_signature(url);
  (void)is_cms_duplicate(url, "Drupal");
  (void)vellumkit::support::resolve_url("https://example.com/a/b?q=1", url);
  return 0;
}
