/*
 * Collects the links of a page and the elements and addresses that fail to work as proper links.
 * For ordinary links, each anchor's href is trimmed, resolved against the page URL and kept only
 * for http and https; repeats are merged into the first draft, and the drafts are then turned into
 * JSON entries split by host. The other reports scan the node lists of the same DocumentIndex
 * independently, two of them under a fixed cap. Overloads that take a tree index it first and then
 * do the same work.
 */
#include "vellumkit/extractor/links.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::extractor {

namespace {

using support::Regex;
using support::RegexOptions;

constexpr std::size_t kMaxAncestors = 6;
// Checked after an ancestor has been read in full, so the count can pass it.
constexpr std::size_t kEnoughTokens = 12;
constexpr std::size_t kMaxClassLength = 30;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

// Only the text is lower-cased, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         support::lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// The host form of an absolute URL, "" when it cannot be split.
std::string host_form(std::string_view url) {
  auto parts = support::split_url(url);
  return parts ? _norm_netloc(parts->scheme, parts->netloc) : std::string();
}

std::string page_host(const support::UrlResolver& resolver, std::string_view page_url) {
  // The page URL in the form links resolve to, so that an internationalised host
  // compares in its ASCII form on both sides.
  if (auto self = resolver.resolve("")) return host_form(*self);
  // Reached when the empty reference does not resolve; the host is then compared as the page URL
  // spells it.
  return host_form(page_url);
}

// The tokens one ancestor gives, in the order found, each once.
std::vector<std::string> zone_tokens(const xmlNode* node) {
  std::vector<std::string> tokens;
  auto add = [&](std::string token) {
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(std::move(token));
    }
  };
  std::string_view name = name_of(node);
  if (std::find(CTX_TAGS.begin(), CTX_TAGS.end(), name) != CTX_TAGS.end()) add(std::string(name));
  if (auto classes = attr(node, "class")) {
    // Each class is judged alone: "wp-block Hero" gives just "hero", since "wp-block" starts with
    // a noise prefix. Length is measured in characters after lower-casing.
    for (std::string_view word : support::split_space(*classes)) {
      std::string token = support::lower_unicode(word);
      if (support::code_point_count(token) <= kMaxClassLength && !is_ctx_noise(token)) {
        add(std::move(token));
      }
    }
  }
  // The id is taken whole, neither split at spaces nor held to kMaxClassLength.
  if (auto id = attr(node, "id"); id && !id->empty()) {
    std::string token = support::lower_unicode(*id);
    if (!is_ctx_noise(token)) add(std::move(token));
  }
  return tokens;
}

// Anchors of one page share their ancestors: each ancestor's tokens are read once.
class ContextTokens {
 public:
  // The anchor's context tokens as a sorted JSON list of at most ten.
  json of(const xmlNode* anchor) {
    // These views point into strings owned by cache_. They stay valid while later ancestors are
    // added, because an unordered_map does not move its elements when it rehashes.
    std::vector<std::string_view> tokens;
    std::size_t examined = 0;
    for (const xmlNode* node = anchor->parent; node; node = node->parent) {
      if (node->type == XML_ELEMENT_NODE) {
        for (const std::string& token : tokens_of(node)) {
          if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
            tokens.push_back(token);
          }
        }
      }
      // Every parent counts towards the limit, element or not. If two ancestors gave 11 tokens and
      // the third adds 4, the climb ends with 15, of which ten are kept below.
      if (++examined >= kMaxAncestors || tokens.size() >= kEnoughTokens) break;
    }
    // Sorting before the cut means the tokens kept are the first in byte order, not those of the
    // nearest ancestors. It also makes equal token sets compare equal in add_context.
    std::sort(tokens.begin(), tokens.end());
    if (tokens.size() > kMaxContextTokens) tokens.resize(kMaxContextTokens);
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(tokens.size());
    for (std::string_view token : tokens) list.push_back(std::string(token));
    return list;
  }

 private:
  const std::vector<std::string>& tokens_of(const xmlNode* node) {
    auto it = cache_.find(node);
    if (it == cache_.end()) it = cache_.emplace(node, zone_tokens(node)).first;
    return it->second;
  }

  std::unordered_map<const xmlNode*, std::vector<std::string>> cache_;
};

