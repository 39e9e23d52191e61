#include "vellumkit/update/relay.h"

#include <cstdio>

namespace vellumkit::update {

int appliquer_maj(const std::vector<std::string>&) {
  // This build cannot replace its own files yet: refuse the hand-off plainly.
  std::fputs("  Mise à jour : le relais de mise à jour n'est pas disponible dans cette version.\n",
             stderr);
  std::fflush(stderr);
  return 2;
}

}  // namespace vellumkit::update
