// Launcher of SEO Quandrelix.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vellumkit/shell/cli.h"
#include "vellumkit/update/relay.h"

namespace {

// Pages of many megabytes pass through the crawl one after another. With the
// allocator's default, the first one freed raises its threshold for mapping
// blocks of their own, and the next ones land in the per-thread heaps, whose
// freed space is rarely given back: the process would keep the memory of its
// largest pages for good. A fixed threshold gives every large block back when
// freed; fewer heaps keep small blocks from scattering over many of them.
void tune_allocator() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 4);
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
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
