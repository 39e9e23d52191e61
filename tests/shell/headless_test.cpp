// Reading the headless command lines and the text of the hygiene comparison.
#include "vellumkit/shell/headless.h"

#include <gtest/gtest.h>

#include "vellumkit/shell/cli.h"

namespace {

using vellumkit::json;
using namespace vellumkit::shell::headless;

TEST(HeadlessArgs, CommandsAreRecognisedByTheirFirstArgumentOnly) {
  EXPECT_TRUE(is_command({"crawl", "exemple.fr"}));
  EXPECT_TRUE(is_command({"runs"}));
  // A bare command name is enough here; its missing arguments are reported later by parse.
  EXPECT_TRUE(is_command({"export"}));
  EXPECT_TRUE(is_command({"compare"}));
  EXPECT_FALSE(is_command({}));
  EXPECT_FALSE(is_command({"--no-browser"}));
  // Here "crawl" stands where the value of --port goes, so it must not start a headless run.
  EXPECT_FALSE(is_command({"--port", "crawl"}));
  // The window options keep their behaviour.
  EXPECT_EQ(vellumkit::shell::parse_args({"crawl"}).exit_status, 2);
}

TEST(HeadlessArgs, CrawlReadsEveryOption) {
  // Mixes the "--name value" and "--name=value" spellings and repeats --export, since all of these
  // must end up in the same Command.
  const Parsed p = parse({"crawl", "https://exemple.fr", "--max-pages", "50", "--rate=2.5",
                          "--workers", "4", "--export", "csv,XLSX", "--export=jsonl,csv",
                          "--report", "audit,ressources", "--out", "/tmp/x", "--lang", "en"});
  // Has to stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(p.command) << p.err;
  const Command& c = *p.command;
  EXPECT_EQ(c.name, "crawl");
  EXPECT_EQ(c.positionals, std::vector<std::string>{"https://exemple.fr"});
  EXPECT_EQ(c.max_pages, 50);
  EXPECT_DOUBLE_EQ(*c.rate, 2.5);
  EXPECT_EQ(c.workers, 4);
  // Repeated options add up, names are lowered and duplicates keep their first place: "csv,XLSX"
  // followed by "jsonl,csv" gives csv, xlsx, jsonl.
  EXPECT_EQ(c.exports, (std::vector<std::string>{"csv", "xlsx", "jsonl"}));
  // The French "ressources" is accepted on the command line and stored as "resources", the name
  // the Command carries.
  EXPECT_EQ(c.reports, (std::vector<std::string>{"audit", "resources"}));
  EXPECT_EQ(c.out, "/tmp/x");
  EXPECT_EQ(c.lang, "en");
}

TEST(HeadlessArgs, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* name : {"crawl", "runs", "export", "compare"}) {
    // Help wins over the unknown option placed before it, so the arguments cannot be rejected at
    // the first bad one.
    const Parsed p = parse({name, "--bogus", "-h"});
    EXPECT_FALSE(p.command);
    EXPECT_EQ(p.exit_status, 0);
    EXPECT_EQ(p.out.rfind(std::string("usage: seo-quandrelix ") + name, 0), 0u) << p.out;
    EXPECT_TRUE(p.err.empty());
  }
}

