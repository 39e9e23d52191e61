/*
 * Sorts the elements of a parsed page into lists by tag name and by link-like attributes in one
 * walk, so later readers needn't search the tree again. The index holds bare pointers into the
 * tree and must not be used once the document is freed.
 */
#include "vellumkit/extractor/document_index.h"

#include <cstring>

#include "vellumkit/extractor/html_tree.h"

namespace vellumkit::extractor {

namespace {

// Flags are gathered first and the lists filled afterwards, so an element enters each list at most
// once. One with both onclick and role enters both.
void note_attributes(const xmlNode* node, DocumentIndex& index) {
  bool onclick = false, role = false, data_href = false, data_url = false;
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    const char* name = reinterpret_cast<const char*>(a->name);
    if (!name) continue;
    if (std::strcmp(name, "onclick") == 0)
      onclick = true;
    else if (std::strcmp(name, "role") == 0)
      role = true;
    else if (std::strcmp(name, "data-href") == 0)
      data_href = true;
    else if (std::strcmp(name, "data-url") == 0)
      data_url = true;
  }
  if (onclick) index.with_onclick.push_back(node);
  if (role) index.with_role.push_back(node);
  if (data_href) index.with_data_href.push_back(node);
  if (data_url) index.with_data_url.push_back(node);
}

void note_element(const xmlNode* node, DocumentIndex& index) {
  std::string_view name = name_of(node);
  // h3 goes to slot 2. Names such as "hr" fail the digit test and fall through to the other
  // branches.
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    index.headings[static_cast<std::size_t>(name[1] - '1')].push_back(node);
  } else if (name == "a") {
    index.anchors.push_back(node);
  } else if (name == "meta") {
    index.metas.push_back(node);
  } else if (name == "link") {
    index.links.push_back(node);
  } else if (name == "img") {
    index.images.push_back(node);
  } else if (name == "script") {
    index.scripts.push_back(node);
  } else if (name == "title") {
    index.titles.push_back(node);
  } else if (name == "iframe") {
    index.iframes.push_back(node);
  } else if (name == "source") {
    index.sources.push_back(node);
  } else if (name == "video") {
    index.videos.push_back(node);
  } else if (name == "audio") {
    index.audios.push_back(node);
  } else if (name == "details") {
    index.details.push_back(node);
  } else if (name == "html") {
    // Only the first one is kept, even if the tree holds several.
    if (!index.html) index.html = node;
  } else if (name == "head") {
    if (!index.head) index.head = node;
  } else if (name == "body") {
    if (!index.body) index.body = node;
  }
  // Runs for every element whatever its name, so an anchor with onclick is in both anchors and
  // with_onclick.
  if (node->properties) note_attributes(node, index);
}

}  // namespace

DocumentIndex index_document(const xmlDoc* doc) {
  DocumentIndex index;
  // libxml2 gives xmlDoc and xmlNode the same leading fields, which is what lets the walk start
  // from the document itself.
  walk(reinterpret_cast<const xmlNode*>(doc), [&](const xmlNode* node) {
    if (node->type != XML_ELEMENT_NODE) return false;
    note_element(node, index);
    return true;
  });
  return index;
}

}  // namespace vellumkit::extractor
