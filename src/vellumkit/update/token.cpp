/*
 * Checks that a token's signature fits a key and that a file matches the token's claims, using
 * libsodium for signatures, digests and encodings. The full path is fichier_signe: verifier_jeton
 * decodes and verifies the token and hands back its claims, then sha256_fichier hashes the file to
 * compare with them. Refusals come back as an empty optional, an empty text or false, without a
 * reason.
 */
#include "vellumkit/update/token.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "vellumkit/support/outside_json.h"

namespace vellumkit::update {

namespace {

bool sodium_ready() {
  // The static makes sodium_init run once, even with several threads calling. It returns 1 when
  // the library is already set up, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A missing or null claim gives "", and one that is not a string gives its JSON text, so a number
// 3 compares equal to "3".
std::string text_claim(const json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

const PublicKey& cle_publique() {
  static const PublicKey key = [] {
    auto k = public_key_from_hex(VK_UPDATE_PUBLIC_KEY);
    return k ? *k : PublicKey{};  // all zeros: no signature ever verifies
  }();
  return key;
}

std::optional<PublicKey> public_key_from_hex(std::string_view hex) {
  PublicKey key{};
  std::size_t len = 0;
  if (hex.size() != 64 || !sodium_ready() ||
      sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, nullptr) != 0 ||
      len != key.size()) {
    return std::nullopt;
  }
  return key;
}

std::string base64url_encode(std::string_view bytes) {
  sodium_ready();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The computed length includes a closing NUL, which the resize below cuts off: one byte gives a
  // buffer of 3 and a text of 2.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Decoding stops at the first character outside the alphabet and can still report success, so
  // end must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<json> verifier_jeton(std::string_view token, const PublicKey& key, std::int64_t now) {
  const auto dot = token.find('.');
  if (token.empty() || dot == std::string_view::npos) return std::nullopt;
  const auto payload = base64url_decode(token.substr(0, dot));
  const auto signature = base64url_decode(token.substr(dot + 1));
  // The verification reads crypto_sign_BYTES bytes whatever the text's size, so a shorter
  // signature must be refused before it.
  if (!payload || !signature || signature->size() != crypto_sign_BYTES) return std::nullopt;
  // The signature covers the decoded claim bytes, not their base64url text, and is checked before
  // those bytes are parsed as JSON.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(payload->data()),
                                  payload->size(), key.data()) != 0) {
    return std::nullopt;
  }
  auto claims = support::parse_outside_json(*payload);
  if (!claims || !claims->is_object()) return std::nullopt;
  if (auto exp = claims->find("exp"); exp != claims->end()) {
    if (!exp->is_number()) return std::nullopt;
    // The last second is included: with exp 100, a now of 100 passes and 101 is refused. Without
    // exp the token does not expire.
    if (static_cast<double>(now) > exp->get<double>()) return std::nullopt;
  }
  return claims;
}

std::string sha256_fichier(const std::filesystem::path& file) {
  if (!sodium_ready()) return "";
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) return "";
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(65536);
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f.get())) > 0) {
    crypto_hash_sha256_update(&state, block.data(), n);
  }
  // fread returns 0 both at the end and on an error; without this test a partly read file would
  // get a digest.
  if (std::ferror(f.get())) return "";
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

bool fichier_signe(const std::filesystem::path& file, std::string_view token,
                   const std::optional<std::string>& version, const PublicKey& key,
                   std::int64_t now) {
  const auto claims = verifier_jeton(token, key, now);
  if (!claims) return false;
  const std::string signed_digest = lower(text_claim(*claims, "sha256"));
  // An unreadable file also hashes to "", so an empty claim must be refused before the comparison
  // or the two would match.
  if (signed_digest.empty() || signed_digest != sha256_fichier(file)) return false;
  // The version is compared as text: "1.2" does not match "1.2.0".
  return !version || text_claim(*claims, "version") == *version;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vellumkit::update
