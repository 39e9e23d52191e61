// Launcher of SEO Quandrelix.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vellumkit/shell/cli.h"
#include "vellumkit/support/memory.h"
#include "vellumkit/update/relay.h"

int main(int argc, char** argv) {
  vellumkit::support::tune_allocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  for (const auto& a : args) {
    if (a == "--appliquer-maj") {
      status = vellumkit::update::appliquer_maj(args);
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  status = vellumkit::shell::main(args);
  // Crawl workers and request threads are never joined: leave at once.
  std::fflush(nullptr);
  std::_Exit(status);
}