json link_entry(LinkDraft&& draft) {
  // Room for exactly the members set: ctxs comes last, for internal links only.
  json entry = support::object_with_capacity(draft.internal ? 4 : 3);
  entry["url"] = std::move(draft.url);
  entry["anchor"] = std::move(draft.anchor);
  entry["nofollow"] = draft.nofollow;
  if (draft.internal) entry["ctxs"] = std::move(draft.ctxs);
  return entry;
}

// Does nothing when the list is full or already holds an equal context, so a link repeated in the
// same menu keeps one context for it.
void add_context(json& ctxs, json list) {
  if (ctxs.size() >= kMaxContexts) return;
  if (std::find(ctxs.begin(), ctxs.end(), list) == ctxs.end()) ctxs.push_back(std::move(list));
}

// The identity of a link: its URL without the fragment, and nofollow. The set of
// identities seen holds positions in the list of drafts, which hold the texts.
std::size_t identity_hash(std::string_view url, bool nofollow) {
  const std::size_t h = std::hash<std::string_view>{}(support::without_fragment(url));
  // Flipping the bits gives the followed and nofollow forms of one URL different hashes, as
  // SameIdentity treats them as different links.
  return nofollow ? ~h : h;
}

// Reads the hash stored in the draft, so a position may be hashed only once its draft is in the
// list and has identity_hash filled in.
struct DraftHash {
  const std::vector<LinkDraft>* drafts;
  std::size_t operator()(std::size_t i) const { return (*drafts)[i].identity_hash; }
};

// Must agree with identity_hash: both leave out the fragment and both take nofollow into account,
// so equal drafts have equal hashes.
struct SameIdentity {
  const std::vector<LinkDraft>* drafts;
  bool operator()(std::size_t a, std::size_t b) const {
    const LinkDraft& x = (*drafts)[a];
    const LinkDraft& y = (*drafts)[b];
    return x.nofollow == y.nofollow &&
           support::without_fragment(x.url) == support::without_fragment(y.url);
  }
};

struct UncrawlableList {
  json entries = json::array();
  std::set<std::tuple<std::string, std::string, std::string>> seen;

  bool full() const { return entries.size() >= kMaxUncrawlable; }
  void add(std::string type, const xmlNode* node) {
    // An anchor without href is never reported, whatever else it carries.
    if (full() || (name_of(node) == "a" && !attr(node, "href"))) return;
    std::string tag(name_of(node));
    std::string text = element_text_prefix(node, kUncrawlableTextLength);
    // The type is part of the key, so one element can be listed under several types, while two
    // elements with the same type, tag and shortened text are listed once.
    if (!seen.emplace(type, tag, text).second) return;
    json entry = support::object_with_capacity(3);
    entry["type"] = std::move(type);
    entry["tag"] = std::move(tag);
    entry["text"] = std::move(text);
    entries.push_back(std::move(entry));
  }
};

bool is_invalid_href(std::string_view href) {
  static const Regex scheme_rx("^([A-Za-z][\\w+.\\-]*):(/*)");
  static const Regex typo_rx(HTTP_TYPO_SCHEME, RegexOptions::caseless);
  static const Regex missing_colon_rx("^h{0,2}t{1,2}p{1,2}s?//", RegexOptions::caseless);
  if (!support::split_url(href)) return true;
  std::string_view before_fragment = support::without_fragment(href);
  if (before_fragment.find_first_of(" \t") != std::string_view::npos) return true;
  if (auto match = scheme_rx.first_match(href)) {
    std::string scheme = support::lower_ascii(*match->groups[1]);
    if (scheme == "http" || scheme == "https") return match->groups[2]->size() != 2;
    // A scheme counts as a typo only if it consists of 3 to 6 of the letters h, t, p and s; "ftp"
    // and "mailto" therefore pass.
    return typo_rx.search(*match->groups[1]);
  }
  return missing_colon_rx.search(href);
}

}  // namespace

