// One request on one easy handle: the callbacks that stream the answer in, and
// the translation of libcurl's outcome into a Response. Internal to the session.
#pragma once

#include <curl/curl.h>

#include "vellumkit/support/net/http.h"

namespace vellumkit::support::net {

// Sets the callbacks once on a fresh handle.
void install_callbacks(CURL* curl);

// Sends `request` on `curl` (options of the handle already set by the session)
// and returns the answer; `errbuf` is the handle's CURLOPT_ERRORBUFFER.
Response perform(CURL* curl, const Request& request, const char* errbuf);

}  // namespace vellumkit::support::net
