// Sitemap documents: lenient XML reading and capped gzip decompression.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellumkit/audit/robots.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vellumkit::audit::parse_sitemap(bytes);
  if (auto text = vellumkit::audit::gunzip_capped(bytes, 1 << 20)) {
    vellumkit::audit::parse_sitemap(*text);
  }
  return 0;
}
