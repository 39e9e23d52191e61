/*
 * Pins down how a crawled page record becomes an indexability verdict, by giving JSON records to
 * audit::indexability and comparing the French reason it returns. The first table starts from a
 * page that passes every rule and overlays only the fields a case is about, so any other verdict
 * comes from those fields. The second table drops that baseline and uses bare or oddly typed
 * records. The last one tests _is_slash_norm, the predicate for a redirect that merely adds or
 * removes a trailing slash.
 */
#include "vellumkit/audit/indexability.h"

#include <gtest/gtest.h>

namespace audit = vellumkit::audit;
using vellumkit::json;

namespace {

json hop(const std::string& from, const std::string& to, int status = 301) {
  return {{"from", from}, {"to", to}, {"status", status}};
}

// An indexable HTML page, changed by `patch`.
json page(const json& patch) {
  json r = {{"url", "https://s.fr/a"},
            {"final_url", "https://s.fr/a"},
            {"status", 200},
            {"redirect_chain", json::array()},
            {"content_type", "text/html"},
            {"content_type_html", true},
            {"error", nullptr},
            {"meta_robots", ""},
            {"x_robots_tag", ""},
            {"canonical", ""}};
  // page({}) passes JSON null rather than an empty object, and update throws on a value that is
  // not an object. The merge is shallow: a redirect_chain in the patch replaces the empty one
  // whole.
  if (patch.is_object()) r.update(patch);
  return r;
}

}  // namespace

TEST(Indexability, AppliesTheFirstRuleThatHolds) {
  // Order shows where a record breaks two rules: a 404 that also says noindex gives "Statut 404",
  // and a 301 with a chain gives the redirect, not its status. One hop from /a to /a/ is forgiven,
  // but reaching /a/ through /b is not, nor is a move from http to https.
  const std::pair<json, std::string> cases[] = {
      {page({}), "Indexable"},
      {page({{"status", nullptr}, {"error", "Timeout"}}), "Erreur réseau"},
      {page({{"error", "Parse error: bad"}}), "Erreur réseau"},
      {page({{"status", nullptr}}), "Erreur réseau"},
      {page({{"status", 404}}), "Statut 404"},
      {page({{"status", 500}}), "Statut 500"},
      {page({{"status", 404}, {"meta_robots", "noindex"}}), "Statut 404"},
      {page({{"final_url", "https://s.fr/a/"},
             {"redirect_chain", {hop("https://s.fr/a", "https://s.fr/a/")}}}),
       "Indexable"},
      {page(
           {{"final_url", "https://s.fr/a/"},
            {"redirect_chain",
             {hop("https://s.fr/a", "https://s.fr/b"), hop("https://s.fr/b", "https://s.fr/a/")}}}),
       "Redirection (3xx)"},
      {page({{"url", "http://s.fr/a"},
             {"redirect_chain", {hop("http://s.fr/a", "https://s.fr/a")}}}),
       "Redirection (3xx)"},
      {page({{"final_url", "https://s.fr/b"},
             {"redirect_chain", {hop("https://s.fr/a", "https://s.fr/b")}}}),
       "Redirection (3xx)"},
      {page({{"status", 301},
             {"final_url", "https://autre.fr/"},
             {"redirect_chain", {hop("https://s.fr/a", "https://autre.fr/")}}}),
       "Redirection (3xx)"},
      {page({{"content_type", "application/pdf"}, {"content_type_html", false}}), "Non-HTML"},
      {page({{"x_robots_tag", "NOINDEX, follow"}}), "noindex"},
      {page({{"meta_robots", "index, follow, max-snippet:-1"}}), "Indexable"},
      {page({{"meta_robots", "NoIndex"}, {"x_robots_tag", "index"}}), "noindex"},
      {page({{"canonical", "https://s.fr/a/"}}), "Indexable"},
      {page({{"canonical", "https://s.fr/a?utm_source=x#haut"}}), "Indexable"},
      {page({{"canonical", "https://s.fr/autre"}}), "Canonicalisée"},
      {page({{"canonical", "http://s.fr/a"}}), "Canonicalisée"},
      {page({{"final_url", ""}, {"canonical", "https://s.fr/a"}}), "Indexable"},
  };
  for (const auto& [record, reason] : cases) {
    const json v = audit::indexability(record);
    // Exactly two keys are expected, so a field added to the verdict fails here.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v["indexability_reason"], reason) << record.dump();
    EXPECT_EQ(v["indexable"], reason == "Indexable") << record.dump();
  }
}

// Types are checked, not converted: the text "200" is no status and "yes" is not true, so both
// fall to the default. An empty error text means no error, while a missing status means the page
// was never reached.
TEST(Indexability, ReadsMissingOrOddFieldsAsTheirDefaults) {
  const std::pair<json, std::string> cases[] = {
      {json::object(), "Erreur réseau"},
      {json::array(), "Erreur réseau"},
      {json{{"url", "https://s.fr/"}, {"status", 200}}, "Non-HTML"},
      {json{{"status", 200}, {"content_type_html", true}}, "Indexable"},
      {json{{"status", "200"}, {"content_type_html", true}}, "Erreur réseau"},
      {json{{"status", 200}, {"error", ""}, {"content_type_html", true}}, "Indexable"},
      {json{{"status", 200}, {"content_type_html", "yes"}}, "Non-HTML"},
      {json{{"status", 200},
            {"content_type_html", true},
            {"meta_robots", nullptr},
            {"canonical", 5}},
       "Indexable"},
  };
  for (const auto& [record, reason] : cases) {
    EXPECT_EQ(audit::indexability(record)["indexability_reason"], reason) << record.dump();
  }
}

TEST(SlashNorm, HoldsOnlyForOneBenignHopToA2xx) {
  // All the cases share this chain, even the one going from /a/ to /a, so its own addresses need
  // not match url and final_url. What counts is its single hop; the last case has none and fails.
  const json one = {hop("https://s.fr/a", "https://s.fr/a/")};
  const std::pair<json, bool> cases[] = {
      {page({{"final_url", "https://s.fr/a/"}, {"redirect_chain", one}}), true},
      {page({{"url", "https://s.fr/a/"}, {"final_url", "https://s.fr/a"}, {"redirect_chain", one}}),
       true},
      {page({{"final_url", "https://s.fr/a?utm_campaign=x"}, {"redirect_chain", one}}), true},
      {page({{"final_url", "https://s.fr/a/"}, {"redirect_chain", one}, {"status", 404}}), false},
      {page({{"final_url", "https://s.fr/a/"}, {"redirect_chain", one}, {"status", 200.0}}), false},
      {page({{"redirect_chain", one}}), false},  // url and final_url equal as texts
      {page({{"final_url", "https://s.fr/A/"}, {"redirect_chain", one}}), false},
      {page({{"final_url", "https://s.fr/a/"}}), false},
  };
  for (const auto& [record, want] : cases) {
    EXPECT_EQ(audit::_is_slash_norm(record), want) << record.dump();
  }
}
