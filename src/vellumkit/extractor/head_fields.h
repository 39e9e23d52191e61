// Fields read from the head of a page and from its img, link and meta elements.
#pragma once

#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::support {
class UrlResolver;
}

namespace vellumkit::extractor {

struct DocumentIndex;

// A default-constructed value stands for a page with none of these: the strings are empty, and og
// and twitter are objects made with room for 5 and 3 members.
struct MetaFields {
  std::string description, robots, keywords, viewport, charset;
  json og = support::object_with_capacity(5);
  json twitter = support::object_with_capacity(3);
};

struct LinkElementFields {
  std::string canonical, amphtml, rel_next, rel_prev;
  // Stays false unless a reader sets it, so absence needs no separate state.
  bool favicon = false;
  // Starts as an empty array rather than null, so a page without entries still serialises as [].
  json hreflang = json::array();
};

std::string title_of(const DocumentIndex& index);
MetaFields meta_fields(const DocumentIndex& index);
LinkElementFields link_element_fields(const DocumentIndex& index,
                                      const support::UrlResolver& resolver);
json image_entries(const DocumentIndex& index, const support::UrlResolver& resolver);
int head_scripts(const DocumentIndex& index);
bool has_toc(const DocumentIndex& index);

}  // namespace vellumkit::extractor
