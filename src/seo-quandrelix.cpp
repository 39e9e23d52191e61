// Launcher of SEO Quandrelix.
#include <string>
#include <vector>

#include "vellumkit/shell/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vellumkit::shell::main(args);
}
