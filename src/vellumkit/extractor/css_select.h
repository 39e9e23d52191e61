// A small CSS selector engine: selectors are translated to XPath 1.0 and evaluated by
// libxml2.
//
// Supported: type and universal selectors, #id, .class, attribute selectors ([a],
// =, ~=, |=, ^=, $=, *=, with the "i" flag), the four combinators (descendant, >, +, ~),
// selector lists, and the pseudo-classes :first-child, :last-child, :only-child,
// :first-of-type, :last-of-type, :only-of-type, :nth-child(), :nth-last-child(),
// :nth-of-type(), :nth-last-of-type() (an+b, odd, even), :not(), :empty, :root,
// :checked, :disabled, :enabled and :contains("text"). Anything else (pseudo-elements,
// :has(), namespaces) is refused with CssSelectorError.
#pragma once

#include <libxml/tree.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vellumkit::extractor {

class CssSelectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The XPath expression selecting, from the document, every element the selector matches.
std::string css_to_xpath(std::string_view selector);

// The first element, in document order, that the selector matches; nullptr when none.
// Throws CssSelectorError for a selector it cannot read.
const xmlNode* css_select_first(xmlDoc* doc, std::string_view selector);

}  // namespace vellumkit::extractor
