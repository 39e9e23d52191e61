// Sitemap documents: lenient XML reading, capped gzip decompression, and the whole
// discovery through a fake session that serves the input as the site's sitemap.xml
// (gzip documents are recognised by their bytes, an index sends it to its children).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vellumkit/audit/robots.h"

namespace {

namespace net = vellumkit::support::net;

class Site final : public net::HttpClient {
 public:
  explicit Site(std::string sitemap) : sitemap_(std::move(sitemap)) {}
  net::Response fetch(const net::Request& request) override {
    net::Response r;
    r.final_url = request.url;
    r.status = 404;
    if (request.url == "https://fuzz.test/sitemap.xml") {
      r.status = 200;
      r.body = sitemap_;
    } else if (request.url != "https://fuzz.test/robots.txt" &&
               request.url != "https://fuzz.test/sitemap_index.xml") {
      // A child of an index.
      r.status = 200;
      r.body = "<urlset><url><loc>https://fuzz.test/child</loc></url></urlset>";
    }
    return r;
  }

 private:
  std::string sitemap_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vellumkit::audit::parse_sitemap(bytes);
  if (auto text = vellumkit::audit::gunzip_capped(bytes, 1 << 20)) {
    vellumkit::audit::parse_sitemap(*text);
  }
  Site site{std::string(bytes)};
  vellumkit::audit::fetch_sitemaps(site, "https://fuzz.test/", "fuzz.test", 1);
  return 0;
}
