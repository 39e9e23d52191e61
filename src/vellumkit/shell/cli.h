// The program's entry: command line, single-instance probe, server start-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellumkit::shell {

struct Options {
  int port = 8765;
  bool browser = false;
  bool no_browser = false;
  bool render_selftest = false;
};

// Result of reading the command line: options, or an exit status with the text
// to print (help on standard output, errors on the error stream).
struct ParsedArgs {
  std::optional<Options> options;
  int exit_status = 0;
  std::string out;
  std::string err;
};

ParsedArgs parse_args(const std::vector<std::string>& args);

// Port option value: a whole number in 1..65535; throws std::invalid_argument
// with the user's message otherwise.
int _port_valide(const std::string& raw);

// URL of a running instance among the 25 ports from `base`, or "".
std::string _instance_deja_lancee(int base = 8765);

// Waits until `url` answers successfully or `timeout_s` passes (silently).
void _wait_until_up(const std::string& url, double timeout_s = 5.0);

// One message line on the error stream, flushed; write failures ignored.
void _dire(const std::string& message);

// Runs the start-up sequence; returns the process exit status.
int main(const std::vector<std::string>& args);

}  // namespace vellumkit::shell
