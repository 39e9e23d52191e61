// What the crawled site controls at the start of a crawl and in each answer: the
// site information (home page, robots.txt, probes) read through a fake session
// that answers every request with the fuzz input, the Retry-After value, and the
// trap suggestion of a URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vellumkit/audit/siteinfo.h"
#include "vellumkit/crawler/crawl_records.h"

namespace {

namespace net = vellumkit::support::net;

// Answers every request with the input as body and as the headers the crawl reads.
class Echo final : public net::HttpClient {
 public:
  explicit Echo(std::string body) : body_(std::move(body)) {}
  net::Response fetch(const net::Request& request) override {
    net::Response r;
    r.status = body_.empty() ? 404 : 200;
    r.final_url = body_.size() % 2 ? request.url : body_;
    r.body = body_;
    for (const char* name : {"Content-Type", "Content-Signal", "Retry-After", "Location"}) {
      r.headers.add(name, body_);
    }
    return r;
  }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Echo echo(text);
  vellumkit::audit::site_info(echo, "https://fuzz.test/", "fuzz.test", 1);
  vellumkit::crawler::_parse_retry_after(text);
  vellumkit::crawler::trap_suggestion(text);
  vellumkit::crawler::trap_is_product(text);
  vellumkit::crawler::response_record("https://fuzz.test/", text, echo.fetch({}), nullptr, 0);
  return 0;
}
