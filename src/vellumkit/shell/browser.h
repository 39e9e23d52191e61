// Opening the dashboard in a browser: an app-mode window when a Chromium-family
// browser is installed, else the system's default browser.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellumkit::shell {

// Commands tried, in order, for an app-mode window.
const std::vector<std::string>& app_mode_browsers();

// Opens `url` in the first app-mode browser that starts; returns its command
// name, or nothing after handing the URL to the system's default browser.
std::optional<std::string> _fenetre_via_navigateur(const std::string& url);

// Hands `url` to the system's default browser (xdg-open); false if impossible.
bool open_in_system_browser(const std::string& url);

}  // namespace vellumkit::shell
