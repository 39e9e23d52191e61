// libFuzzer target: page extraction on arbitrary bytes, with custom rules of every kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellumkit/extractor/extractor.h"
#include "vellumkit/support/body_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line (up to 200 bytes) is used as a CSS selector and an XPath expression,
  // the rest as the page body.
  std::string_view selector = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{200}));
  std::string_view body = bytes.substr(std::min(bytes.size(), selector.size() + 1));
  static const vellumkit::json base_rules = vellumkit::json::parse(R"([
      {"name":"r","selector":"<h1[^>]*>(.*?)</h1>","type":"regex"}])");
  vellumkit::json rules = base_rules;
  std::string sel(selector);
  rules.push_back({{"name", "c"}, {"selector", sel}});
  rules.push_back({{"name", "x"}, {"selector", sel}, {"type", "xpath"}});
  std::string html = vellumkit::support::decode_body(body, "").text;
  vellumkit::json record =
      vellumkit::extractor::extract("https://example.com/a/b?c=d", html, rules);
  (void)record.dump();
  return 0;
}
