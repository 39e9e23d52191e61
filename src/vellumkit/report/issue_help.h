// The description of a catalogue issue as the dashboard gives it (what it
// means, then how to fix it), for report items that come without their `desc`
// (reports the server writes alone). The texts are the dashboard's own
// (ui/js/issue_help.js), embedded at build time.
#pragma once

#include <string>
#include <string_view>

namespace vellumkit::report {

// The description of the issue with that French label in `lang` ("en", else
// French); "" for a label outside the catalogue.
std::string issue_description(std::string_view label, std::string_view lang);

}  // namespace vellumkit::report
