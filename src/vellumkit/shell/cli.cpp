#include "vellumkit/shell/cli.h"

namespace vellumkit::shell {

int main(const std::vector<std::string>&) { return 0; }

}  // namespace vellumkit::shell
