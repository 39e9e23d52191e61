// Hand-off of an update: the relay that replaces the application's files.
#pragma once

#include <string>
#include <vector>

namespace vellumkit::update {

// Runs the update relay with the whole argument list; returns the exit status.
int appliquer_maj(const std::vector<std::string>& args);

}  // namespace vellumkit::update
