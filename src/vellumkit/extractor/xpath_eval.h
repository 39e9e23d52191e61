// XPath evaluation over a libxml2 document, with an operation limit so that a
// pathological expression ends instead of running for minutes.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellumkit::extractor {

class XPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct XPathObjectFree {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

class XPathResult {
 public:
  explicit XPathResult(xmlXPathObject* object) : object_(object) {}
  explicit operator bool() const { return object_ != nullptr; }

  // Selected nodes in document order (empty for a non node-set result).
  std::vector<const xmlNode*> nodes() const;

  bool is_node_set() const;

  // The result as XPath's string() gives it.
  std::string as_string() const;

 private:
  std::unique_ptr<xmlXPathObject, XPathObjectFree> object_;
};

// Evaluates the expression with the document as context node. Throws XPathError for an
// expression that does not compile or fails while evaluating.
XPathResult evaluate_xpath(xmlDoc* doc, const std::string& expression);

}  // namespace vellumkit::extractor
