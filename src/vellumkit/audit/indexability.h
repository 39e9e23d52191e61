// The indexability verdict of a page record: could a search engine index the page,
// and if not, why. Computed from the record's stored fields alone (missing fields
// read as their defaults), without any request.
#pragma once

#include "vellumkit/support/json.h"

namespace vellumkit::audit {

// {"indexable": bool, "indexability_reason": text}, to merge into the record. The
// first rule that applies decides: "Erreur réseau", "Statut {status}",
// "Redirection (3xx)", "Non-HTML", "noindex", "Canonicalisée", else "Indexable".
json indexability(const json& record);

// True when the record's one redirect only added or removed trailing slashes, a
// fragment or tracking parameters, and the page answered 2xx.
bool _is_slash_norm(const json& record);

}  // namespace vellumkit::audit
