// One pass over the intact document tree collecting the elements that the extraction
// reads, each list in document order.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <vector>

namespace vellumkit::extractor {

struct DocumentIndex {
  const xmlNode* html = nullptr;  // first html element
  const xmlNode* head = nullptr;  // first head element
  const xmlNode* body = nullptr;  // first body element
  std::vector<const xmlNode*> titles, metas, links, anchors, images, scripts, iframes, sources,
      videos, audios, details;
  std::array<std::vector<const xmlNode*>, 6> headings;  // h1 ... h6
  // Elements that act as links without being followable anchors.
  std::vector<const xmlNode*> with_onclick, with_role, with_data_href, with_data_url;
};

DocumentIndex index_document(const xmlDoc* doc);

}  // namespace vellumkit::extractor