std::string _norm_netloc(std::string_view scheme, std::string_view netloc) {
  std::string host = support::lower_ascii(netloc);
  // The port is dropped only when it is the default of this very scheme: "Example.com:80" becomes
  // "example.com" for http but keeps its port for https. The scheme is compared as given, so it
  // must be in lower case.
  if (scheme == "http" && host.ends_with(":80")) host.resize(host.size() - 3);
  if (scheme == "https" && host.ends_with(":443")) host.resize(host.size() - 4);
  return host;
}

bool is_ctx_noise(std::string_view token) {
  return std::any_of(CTX_NOISE_PREFIXES.begin(), CTX_NOISE_PREFIXES.end(),
                     [&](std::string_view prefix) { return token.starts_with(prefix); });
}

std::vector<std::string> _ctx_tokens(const xmlNode* anchor) {
  // Uses a cache of its own for the single anchor; link_drafts shares one across the page instead.
  return ContextTokens().of(anchor).get<std::vector<std::string>>();
}

std::vector<LinkDraft> link_drafts(const DocumentIndex& index, std::string_view page_url) {
  std::vector<LinkDraft> drafts;
  // Room for every anchor at once: a list that grows holds its old and new
  // room together, which on a page of many links is several MB.
  drafts.reserve(index.anchors.size());
  support::UrlResolver resolver(page_url);
  const std::string own_host = page_host(resolver, page_url);
  // The set stores positions, and its functors reach the drafts through the address of the vector,
  // so drafts must outlive it and stay the same object throughout the loop.
  std::unordered_set<std::size_t, DraftHash, SameIdentity> seen(0, DraftHash{&drafts},
                                                                SameIdentity{&drafts});
  seen.reserve(index.anchors.size());
  ContextTokens contexts;
  for (const xmlNode* anchor : index.anchors) {
    auto raw = attr(anchor, "href");
    if (!raw) continue;
    std::string_view href = support::trim_space(*raw);
    // This test is case-sensitive, but a "JavaScript:" that slips past it is still dropped by the
    // scheme check below.
    if (href.empty() || starts_with_any(href, {"#", "javascript:", "mailto:", "tel:"})) continue;
    auto resolved = resolver.resolve(href);
    if (!resolved) continue;
    auto parts = support::split_url(*resolved);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) continue;
    // The draft goes into the list before its identity is known to be new, because the set can
    // only hash and compare drafts by position. URL, nofollow and hash must all be set before the
    // insert.
    LinkDraft& draft = drafts.emplace_back();
    draft.internal = _norm_netloc(parts->scheme, parts->netloc) == own_host;
    draft.nofollow = has_rel_token(anchor, "nofollow");
    draft.url = std::move(*resolved);
    draft.identity_hash = identity_hash(draft.url, draft.nofollow);
    auto [it, fresh] = seen.insert(drafts.size() - 1);
    if (fresh) {
      // Text and context are read only for a new link, which spares repeats the walk through the
      // anchor. For "/a#x" followed by "/a#y", the entry keeps the URL and text of the first.
      draft.anchor = element_text(anchor);
      if (draft.internal) {
        draft.ctxs = json::array();
        draft.ctxs.push_back(contexts.of(anchor));
      }
      continue;
    }
    // Copied out because pop_back destroys the draft that the reference names. The failed insert
    // left no position for it in the set, so removing it leaves nothing dangling.
    const bool internal = draft.internal;
    drafts.pop_back();  // seen already: only its context may add to the first one
    if (!internal) continue;
    json& ctxs = drafts[*it].ctxs;
    // Testing the size here as well avoids building a context that add_context would throw away.
    // The first draft has the same URL up to the fragment, hence the same host, so its ctxs is
    // already an array.
    if (ctxs.size() < kMaxContexts) add_context(ctxs, contexts.of(anchor));
  }
  return drafts;
}

