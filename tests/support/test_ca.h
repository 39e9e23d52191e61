// A certificate authority made for one test with the openssl command, and a
// server certificate it signed for 127.0.0.1 and localhost. The application
// trusts it through VK_EXTRA_CA_FILE (vellumkit/support/http_get.h).
#pragma once

#include <filesystem>
#include <string>

#include "support/fixture_server.h"

namespace vktest {

class TestCa {
 public:
  // Writes the files into `dir`; throws when openssl fails.
  explicit TestCa(const std::filesystem::path& dir);
  // The authority's certificate (PEM), to be trusted.
  const std::filesystem::path& ca_file() const { return ca_; }
  // The server's certificate and key.
  TlsFiles server() const { return {cert_.string(), key_.string()}; }

 private:
  std::filesystem::path ca_, cert_, key_;
};

}  // namespace vktest
