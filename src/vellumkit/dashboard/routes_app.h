// Routes of the application itself: settings, public address, quit, identification.
#pragma once

namespace vellumkit::dashboard {

class AppServer;

void register_app_routes(AppServer& server);

}  // namespace vellumkit::dashboard
