/*
 * Pins down how French interface texts become English. A text is looked up whole and only when the
 * language is exactly "en"; otherwise it comes back as it was given, so callers may pass any
 * string. t_value applies the same lookup to JSON values and leaves those that are not strings
 * alone.
 */
#include "vellumkit/shell/i18n.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellumkit::json;
using vellumkit::shell::t;
using vellumkit::shell::t_value;

TEST(Translation, OnlyExactlyEnTranslatesKnownTexts) {
  struct Case {
    std::string text, lang, expected;
  };
  // A miss is not an error: names chosen by the user, such as "prix_ttc", pass through untouched.
  // "en-GB" is not reduced to "en", so it leaves the text in French.
  const Case cases[] = {
      {"Important", "en", "Major"},
      {"URLs mortes", "en", "dead URLs"},  // lower-case first letter
      {"Cocons", "en", "Clusters"},
      {"RELIER CETTE PAGE &#8594; À CELLE-CI", "en", "LINK THIS PAGE &#8594; TO THIS ONE"},
      {"Pages", "en", "Pages"},  // maps to itself
      {"Cocons", "EN", "Cocons"},
      {"Cocons", "en-GB", "Cocons"},
      {"Cocons", "fr", "Cocons"},
      {"Cocons", "", "Cocons"},
      {"cocons ", "en", "cocons "},    // whole text only: no trimming
      {"COCONS", "en", "COCONS"},      // nor case folding
      {"prix_ttc", "en", "prix_ttc"},  // a custom extraction key
      {"serveur saturé (5xx non confirmé)", "en", "serveur saturé (5xx non confirmé)"},
      {"Liens non explorables (JS)", "en", "Non-crawlable links (JS)"},
      {"Liens malformés (URL invalide)", "en", "Malformed links (invalid URL)"},
  };
  for (const auto& [text, lang, expected] : cases) {
    EXPECT_EQ(t(text, lang), expected) << text << " / " << lang;
  }
  EXPECT_EQ(t("Cocons"), "Cocons");  // French by default
}

TEST(Translation, ValuesThatAreNotTextComeBackUnchanged) {
  EXPECT_EQ(t_value(json(42), "en"), json(42));
  EXPECT_EQ(t_value(json(nullptr), "en"), json(nullptr));
  // Arrays are not searched: the "Cocons" inside stays French, although the same text on its own
  // is translated.
  EXPECT_EQ(t_value(json::array({"Cocons"}), "en"), json::array({"Cocons"}));
  EXPECT_EQ(t_value(json("Cocons"), "en"), json("Clusters"));
}

TEST(Translation, CreditLinesUseBy) {
  const std::string header(t(vellumkit::shell::CREDIT_EN_TETE, "en"));
  const std::string footer(t(vellumkit::shell::CREDIT_PIED, "en"));
  EXPECT_NE(header.find(" by "), std::string::npos);
  EXPECT_NE(footer.find(" by "), std::string::npos);
  EXPECT_NE(std::string(vellumkit::shell::CREDIT_EN_TETE).find(" par "), std::string::npos);
}

// Adding or removing a translation means changing the total here, currently 241 + 2 + 2 = 245.
TEST(Translation, TableHoldsEveryEntryOnce) {
  // 241 texts, the two credit lines and the two link issues.
  EXPECT_EQ(vellumkit::shell::translation_count(), 245u);
}

}  // namespace
