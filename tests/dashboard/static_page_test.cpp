// The built dashboard page: self-contained, allowed by its own content policy,
// and written without any markup-parsing DOM call.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>

#include "support/sandbox.h"
#include "vellumkit/shell/paths.h"

namespace vellumkit {
namespace {

std::string page() {
  return vktest::read_text(shell::static_dir() / "index.html");
}

// Takes the text from the first opening mark to the first closing mark after it. If either is
// missing the result is empty.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const auto b = text.find(open);
  if (b == std::string::npos) return {};
  const auto start = b + open.size();
  const auto e = text.find(close, start);
  return e == std::string::npos ? std::string() : text.substr(start, e - start);
}

// Builds a source expression as a content policy writes it. Browsers hash the exact text between
// the tags, so a single changed space in the page gives another hash.
std::string csp_hash(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The length macro includes the closing zero byte, so the buffer can be turned into a string
  // directly.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(StaticPage, PolicyAllowsExactlyTheInlineScriptAndStyles) {
  const std::string html = page();
  const std::string policy =
      between(html, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  ASSERT_FALSE(policy.empty());
  const std::string script = between(html, "<script type=\"module\">", "</script>");
  const std::string style = between(html, "<style>", "</style>");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  // The semicolon right after the hash matters: it shows that no second source follows in the
  // directive.
  EXPECT_NE(policy.find("script-src " + csp_hash(script) + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src " + csp_hash(style) + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  // Rules out keywords such as 'unsafe-inline' and 'unsafe-eval' anywhere in the policy.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
  // Nothing is loaded from elsewhere: no script file, no style sheet link.
  EXPECT_FALSE(std::regex_search(html, std::regex("<script[^>]*src=")));
  EXPECT_FALSE(std::regex_search(html, std::regex("<link[^>]*stylesheet")));
}

TEST(StaticPage, ScriptsNeverParseMarkup) {
  const std::string script = between(page(), "<script type=\"module\">", "</script>");
  // A plain text search, so one of these names in a string or comment of the script fails the test
  // too.
  for (const char* call : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                           "DOMParser", "createContextualFragment", "eval(", "new Function"}) {
    EXPECT_EQ(script.find(call), std::string::npos) << call;
  }
}

}  // namespace
}  // namespace vellumkit
