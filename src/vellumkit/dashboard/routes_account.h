// Routes of the account service: the credential (GET/POST "/api/account"),
// the push of a run assembled by the dashboard (POST "/api/push-run"); and
// the headless push of a stored run used by automatic crawls and the poller.
#pragma once

#include <string>

#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

class AppServer;

// Builds the bundle of a stored run (clusters and the link check added first
// when missing or outdated) and pushes it: {ok, id} or {ok false, error}.
json _push_run_headless(AppServer& server, const std::string& domain, const std::string& run_id);

void register_account_routes(AppServer& server);

}  // namespace vellumkit::dashboard
