// Shared pieces of the update tests: a maker key pair, signed tokens, zip
// packages written with libzip.
#pragma once

#include <sodium.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vellumkit/support/json.h"
#include "vellumkit/update/token.h"

namespace vktest {

// Each instance generates its own random key pair, so a token signed by one does not verify under
// another's pk.
struct MakerKey {
  vellumkit::update::PublicKey pk{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES]{};
  MakerKey() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and several keys can be made in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk.data(), sk);
  }
  std::string sign(const vellumkit::json& claims) const {
    const std::string payload = claims.dump();
    unsigned char sig[crypto_sign_BYTES];
    // The signature covers the raw JSON bytes, not their base64url form; the same dumped string is
    // signed and encoded, so the two halves of the token match.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                         payload.size(), sk);
    return vellumkit::update::base64url_encode(payload) + "." +
           vellumkit::update::base64url_encode(
               std::string(reinterpret_cast<const char*>(sig), sizeof sig));
  }
};

// Writes a zip with the given (entry name, content) pairs.
inline void write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so entries
    // must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    // A successful add hands src to the archive; after a failure it is still ours to free. With
    // ZIP_FL_OVERWRITE a repeated name replaces the earlier entry.
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add " + name);
    }
  }
  // The archive is written to disk here, so write errors surface at this call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

}  // namespace vktest
