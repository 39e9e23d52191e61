/*
 * Runs an XPath expression in a context made for that call and returns the result in an owning
 * wrapper. The selected nodes still belong to the document, which must outlive the pointers that
 * nodes() hands out.
 */
#include "vellumkit/extractor/xpath_eval.h"

#include <libxml/xpathInternals.h>

namespace vellumkit::extractor {

namespace {

constexpr unsigned long kOperationLimit = 50'000'000;

// Keeps libxml2 from printing its errors; evaluate_xpath still sees the failure as a null object.
void silent_structured(void*, xmlErrorPtr) {}

struct ContextFree {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};

}  // namespace

std::vector<const xmlNode*> XPathResult::nodes() const {
  std::vector<const xmlNode*> out;
  if (!is_node_set() || !object_->nodesetval) return out;
  xmlNodeSet* set = object_->nodesetval;
  // Sorts the set held by the result in place, although the method is const.
  xmlXPathNodeSetSort(set);
  out.reserve(static_cast<std::size_t>(set->nodeNr));
  for (int i = 0; i < set->nodeNr; ++i) out.push_back(set->nodeTab[i]);
  return out;
}

bool XPathResult::is_node_set() const {
  return object_ && (object_->type == XPATH_NODESET || object_->type == XPATH_XSLT_TREE);
}

std::string XPathResult::as_string() const {
  if (!object_) return {};
  xmlChar* text = xmlXPathCastToString(object_.get());
  if (!text) return {};
  std::string out(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

XPathResult evaluate_xpath(xmlDoc* doc, const std::string& expression) {
  std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc));
  if (!context) throw XPathError("contexte XPath indisponible");
  context->node = reinterpret_cast<xmlNode*>(doc);
  context->error = silent_structured;
  // The count belongs to the context, so each call has the full allowance. Running past it makes
  // the evaluation fail, which ends in the XPathError below.
  context->opLimit = kOperationLimit;
  xmlXPathObject* object =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get());
  if (!object) throw XPathError("expression XPath invalide : " + expression);
  return XPathResult(object);
}

}  // namespace vellumkit::extractor
