#include "vellumkit/extractor/extractor.h"

#include <array>
#include <utility>

#include "vellumkit/extractor/custom_rules.h"
#include "vellumkit/extractor/document_index.h"
#include "vellumkit/extractor/head_fields.h"
#include "vellumkit/extractor/html_tree.h"
#include "vellumkit/extractor/links.h"
#include "vellumkit/extractor/structured_data.h"
#include "vellumkit/extractor/text_fields.h"
#include "vellumkit/support/text.h"
#include "vellumkit/support/url.h"

namespace vellumkit::extractor {

namespace {

struct Headings {
  std::array<json, 6> levels;
  int questions = 0;
};

Headings read_headings(const DocumentIndex& index) {
  Headings headings;
  for (std::size_t level = 0; level < 6; ++level) {
    headings.levels[level] = json::array();
    for (const xmlNode* node : index.headings[level]) {
      std::string text = element_text(node);
      if (is_question_heading(text)) ++headings.questions;
      headings.levels[level].push_back(std::move(text));
    }
  }
  return headings;
}

// Room for every field set below, "custom" included, with some to spare.
constexpr std::size_t kFieldRoom = 48;

bool has_rules(const json& rules) {
  return rules.is_array() && !rules.empty();
}

}  // namespace

bool is_question_heading(std::string_view heading) {
  std::string text = support::lower_unicode(support::trim_space(heading));
  if (text.empty()) return false;
  if (text.back() == '?') return true;
  for (std::string_view opener : QUESTION_OPENERS) {
    if (std::string_view(text).starts_with(opener)) return true;
  }
  return false;
}

namespace {

// `owned`, when given, holds `html`: it is read in place by the parser and
// emptied as soon as nothing needs the page's text any more, so that a page of
// many megabytes is not held beside its tree and its extracted texts.
json extract_fields(std::string_view url, std::string_view html, std::string* owned,
                    const json& extract_rules, HtmlText text_kind) {
  std::string cleaned;
  if (text_kind != HtmlText::clean_utf8 && !support::is_clean_utf8(html)) {
    cleaned = support::sanitize_utf8(html);
    if (owned) std::string().swap(*owned);
    html = cleaned;
    owned = &cleaned;
  }
  const std::size_t html_size = html.size();
  HtmlDoc doc = owned ? parse_clean_html(std::as_const(*owned)) : parse_clean_html(html);
  const auto release_html = [&] {
    if (owned) std::string().swap(*owned);
  };
  if (!has_rules(extract_rules)) release_html();
  const DocumentIndex index = index_document(doc.get());
  support::UrlResolver resolver(url);

  // Structured data and headings first, then every field read on the intact tree.
  json blocks = json_ld_blocks(index);
  json faq = faq_pairs(blocks, index);
  Headings headings = read_headings(index);
  MetaFields meta = meta_fields(index);
  LinkElementFields link_fields = link_element_fields(index, resolver);
  // The link entries are built once the tree is freed: both at once would
  // double the weight of a page of many links.
  std::vector<LinkDraft> link_list = link_drafts(index, url);
  AuthorDates author = author_and_dates(blocks, index);

  // Room for every field at once: an ordered object that grows copies the
  // members it holds (the link lists of a page can weigh tens of megabytes).
  json out = support::object_with_capacity(kFieldRoom);
  out["lang"] = index.html ? std::string(attr_or_empty(index.html, "lang")) : std::string();
  out["title"] = title_of(index);
  out["meta_description"] = meta.description;
  out["meta_robots"] = meta.robots;
  out["canonical"] = link_fields.canonical;
  static constexpr std::array<const char*, 6> kHeadingKeys = {"h1", "h2", "h3", "h4", "h5", "h6"};
  for (std::size_t level = 0; level < 6; ++level) {
    out[kHeadingKeys[level]] = std::move(headings.levels[level]);
  }
  out["hreflang"] = std::move(link_fields.hreflang);
  out["internal_links"] = json::array();  // filled below, in this place
  out["external_links"] = json::array();
  out["images"] = image_entries(index, resolver);
  out["og"] = std::move(meta.og);
  out["twitter"] = std::move(meta.twitter);
  out["viewport"] = meta.viewport;
  out["insecure_resources"] = _insecure_resources(index, url);
  out["word_count"] = 0;  // set by the text steps below; kept here for field order
  out["schema_types"] = schema_types(blocks);
  out["json_ld"] = std::move(blocks);
  out["faq"] = std::move(faq);
  out["text"] = "";
  out["meta_keywords"] = meta.keywords;
  out["charset"] = meta.charset;
  out["amphtml"] = link_fields.amphtml;
  out["rel_next"] = link_fields.rel_next;
  out["rel_prev"] = link_fields.rel_prev;
  out["favicon"] = link_fields.favicon;
  out["head_scripts"] = head_scripts(index);
  out["toc"] = has_toc(index);
  out["question_headings"] = headings.questions;
  out["main_text_ratio"] = 0.0;
  out["author"] = author.author;
  out["date_published"] = author.date_published;
  out["date_modified"] = author.date_modified;
  if (has_rules(extract_rules)) {
    out["custom"] = std::move(_apply_extract(doc.get(), html, extract_rules)["custom"]);
    release_html();
  }
  out["uncrawlable_links"] = _uncrawlable_links(index);
  out["invalid_links"] = _invalid_links(index);

  // Text steps last: they leave out whole elements.
  TextFields text = text_fields(doc.get(), index, html_size);
  doc.reset();  // the tree is done with: a large page's copy of its text comes after
  PageLinks links = link_entries(std::move(link_list));
  out["internal_links"] = std::move(links.internal);
  out["external_links"] = std::move(links.external);
  out["word_count"] = text.word_count;
  out["text"] = std::move(text.text);
  out["main_text_ratio"] = text.main_text_ratio;
  out["content_text"] = text.content_is_text ? out["text"] : json(std::move(text.content_text));
  return out;
}

}  // namespace

json extract(std::string_view url, std::string_view html, const json& extract_rules) {
  return extract_fields(url, html, nullptr, extract_rules, HtmlText::unchecked);
}

json extract_owning(std::string_view url, std::string&& html, const json& extract_rules,
                    HtmlText text) {
  std::string owned = std::move(html);
  return extract_fields(url, owned, &owned, extract_rules, text);
}

}  // namespace vellumkit::extractor
