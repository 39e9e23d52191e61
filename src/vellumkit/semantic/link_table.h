// The internal links between the candidates of one cluster analysis, one
// entry per ordered (source, target) pair, in the order the pairs were first
// met (source candidate order, then the order of the source page's links).
#pragma once

#include <string>
#include <vector>

namespace vellumkit::semantic {

struct LinkEntry {
  int source = 0;
  int target = 0;
  bool nofollow = false;
  bool breadcrumb = false;
  bool hreflang = false;
  std::string anchor;  // trimmed, at most 80 characters
  bool all_excluded = false;
  bool content_instance = false;
};

using LinkTable = std::vector<LinkEntry>;

}  // namespace vellumkit::semantic
