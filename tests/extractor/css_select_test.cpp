/*
 * Runs CSS selectors against one small page and compares the first matching element, given as its
 * tag name and text. A second table holds selectors that the translation to XPath must refuse with
 * CssSelectorError instead of matching something else.
 */
#include "vellumkit/extractor/css_select.h"

#include <gtest/gtest.h>

#include "vellumkit/extractor/html_tree.h"

namespace vellumkit::extractor {
namespace {

const char* kPage = R"H(<html><body>
  <div id="main" class="content  wide" data-kind="Card-Large">
    <h1>Title</h1>
    <ul class="list"><li>one</li><li class="x">two</li><li>three</li><li>four</li></ul>
    <p lang="fr-CA">para <a href="/fr/doc.pdf" title="it's &quot;here&quot;">doc</a></p>
    <span>first span</span><em>em</em><span>second span</span>
  </div>
  <div class="other"><input type="checkbox" checked><p></p></div>
</body></html>)H";

// The node belongs to the parsed document, which is freed on return, so its name and text are
// copied out first.
std::string first_text(const char* selector) {
  HtmlDoc doc = parse_html(kPage);
  const xmlNode* node = css_select_first(doc.get(), selector);
  return node ? std::string(name_of(node)) + ":" + element_text(node) : "none";
}

TEST(CssSelect, SelectsTheFirstMatchInDocumentOrder) {
  // Document order decides, not selector order: "p, h1" gives the h1. With 2n+3 the first position
  // is 3. In "#m\61 in" the escape stands for "a" and the blank only ends it, so it reads "#main".
  // Class names are case-sensitive, hence no match for ".CONTENT".
  const std::pair<const char*, const char*> cases[] = {
      {"h1", "h1:Title"},
      {"#main > h1", "h1:Title"},
      {"div.content.wide h1", "h1:Title"},
      {".CONTENT h1", "none"},
      {"li:nth-child(2)", "li:two"},
      {"li:nth-child(2n+3)", "li:three"},
      {"li:nth-child(even)", "li:two"},
      {"li:nth-last-child(1)", "li:four"},
      {"li:last-child", "li:four"},
      {"li:first-child", "li:one"},
      {"li:not(.x):nth-child(n+2)", "li:three"},
      {"span:first-of-type", "span:first span"},
      {"span:last-of-type", "span:second span"},
      {"em + span", "span:second span"},
      {"h1 ~ span", "span:first span"},
      {"p, h1", "h1:Title"},
      {"[data-kind|=card i]", "div:Title one two three four para doc first span em second span"},
      {"[data-kind$='large' i] > p", "p:para doc"},
      {"a[href^='/fr'][href$=\".pdf\"][href*=doc]", "a:doc"},
      {"a[title=\"it's \\\"here\\\"\"]", "a:doc"},
      {"[lang|=fr]", "p:para doc"},
      {"[class~=wide]", "div:Title one two three four para doc first span em second span"},
      {"input:checked", "input:"},
      {".other p:empty", "p:"},
      {"li:contains('thr')", "li:three"},
      {"*|p", "error"},
      {"  ul  >  li.x  ", "li:two"},
      {"#m\\61 in h1", "h1:Title"},
  };
  for (const auto& [selector, expected] : cases) {
    std::string got;
    try {
      got = first_text(selector);
    } catch (const CssSelectorError&) {
      got = "error";
    }
    // The message translates the selector again, which would throw for "*|p", so "p" stands in for
    // it.
    EXPECT_EQ(got, expected) << selector << " -> "
                             << css_to_xpath(selector == std::string("*|p") ? "p" : selector);
  }
}

// The bare ":first-of-type" is refused because it names no element, while "span:first-of-type" is
// accepted.
TEST(CssSelect, UnsupportedOrBrokenSelectorsAreRefused) {
  for (const char* selector :
       {"", "  ", "p::before", "div:has(p)", "a[href", "a[href=]", "a,", "li:nth-child(x)",
        ":first-of-type", "p:unknown", "a[x='unterminated]", "p >", "p !"}) {
    EXPECT_THROW(css_to_xpath(selector), CssSelectorError) << selector;
  }
}

}  // namespace
}  // namespace vellumkit::extractor