PageLinks link_entries(std::vector<LinkDraft>&& drafts) {
  PageLinks result;
  for (LinkDraft& draft : drafts) {
    json& list = draft.internal ? result.internal : result.external;
    list.push_back(link_entry(std::move(draft)));
  }
  // Swapping with an empty vector releases the storage at once; clear() would keep the capacity.
  std::vector<LinkDraft>().swap(drafts);
  return result;
}

PageLinks page_links(const DocumentIndex& index, std::string_view page_url) {
  return link_entries(link_drafts(index, page_url));
}

json _links(const xmlDoc* tree, std::string_view page_url, LinkKind kind) {
  PageLinks links = page_links(index_document(tree), page_url);
  return kind == LinkKind::internal ? links.internal : links.external;
}

// The order of the scans matters: once kMaxUncrawlable entries are held, later kinds are left out,
// so javascript links take precedence over onclick, role and data attributes.
json _uncrawlable_links(const DocumentIndex& index) {
  UncrawlableList list;
  for (const xmlNode* anchor : index.anchors) {
    auto href = attr(anchor, "href");
    if (href && starts_with_nocase(support::trim_space(*href), "javascript:")) {
      list.add("javascript", anchor);
    }
  }
  for (const xmlNode* node : index.with_onclick) {
    if (name_of(node) != "body" && name_of(node) != "html") list.add("onclick", node);
  }
  for (const xmlNode* node : index.with_role) {
    std::string_view role = attr_or_empty(node, "role");
    // The role is compared exactly, so "Button" or a list of several roles does not match.
    if (name_of(node) != "a" && (role == "link" || role == "button")) {
      list.add("role-" + std::string(role), node);
    }
  }
  for (const xmlNode* node : index.with_data_href) list.add("data-href", node);
  for (const xmlNode* node : index.with_data_url) {
    if (name_of(node) != "a") list.add("data-url", node);
  }
  // A member is not moved implicitly on return; without std::move the whole array would be copied.
  return std::move(list.entries);
}

json _invalid_links(const DocumentIndex& index) {
  json invalid = json::array();
  for (const xmlNode* anchor : index.anchors) {
    // Stops the scan at the cap. Repeated targets are not merged, so each occurrence uses up one
    // of the kMaxInvalid places.
    if (invalid.size() >= kMaxInvalid) break;
    auto raw = attr(anchor, "href");
    if (!raw) continue;
    std::string_view href = support::trim_space(*raw);
    if (href.empty() || starts_with_any(href, {"#", "mailto:", "tel:"})) continue;
    if (is_invalid_href(href)) {
      invalid.push_back(std::string(support::prefix_code_points(href, kInvalidLength)));
    }
  }
  return invalid;
}

json _insecure_resources(const DocumentIndex& index, std::string_view page_url) {
  support::UrlResolver resolver(page_url);
  json insecure = json::array();
  // Fixes the order of the result: all images first, then scripts and so on, each group in the
  // order of its index list.
  const std::pair<const std::vector<const xmlNode*>*, std::string_view> sources[] = {
      {&index.images, "src"},  {&index.scripts, "src"}, {&index.links, "href"},
      {&index.iframes, "src"}, {&index.sources, "src"}, {&index.videos, "src"},
      {&index.audios, "src"}};
  for (const auto& [nodes, name] : sources) {
    for (const xmlNode* node : *nodes) {
      auto value = attr(node, name);
      if (!value) continue;
      std::string_view trimmed = support::trim_space(*value);
      // Looks at the address as written, so a relative one is not reported even when the page
      // itself is served over http. The same address used twice is listed twice.
      if (!starts_with_nocase(trimmed, "http://")) continue;
      if (auto resolved = resolver.resolve(trimmed)) insecure.push_back(*resolved);
    }
  }
  return insecure;
}

json _uncrawlable_links(const xmlDoc* tree) {
  return _uncrawlable_links(index_document(tree));
}
json _invalid_links(const xmlDoc* tree) {
  return _invalid_links(index_document(tree));
}
json _insecure_resources(const xmlDoc* tree, std::string_view page_url) {
  return _insecure_resources(index_document(tree), page_url);
}

}  // namespace vellumkit::extractor
