// robots.txt: grouping, blocking and the Sitemap lines, through a fake session.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vellumkit/audit/robots.h"

namespace {

// Answers every request with the fuzz input.
class Echo final : public vellumkit::support::net::HttpClient {
 public:
  explicit Echo(std::string body) : body_(std::move(body)) {}
  vellumkit::support::net::Response fetch(const vellumkit::support::net::Request&) override {
    vellumkit::support::net::Response r;
    r.status = 200;
    r.body = body_;
    return r;
  }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto groups = vellumkit::audit::_parse_robots_blocks(text);
  vellumkit::audit::_is_blocked(groups, "GPTBot");
  Echo echo(text);
  vellumkit::audit::_sitemaps_from_robots(echo, "http://fuzz.test", 1);
  return 0;
}
