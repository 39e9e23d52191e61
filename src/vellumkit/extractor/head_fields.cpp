/*
 * Reads the title, meta, link, image and script data of a page from the lists of a DocumentIndex,
 * without walking the whole tree again. For most fields the first matching element in document
 * order decides, even when its value is empty. Relative references go through the shared resolver,
 * and those that can't be resolved give an empty string or no entry. The functions are independent
 * of each other and may be called in any order while the tree is alive.
 */
#include "vellumkit/extractor/head_fields.h"

#include <array>
#include <optional>

#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/support/regex.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::extractor {

namespace {

using support::trim_space;

// Looks at strict ancestors only: a node isn't inside itself.
bool is_inside(const xmlNode* node, const xmlNode* ancestor) {
  for (const xmlNode* p = node->parent; p; p = p->parent) {
    if (p == ancestor) return true;
  }
  return false;
}

bool is_inside_named(const xmlNode* node, std::string_view name) {
  for (const xmlNode* p = node->parent; p; p = p->parent) {
    if (is_element(p, name)) return true;
  }
  return false;
}

// expected must already be in lower case. Sizes are compared first, which spares lowering most
// values; surrounding spaces are not ignored.
bool equals_nocase(std::optional<std::string_view> value, std::string_view expected) {
  return value && value->size() == expected.size() && support::lower_unicode(*value) == expected;
}

std::string trimmed(std::string_view value) {
  return std::string(trim_space(value));
}

// The reference trimmed and resolved; "" when it is empty or cannot be resolved.
std::string resolved(const support::UrlResolver& resolver, std::optional<std::string_view> href) {
  if (!href) return {};
  std::string_view ref = trim_space(*href);
  if (ref.empty()) return {};
  return resolver.resolve(ref).value_or(std::string());
}

// "text/html; charset=utf-8" gives "utf-8"; content without a charset gives an empty string. The
// pattern is compiled once, on the first call.
std::string charset_from_http_equiv(std::string_view content) {
  static const support::Regex rx("charset=([\\w-]+)", support::RegexOptions::caseless);
  auto match = rx.first_match(content);
  return match && match->groups[1] ? std::string(*match->groups[1]) : std::string();
}

// The first element whose rel tokens include the token: its href resolved.
struct RelSlot {
  // target points into the LinkElementFields being filled, which must stay in place while the slot
  // is used.
  std::string_view token;
  std::string* target;
  bool seen = false;
};

bool is_modern_image(const std::string& url) {
  // The query is cut first, so "/a.webp?w=200" is judged on "/a.webp". Without a query, find()
  // gives npos and the whole URL is kept.
  std::string path = support::lower_ascii(std::string_view(url).substr(0, url.find('?')));
  return path.ends_with(".webp") || path.ends_with(".avif") || path.ends_with(".svg");
}

// The source of an img element, "" when the image is skipped.
std::string image_source(const xmlNode* img) {
  std::string_view src = attr_or_empty(img, "src");
  if (src.empty()) src = attr_or_empty(img, "data-src");
  src = trim_space(src);
  // A data: source is often a placeholder for lazy loading, so the real address is sought in
  // data-src, then in the first srcset candidate: "s.jpg 480w, b.jpg 960w" gives "s.jpg".
  if (src.starts_with("data:")) {
    src = trim_space(attr_or_empty(img, "data-src"));
    if (src.empty()) {
      std::string_view srcset = attr_or_empty(img, "srcset");
      std::string_view first = trim_space(srcset.substr(0, srcset.find(',')));
      src = first.substr(0, first.find(' '));
    }
  }
  if (src.empty() || src.starts_with("data:")) return {};
  return std::string(src);
}

bool not_blank(std::optional<std::string_view> value) {
  return value && !trim_space(*value).empty();
}

}  // namespace

std::string title_of(const DocumentIndex& index) {
  if (index.head) {
    for (const xmlNode* candidate : index.titles) {
      // The first title inside the head settles the answer, even when it is empty or belongs to an
      // svg; later titles are then not considered.
      if (!is_inside(candidate, index.head)) continue;
      return is_inside_named(candidate, "svg") ? std::string() : trimmed(text_content(candidate));
    }
  }
  // No title in the head: libxml2 closes the head at the first element that does not
  // belong there and puts a later title under the body, where browsers still show it.
  // Titles of svg drawings (tooltips of icons) are not the page's title.
  for (const xmlNode* candidate : index.titles) {
    if (!is_inside_named(candidate, "svg")) return trimmed(text_content(candidate));
  }
  return {};
}

