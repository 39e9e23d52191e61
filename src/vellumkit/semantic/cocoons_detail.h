// Internal steps of the cluster analysis, shared by its source files.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellumkit/semantic/cocoons.h"
#include "vellumkit/semantic/link_table.h"

namespace vellumkit::semantic::detail {

struct CandidateLink {
  std::string target;  // comparison form
  std::string anchor;
  bool nofollow = false;
  std::vector<std::vector<std::string>> ctxs;
};

// What the analysis keeps of a candidate page.
struct Candidate {
  std::string url;  // comparison form
  long long words = 0;
  std::string text;
  json label_page;                    // title and h1
  std::vector<std::string> hreflang;  // comparison forms
  std::vector<CandidateLink> links;
  bool broken_source = false;  // links to a crawled URL answering 400 or more
};

struct Corpus {
  std::vector<Candidate> candidates;  // at most MAX_DOCS, analysis order
  std::size_t total = 0;              // before the cap
  // Crawled URL forms whose record has a status that is a whole number >= 400.
  std::unordered_set<std::string> broken;
};

Corpus collect_corpus(const storage::ReReadableSource& pages);

// The link graph of the candidates with its derived kinds.
struct LinkGraph {
  LinkTable table;
  std::vector<bool> navigation;     // per table entry
  std::vector<bool> editorial;      // per table entry
  std::vector<bool> broken_source;  // per candidate
  std::vector<int> inlinks;         // editorial sources per candidate
  std::vector<bool> linked_to;      // any other candidate links to it
  bool has_ctx = false;
  json nav_suggestions = json::array();
};

LinkGraph build_links(const Corpus& corpus, const std::vector<std::string>& exclude);

// Pages outside every cluster join the cluster most of their editorial
// neighbours are in (at least 2, and half of them or 4), strongest first.
void attach_by_links(std::vector<std::vector<int>>& clusters, const LinkGraph& g,
                     const std::vector<int>& pr);

std::vector<std::string> exclusion_tokens(const json& exclude);
std::string first_segment(std::string_view url);

}  // namespace vellumkit::semantic::detail
