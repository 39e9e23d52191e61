// Page records and sources shared by the export tests.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/exporter/flat.h"
#include "vellumkit/storage/page_source.h"

namespace vktest {

using vellumkit::json;

// An indexable HTML page answered 200, with the default fields.
inline json html_page(const std::string& url) {
  json rec = {{"url", url}, {"final_url", url}, {"status", 200}};
  rec.update(vellumkit::crawler::_blank_fields());
  rec["content_type_html"] = true;
  rec["indexable"] = true;
  rec["title"] = "Page " + url;
  return rec;
}

inline vellumkit::storage::ReReadableSource source_of(json pages) {
  return vellumkit::exporter::list_source(std::make_shared<const json>(std::move(pages)));
}

// A source that counts how many walks it opened and can fail after `fail_after` pages.
class CountingSource {
 public:
  explicit CountingSource(json pages, long fail_after = -1)
      : pages_(std::make_shared<const json>(std::move(pages))), fail_after_(fail_after) {}
  vellumkit::storage::ReReadableSource source() {
    return [this]() -> vellumkit::storage::PageSourcePtr {
      ++opened;
      return std::make_unique<Stream>(pages_, fail_after_);
    };
  }
  std::atomic<int> opened{0};

 private:
  struct Stream : vellumkit::storage::PageSource {
    Stream(std::shared_ptr<const json> p, long fail) : pages(std::move(p)), fail_after(fail) {}
    std::optional<json> next() override {
      if (fail_after >= 0 && static_cast<long>(i) == fail_after) {
        throw std::runtime_error("lecture du run interrompue");
      }
      if (i >= pages->size()) return std::nullopt;
      return (*pages)[i++];
    }
    std::shared_ptr<const json> pages;
    long fail_after;
    std::size_t i = 0;
  };
  std::shared_ptr<const json> pages_;
  long fail_after_;
};

}  // namespace vktest
