// Completeness of the JSON-LD nodes of a page: each node of a known type must
// carry the members its rich result needs.
#include <string>
#include <vector>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/page_view.h"
#include "vellumkit/support/text.h"

namespace vellumkit::seo {

namespace {

// nullptr means the key is absent; a JSON null comes back as a valid pointer, so callers test for
// it themselves.
const json* member(const json& node, const char* key) {
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

// Exists and is not null, "", [] or {}.
bool has(const json& node, const char* key) {
  const json* v = member(node, key);
  if (!v || v->is_null()) return false;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  // Numbers and booleans end up here whatever their value, so a price of 0 counts as given.
  return true;
}

// Not null and, for an array, non-empty ("" counts as present).
bool present(const json& node, const char* key) {
  const json* v = member(node, key);
  if (!v || v->is_null()) return false;
  // An empty object passes here, though has() rejects it.
  return !v->is_array() || !v->empty();
}

// A non-empty value in the sense of the language's truth test.
bool truthy(const json& node, const char* key) {
  // Stricter than has() on scalars: 0 and false fail as well.
  const json* v = member(node, key);
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return !v->empty();
}

// "@type" may be one name or a list. Names are lower-cased to match the literals in type_problem;
// a node without any gives an empty list and so no problem.
std::vector<std::string> node_types(const json& node) {
  std::vector<std::string> types;
  const json* t = member(node, "@type");
  if (!t) return types;
  if (t->is_string()) {
    types.push_back(support::lower_unicode(t->get_ref<const std::string&>()));
  } else if (t->is_array()) {
    for (const json& one : *t) {
      if (one.is_string())
        types.push_back(support::lower_unicode(one.get_ref<const std::string&>()));
    }
  }
  return types;
}

// Judges only the first offer of a list. Absent or empty offers, or an offer that is not an
// object, give false here; type_problem decides separately whether the product may do without
// them.
bool offer_lacks_price(const json& node) {
  const json* offers = member(node, "offers");
  if (!offers) return false;
  const json* offer = offers;
  if (offers->is_array()) {
    if (offers->empty()) return false;
    offer = &offers->front();
  }
  return offer->is_object() && (!has(*offer, "price") || !has(*offer, "priceCurrency"));
}

// Types not listed here have no requirements and pass.
bool type_problem(const std::string& type, const json& node, bool local_business) {
  if (type == "article" || type == "blogposting" || type == "newsarticle") {
    return !has(node, "headline") || !present(node, "author") || !has(node, "datePublished") ||
           !present(node, "image");
  }
  if (type == "product") {
    // One of offers, review or aggregateRating is enough, but an offer that is there must still be
    // priced: a product with a review and an offer of {"price": 5} fails for want of
    // priceCurrency.
    return !has(node, "name") ||
           !(truthy(node, "offers") || truthy(node, "review") || truthy(node, "aggregateRating")) ||
           offer_lacks_price(node) || !present(node, "image");
  }
  if (type == "faqpage") return !present(node, "mainEntity");
  if (type == "localbusiness") return !has(node, "name") || !truthy(node, "address");
  // A node that is also a LocalBusiness is left to that type's rule, which already demands a name.
  if (type == "organization") return !local_business && !has(node, "name");
  if (type == "breadcrumblist") return !present(node, "itemListElement");
  if (type == "event") {
    return !has(node, "name") || !has(node, "startDate") || !truthy(node, "location");
  }
  if (type == "recipe") return !has(node, "name") || !present(node, "image");
  return false;
}

bool node_problem(const json& node) {
  const std::vector<std::string> types = node_types(node);
  bool local_business = false;
  // The whole list is scanned before judging, since "organization" may stand ahead of
  // "localbusiness".
  for (const std::string& t : types) local_business = local_business || t == "localbusiness";
  for (const std::string& t : types) {
    // A node with several types must satisfy each of them.
    if (type_problem(t, node, local_business)) return true;
  }
  return false;
}

}  // namespace

bool structured_data_incomplete(const json& page) {
  for (const json& block : crawler::field_list(page, "json_ld")) {
    if (!block.is_object()) continue;
    const json* graph = member(block, "@graph");
    // When "@graph" is an array its nodes are judged in place of the block, whose own "@type" is
    // then ignored; otherwise the block itself is the node.
    if (graph && graph->is_array()) {
      for (const json& node : *graph) {
        if (node.is_object() && node_problem(node)) return true;
      }
    } else if (node_problem(block)) {
      return true;
    }
  }
  return false;
}

}  // namespace vellumkit::seo
