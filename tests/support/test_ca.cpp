/*
 * Runs the openssl command to create a short-lived authority and a server certificate signed by
 * it. The three runs depend on each other's files in the given folder: first the self-signed
 * authority, then the server key and signing request, and last the signature.
 */
#include "support/test_ca.h"

#include <stdexcept>
#include <vector>

#include "support/process_runner.h"
#include "support/sandbox.h"

namespace vktest {

namespace {

void openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  ProcessRunner run(args);
  // finish() is used so that err() is complete for the message. A timeout yields an empty
  // optional, which also differs from 0 and therefore throws.
  if (run.finish() != 0) throw std::runtime_error("openssl " + args.at(1) + ": " + run.err());
}

// Arguments of `openssl req` for a fresh P-256 key written to `key`, unencrypted.
std::vector<std::string> new_key(const std::filesystem::path& key) {
  return {"-newkey", "ec",      "-pkeyopt",  "ec_paramgen_curve:prime256v1",
          "-nodes",  "-keyout", key.string()};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir)
    : ca_(dir / "ca.pem"), cert_(dir / "server.pem"), key_(dir / "server.key") {
  const auto ca_key = dir / "ca.key", request = dir / "server.csr", ext = dir / "server.ext";
  openssl(joined({"req", "-x509"}, joined(new_key(ca_key), {"-out", ca_.string(), "-days", "2",
                                                            "-subj", "/CN=Autorite de test"})));
  openssl(
      joined({"req"}, joined(new_key(key_), {"-out", request.string(), "-subj", "/CN=127.0.0.1"})));
  // Clients check an address against IP entries and a host name against DNS entries, so both forms
  // are listed.
  write_text(ext,
             "basicConstraints=CA:FALSE\n"
             "extendedKeyUsage=serverAuth\n"
             "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  // -CAcreateserial creates the authority's serial number file, which a new folder does not have
  // yet.
  openssl({"x509", "-req", "-in", request.string(), "-CA", ca_.string(), "-CAkey", ca_key.string(),
           "-CAcreateserial", "-days", "2", "-out", cert_.string(), "-extfile", ext.string()});
}

}  // namespace vktest
