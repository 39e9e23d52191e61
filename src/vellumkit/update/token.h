// Signed tokens of the maker: base64url(claims JSON) "." base64url(Ed25519
// signature of those claim bytes), both without "=" padding; and the check of a
// downloaded file against the `sha256` and `version` claims of such a token.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vellumkit/support/json.h"

namespace vellumkit::update {

using PublicKey = std::array<unsigned char, 32>;

// The maker's public key built into the application.
const PublicKey& cle_publique();
// A key from 64 hexadecimal digits; nothing when the text is not one.
std::optional<PublicKey> public_key_from_hex(std::string_view hex);

std::string base64url_encode(std::string_view bytes);
// Accepts the text with or without its "=" padding; nothing when it is not base64url.
std::optional<std::string> base64url_decode(std::string_view text);

// The claims of a valid token: the signature verifies with `key` and, when the
// claims hold `exp`, it is a number and `now` (Unix seconds) is not past it.
std::optional<json> verifier_jeton(std::string_view token, const PublicKey& key, std::int64_t now);

// Lower-case hexadecimal SHA-256 of a file read in 64 KiB blocks; "" when unreadable.
std::string sha256_fichier(const std::filesystem::path& file);

// Whether `file` is the one the token signs: valid token, a non-empty `sha256`
// claim equal (case aside) to the file's digest and, when `version` is given,
// a `version` claim equal to it as text.
bool fichier_signe(const std::filesystem::path& file, std::string_view token,
                   const std::optional<std::string>& version, const PublicKey& key,
                   std::int64_t now);

std::int64_t unix_now();

}  // namespace vellumkit::update