// Each optional separates "not seen yet" from "seen but empty", so an empty first declaration
// still blocks later ones. Description, robots and keywords keep their spaces, while the other
// values are trimmed.
MetaFields meta_fields(const DocumentIndex& index) {
  MetaFields fields;
  std::array<std::optional<std::string>, 5> og;       // title, description, image, type, url
  std::array<std::optional<std::string>, 3> by_name;  // twitter card, title, image
  std::array<std::optional<std::string>, 3> by_property;
  static constexpr std::array<std::string_view, 5> kOg = {"og:title", "og:description", "og:image",
                                                          "og:type", "og:url"};
  static constexpr std::array<std::string_view, 3> kTwitter = {"twitter:card", "twitter:title",
                                                               "twitter:image"};
  std::optional<std::string> description, robots, keywords, viewport, charset, http_equiv;
  for (const xmlNode* meta : index.metas) {
    auto name = attr(meta, "name");
    auto property = attr(meta, "property");
    std::string_view content = attr_or_empty(meta, "content");
    if (!description && equals_nocase(name, "description")) description = std::string(content);
    if (!robots && equals_nocase(name, "robots")) robots = std::string(content);
    if (!keywords && equals_nocase(name, "keywords")) keywords = std::string(content);
    if (!viewport && equals_nocase(name, "viewport")) viewport = trimmed(content);
    for (std::size_t i = 0; i < kOg.size(); ++i) {
      // Open Graph and Twitter names are compared exactly, unlike the plain meta names above.
      if (!og[i] && property == kOg[i]) og[i] = trimmed(content);
    }
    for (std::size_t i = 0; i < kTwitter.size(); ++i) {
      if (!by_name[i] && name == kTwitter[i]) by_name[i] = trimmed(content);
      if (!by_property[i] && property == kTwitter[i]) by_property[i] = trimmed(content);
    }
    if (!charset) {
      if (auto declared = attr(meta, "charset")) charset = trimmed(*declared);
    }
    // The first content-type declaration is final, even if it names no charset.
    if (!http_equiv && equals_nocase(attr(meta, "http-equiv"), "content-type")) {
      http_equiv = charset_from_http_equiv(content);
    }
  }
  fields.description = description.value_or("");
  fields.robots = robots.value_or("");
  fields.keywords = keywords.value_or("");
  fields.viewport = viewport.value_or("");
  // A charset attribute wins over http-equiv wherever it stands in the page.
  fields.charset = charset ? *charset : http_equiv.value_or("");
  static constexpr std::array<const char*, 5> kOgKeys = {"title", "description", "image", "type",
                                                         "url"};
  // kOgKeys follows the order of kOg, since the same index ties a property to its output key.
  for (std::size_t i = 0; i < og.size(); ++i) fields.og[kOgKeys[i]] = og[i].value_or("");
  static constexpr std::array<const char*, 3> kTwitterKeys = {"card", "title", "image"};
  for (std::size_t i = 0; i < kTwitterKeys.size(); ++i) {
    std::string value = by_name[i].value_or("");
    // The name form is preferred, and the property form fills in when the first is missing or
    // blank.
    if (value.empty()) value = by_property[i].value_or("");
    fields.twitter[kTwitterKeys[i]] = value;
  }
  return fields;
}

LinkElementFields link_element_fields(const DocumentIndex& index,
                                      const support::UrlResolver& resolver) {
  LinkElementFields fields;
  RelSlot slots[] = {{"canonical", &fields.canonical},
                     {"amphtml", &fields.amphtml},
                     {"next", &fields.rel_next},
                     {"prev", &fields.rel_prev}};
  for (const xmlNode* link : index.links) {
    auto rel = attr(link, "rel");
    if (!rel) continue;
    for (RelSlot& slot : slots) {
      if (slot.seen || !has_rel_token(link, slot.token)) continue;
      // Marked before the href is known to be usable: a first canonical with no href leaves the
      // field empty and a second one isn't tried.
      slot.seen = true;
      *slot.target = resolved(resolver, attr(link, "href"));
    }
    if (!fields.favicon && support::lower_unicode(*rel).find("icon") != std::string::npos) {
      // A rel token that contains "icon": tokens hold no white space, so the whole
      // lower-cased value contains it exactly when a token does.
      fields.favicon = true;
    }
    if (has_rel_token(link, "alternate")) {
      std::string_view lang = attr_or_empty(link, "hreflang");
      auto href = attr(link, "href");
      // This block ends the loop body, so continue drops only the hreflang entry; the slots and
      // favicon are already handled.
      if (lang.empty() || !href || trim_space(*href).empty()) continue;
      std::string url = resolved(resolver, href);
      if (url.empty()) continue;
      json entry = support::object_with_capacity(2);
      entry["lang"] = std::string(lang);
      entry["url"] = std::move(url);
      fields.hreflang.push_back(std::move(entry));
    }
  }
  return fields;
}

json image_entries(const DocumentIndex& index, const support::UrlResolver& resolver) {
  json images = json::array();
  for (const xmlNode* img : index.images) {
    std::string source = image_source(img);
    // An image without a usable source gives no entry, while repeated images each give one.
    if (source.empty()) continue;
    auto src = resolver.resolve(source);
    if (!src) continue;
    json entry = support::object_with_capacity(7);  // size_bytes may follow
    entry["src"] = *src;
    entry["alt"] = std::string(attr_or_empty(img, "alt"));
    // alt="" and a missing alt both give false here, and both give an empty "alt".
    entry["has_alt"] = not_blank(attr(img, "alt"));
    entry["has_dims"] = not_blank(attr(img, "width")) && not_blank(attr(img, "height"));
    entry["lazy"] = support::lower_unicode(trim_space(attr_or_empty(img, "loading"))) == "lazy";
    entry["modern"] = is_modern_image(*src);
    images.push_back(std::move(entry));
  }
  return images;
}

int head_scripts(const DocumentIndex& index) {
  if (!index.head) return 0;
  int count = 0;
  for (const xmlNode* script : index.scripts) {
    // Counts external scripts that hold up parsing. Only the presence of async or defer matters,
    // so defer="false" still excludes a script.
    if (attr(script, "src") && !attr(script, "async") && !attr(script, "defer") &&
        is_inside(script, index.head)) {
      ++count;
    }
  }
  return count;
}

// Takes three links to places in the same page as the sign of a table of contents. Two links to
// the same target count as two.
bool has_toc(const DocumentIndex& index) {
  int anchors = 0;
  for (const xmlNode* a : index.anchors) {
    auto href = attr(a, "href");
    if (!href) continue;
    std::string_view ref = trim_space(*href);
    // The length test leaves out a bare "#". The increment comes last so that short-circuiting
    // counts only links that passed both tests.
    if (ref.starts_with("#") && support::code_point_count(ref) > 1 && ++anchors >= 3) return true;
  }
  return false;
}

}  // namespace vellumkit::extractor
