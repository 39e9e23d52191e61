// The link targets of one run: every cleaned link URL of its pages, with the
// pages it was found on, its scope (page of the site, file of the site, other
// site) and whether it may be requested at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vellumkit/storage/page_source.h"
#include "vellumkit/support/json.h"

namespace vellumkit::linkcheck {

inline constexpr std::size_t MAX_FROMS = 200;  // source pages kept per target

// Never requested: technical endpoints and functional URLs (cart, booking...).
enum class Category { none, technical, functional };

struct Target {
  std::string url;
  std::vector<std::string> froms;  // distinct source pages, first seen first
  std::int64_t count = 0;          // occurrences in the run's pages
  std::string scope;               // "interne", "ressource" or "externe"
  Category category = Category::none;
  json status = nullptr;             // integer, or null when nothing answered
  std::optional<std::int64_t> size;  // bytes, when an answer gave it
};

struct Gathered {
  std::vector<Target> targets;  // in order of first appearance
  // Comparison form of every crawled URL -> its crawl status.
  std::unordered_map<std::string, json> crawl_status;
};

// The link URL to check, or nothing: trimmed; refused when empty, holding
// white space, a double quote or an angle bracket, or not http(s) with a host;
// "//host" gets "https:". Fragments are kept.
std::optional<std::string> clean_link_url(std::string_view raw);

// Network location of a URL as written ("" when none).
std::string netloc_of(std::string_view url);

// "pdf", "document", "tableur", "présentation", "image", "vidéo", "audio",
// "archive", or "fichier" for any other extension.
std::string resource_type(std::string_view url);

// One pass over the pages: the targets with their sources, scopes and
// categories, and the crawl statuses. Throws what the stream throws.
Gathered gather_targets(storage::PageSource& pages);

}  // namespace vellumkit::linkcheck
