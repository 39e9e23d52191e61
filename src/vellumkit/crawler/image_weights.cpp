// Image weights: the byte size of every image of a page, each image URL
// measured once per crawl, from its headers whenever they tell.
#include <charconv>

#include "vellumkit/crawler/crawler.h"

namespace vellumkit::crawler {

namespace net = support::net;

namespace {

// Content-Length as an integer; nothing when absent or not an integer.
std::optional<std::int64_t> content_length(const net::Response& answer) {
  if (!answer.headers.has("Content-Length")) return std::nullopt;
  const std::string text = answer.headers.get("Content-Length");
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

void Crawler::_add_image_weights(json& record) {
  std::int64_t total = 0;
  for (json& image : record["images"]) {
    if (!image.is_object()) continue;
    const json src = image.value("src", json());
    const std::int64_t size = _image_size(src.is_string() ? src.get<std::string>() : "");
    image["size_bytes"] = size;
    total += size;
  }
  record["images_weight"] = total;
}

std::int64_t Crawler::_image_size(const std::string& url) {
  if (url.empty()) return 0;
  {
    std::lock_guard lock(_img_lock);
    if (auto it = _img_size_cache.find(url); it != _img_size_cache.end()) return it->second;
  }
  // Image requests share the crawl's pace but not its breathing pauses.
  if (limiter_.acquire_unless(*stop_)) return 0;
  net::Request request = head_request(url, TIMEOUT);
  const net::Response head = _session->fetch(request);
  std::int64_t size = 0;
  if (head.answered()) {
    const auto declared = content_length(head);
    if (head.headers.has("Content-Length") && head.status < 400) {
      size = declared.value_or(0);
    } else {
      // No size in the headers: read the body, counted up to the cap, never kept.
      request.method = net::Method::get;
      request.body = net::BodyMode::count;
      request.body_cap = IMG_SIZE_CAP;
      const net::Response get = _session->fetch(request);
      if (get.answered() && get.status < 400) {
        if (get.headers.has("Content-Length")) {
          size = content_length(get).value_or(0);
        } else if (get.ok()) {
          size = static_cast<std::int64_t>(get.body_bytes);
        }
      }
    }
  }
  if (stop_->is_set()) return size;  // a cut transfer is not a measure to keep
  std::lock_guard lock(_img_lock);
  _img_size_cache[url] = size;
  return size;
}

}  // namespace vellumkit::crawler
