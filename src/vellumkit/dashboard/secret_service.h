// The desktop's secret store (Secret Service over D-Bus, through libsecret)
// as a credential store, in builds that have libsecret.
#pragma once

#include <memory>

#include "vellumkit/dashboard/account_store.h"

namespace vellumkit::dashboard {

// Null when this build has no libsecret or no Secret Service answers.
std::unique_ptr<CredentialStore> secret_service_store();

}  // namespace vellumkit::dashboard
