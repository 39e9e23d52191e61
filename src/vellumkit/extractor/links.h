// Links and referenced resources of one page: internal and external link entries (with
// the context tokens of internal links), elements that act as links without being
// followable anchors, syntactically invalid link targets and resources referenced over
// plain HTTP.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vellumkit/support/json.h"

namespace vellumkit::extractor {

struct DocumentIndex;

inline constexpr std::array<std::string_view, 7> CTX_TAGS = {"nav",  "header",  "footer", "aside",
                                                             "main", "article", "section"};
inline constexpr std::string_view CTX_NOISE =
    "^(wp-|elementor|hostinger|postid|page-id|page-template|single|post-template|admin-bar|"
    "logged-in|theme-|woocommerce|has-|is-)";
// The alternatives of CTX_NOISE, matched as prefixes without a regular expression.
inline constexpr std::array<std::string_view, 14> CTX_NOISE_PREFIXES = {
    "wp-",           "elementor", "hostinger", "postid", "page-id",     "page-template", "single",
    "post-template", "admin-bar", "logged-in", "theme-", "woocommerce", "has-",          "is-"};

// True when a class or id (already lower-cased) is CMS noise.
bool is_ctx_noise(std::string_view token);

inline constexpr std::string_view HTTP_TYPO_SCHEME = "^[htps]{3,6}$";

inline constexpr std::size_t kMaxUncrawlable = 60;
inline constexpr std::size_t kUncrawlableTextLength = 60;
inline constexpr std::size_t kMaxInvalid = 40;
inline constexpr std::size_t kInvalidLength = 150;
inline constexpr std::size_t kMaxContexts = 5;
inline constexpr std::size_t kMaxContextTokens = 10;

// The host form that tells internal from external links: lower-cased, without the
// default port of the scheme (":80" for http, ":443" for https).
std::string _norm_netloc(std::string_view scheme, std::string_view netloc);

// Context tokens of an anchor: zone element names, classes and ids of its nearest
// ancestors (CMS noise left out), sorted, at most ten.
std::vector<std::string> _ctx_tokens(const xmlNode* anchor);

struct PageLinks {
  json internal = json::array();
  json external = json::array();
};

// One distinct link of a page, read from the tree: the plain form of its link
// entry, several times lighter than the JSON object (a page of 100,000 links
// holds them beside its whole tree).
struct LinkDraft {
  std::string url;
  std::string anchor;
  json ctxs;  // internal links only: the list of context token lists
  std::size_t identity_hash = 0;
  bool nofollow = false;
  bool internal = false;
};

// The distinct links of a page in order of first appearance, internal and
// external mixed; nothing in them refers to the tree.
std::vector<LinkDraft> link_drafts(const DocumentIndex& index, std::string_view page_url);

// The link entries of the drafts, which are consumed.
PageLinks link_entries(std::vector<LinkDraft>&& drafts);

// Internal and external link entries in order of first appearance, in one pass.
PageLinks page_links(const DocumentIndex& index, std::string_view page_url);

enum class LinkKind { internal, external };

// The internal or external link entries of a parsed page.
json _links(const xmlDoc* tree, std::string_view page_url, LinkKind kind);

json _uncrawlable_links(const DocumentIndex& index);
json _invalid_links(const DocumentIndex& index);
json _insecure_resources(const DocumentIndex& index, std::string_view page_url);

json _uncrawlable_links(const xmlDoc* tree);
json _invalid_links(const xmlDoc* tree);
json _insecure_resources(const xmlDoc* tree, std::string_view page_url);

}  // namespace vellumkit::extractor
