// The program's entry: command line, single-instance probe, server start-up.
#pragma once

#include <string>
#include <vector>

namespace vellumkit::shell {

// Runs the start-up sequence; returns the process exit status.
int main(const std::vector<std::string>& args);

}  // namespace vellumkit::shell
