// Text analytics and synthesis routes (Parts 8.3, 8.4), over the run named by
// `project` and `id` (both trimmed) or, without them, the active dataset:
//
//   GET "/api/keywords"   ?kw=a,b  the keyword report
//   GET "/api/neardup"             {dup, analyzed, capped, cap}
//   GET "/api/synthesis"           the synthesis record, the same
//                                  fields that exports, reports and pushes carry
//
// A named run that does not exist answers 404 without body; a run that
// cannot be read answers 500 with the error text. Every route streams the
// run's pages from its database, never holding them whole.
#pragma once

#include "vellumkit/dashboard/http_types.h"

namespace vellumkit::dashboard {

class AppServer;
class Datasets;

Reply get_keywords(Datasets& datasets, const Request& req);
Reply get_neardup(Datasets& datasets, const Request& req);
Reply get_synthesis(Datasets& datasets, const Request& req);

void register_text_routes(AppServer& server);

}  // namespace vellumkit::dashboard