TEST(HeadlessArgs, UsageErrorsEndWithStatusTwo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"crawl"}, "arguments requis manquants : URL"},
      {{"crawl", "a", "b"}, "arguments non reconnus : b"},
      {{"crawl", "https://"}, "URL invalide : 'https://' — impossible d'en tirer un domaine."},
      {{"crawl", "a", "--rate", "0"}, "argument --rate : cadence invalide : '0'"},
      {{"crawl", "a", "--rate", "abc"}, "argument --rate : cadence invalide"},
      {{"crawl", "a", "--workers", "17"}, "(attendu entre 1 et 16)"},
      {{"crawl", "a", "--max-pages", "-1"}, "argument --max-pages"},
      {{"crawl", "a", "--max-pages", "dix"}, "(entier attendu)"},
      {{"crawl", "a", "--export", "pdf"},
       "format inconnu : 'pdf' (choix : csv, xlsx, jsonl, sitemap)"},
      {{"crawl", "a", "--export", ","}, "format : liste vide"},
      {{"crawl", "a", "--report", "hygiene"}, "rapport inconnu : 'hygiene'"},
      {{"crawl", "a", "--lang", "de"}, "langue invalide : 'de' (choix : fr, en)"},
      {{"crawl", "a", "--out"}, "argument --out : valeur attendue"},
      {{"crawl", "a", "--format", "csv"}, "arguments non reconnus : --format csv"},
      {{"runs", "--out", "x"}, "arguments non reconnus : --out"},
      {{"export", "p", "r"}, "l'argument --format est requis"},
      {{"export", "p", "--format", "csv"}, "arguments requis manquants : RUN"},
      {{"compare", "p", "a", "b", "c"}, "arguments non reconnus : c"},
      {{"compare", "p", "a", "b", "--pdf=oui"}, "argument --pdf : aucune valeur admise"},
  };
  // The first argument of each case is the command name, which is why args[0] can build both the
  // expected usage line and the error prefix.
  for (const auto& [args, message] : cases) {
    const Parsed p = parse(args);
    EXPECT_FALSE(p.command) << message;
    EXPECT_EQ(p.exit_status, 2) << message;
    EXPECT_EQ(p.err.rfind("usage: seo-quandrelix " + args[0], 0), 0u) << p.err;
    EXPECT_NE(p.err.find("seo-quandrelix " + args[0] + " : erreur : "), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(message), std::string::npos) << p.err;
  }
}

TEST(HeadlessArgs, DoubleDashEndsTheOptions) {
  // Without the "--" this word would be read as an option, because it starts with dashes; after
  // it, the word is an ordinary positional.
  const Parsed p = parse({"runs", "--", "--bizarre"});
  ASSERT_TRUE(p.command) << p.err;
  EXPECT_EQ(p.command->positionals, std::vector<std::string>{"--bizarre"});
}

TEST(HygieneText, ShowsTheReportsFiguresAndRows) {
  // The overall change comes from the two problem counts: (40 - 10) / 40 gives the 75 % expected
  // below. The metric has its own pair, 30 and 5, shown as its own row.
  const json data = {{"domain", "exemple.fr"},
                     {"date_before", "2026-12-01 08:00 UTC"},
                     {"date_after", "2026-12-14 08:00 UTC"},
                     {"problems_before", 40},
                     {"problems_after", 10},
                     {"checks_fixed", 2},
                     {"metrics", {{{"label", "Titres manquants"}, {"before", 30}, {"after", 5}}}},
                     {"checks",
                      {{{"label", "HTTPS"}, {"before", "fail"}, {"after", "pass"}},
                       {{"label", "Sitemap"}, {"before", "warn"}, {"after", "unknown"}}}}};
  const std::string fr = hygiene_text(data, "fr");
  EXPECT_NE(fr.find("Rapport d'hygiène technique — exemple.fr"), std::string::npos) << fr;
  EXPECT_NE(fr.find("(2026-12-01 08:00 UTC) → "), std::string::npos) << fr;
  EXPECT_NE(fr.find("40 → 10"), std::string::npos) << fr;
  EXPECT_NE(fr.find("Problèmes corrigés"), std::string::npos) << fr;
  EXPECT_NE(fr.find("75 %"), std::string::npos) << fr;
  EXPECT_NE(fr.find("30 → 5"), std::string::npos) << fr;
  EXPECT_NE(fr.find("Problème"), std::string::npos) << fr;
  EXPECT_NE(fr.find("—"), std::string::npos) << fr;
  const std::string en = hygiene_text(data, "en");
  // The French label must be gone in English, which shows that the labels follow the language
  // argument and not only the title.
  EXPECT_EQ(en.find("Problèmes corrigés"), std::string::npos) << en;

  // Missing fields count as zero or as empty lists. The percentage then has a zero starting count,
  // which must give "0 %" rather than a division by zero.
  const std::string empty = hygiene_text(json::object(), "fr");
  EXPECT_NE(empty.find("0 → 0"), std::string::npos) << empty;
  EXPECT_NE(empty.find("0 %"), std::string::npos) << empty;
}

}  // namespace
