/*
 * Checks the record that extraction builds from a page, one group of fields at a time. Most tests
 * pass a short piece of HTML through run, which fixes the page URL, and compare fields of the JSON
 * that comes back. Others call the text helpers directly, hold the record against the crawler's
 * default fields, or require that the form which takes over the page's text gives the same record
 * as the one that only reads it.
 */
#include "vellumkit/extractor/extractor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/extractor/text_fields.h"
#include "vellumkit/support/text.h"

namespace vellumkit::extractor {
namespace {

// Relative links resolve against this address: "/p2" goes to the root of the site,
// "img/photo.webp" to the "/blog/" folder.
const char* kUrl = "https://example.com/blog/post";

// Without rules the record has no "custom" field at all.
json run(const std::string& html, const json& rules = nullptr) {
  return extract(kUrl, html, rules);
}

TEST(Extract, HeadFields) {
  json r = run(R"(<html lang="fr-FR"><head>
    <title>  Mon titre
    </title>
    <meta name="Description" content=" Desc ">
    <meta name="description" content="second">
    <meta name="ROBOTS" content="noindex, follow">
    <meta name="keywords" content="a, b">
    <meta name="viewport" content=" width=device-width ">
    <meta property="og:title" content=" OG ">
    <meta property="OG:type" content="ignored">
    <meta property="twitter:card" content="summary">
    <meta name="twitter:title" content="">
    <meta property="twitter:title" content="TT">
    <meta http-equiv="Content-Type" content="text/html; charset=ISO-8859-1">
    <link rel="Canonical" href="/blog/post?x=1">
    <link rel="next" href="">
    <link rel="next" href="/p2">
    <link rel="shortcut icon" href="/f.ico">
    <link rel="alternate" hreflang="en" href="/en/post">
    <link rel="alternate" hreflang="" href="/xx">
    <link rel="amphtml" href="https://amp.example.com/post">
    <script src="/a.js"></script><script src="/b.js" async></script><script src="/c.js" defer></script>
    <script>inline()</script>
  </head><body><script src="/late.js"></script></body></html>)");
  EXPECT_EQ(r["lang"], "fr-FR");
  EXPECT_EQ(r["title"], "Mon titre");
  // The first description wins and keeps its outer blanks, whereas title and viewport are trimmed.
  // The name is matched in any letter case.
  EXPECT_EQ(r["meta_description"], " Desc ");
  EXPECT_EQ(r["meta_robots"], "noindex, follow");
  EXPECT_EQ(r["meta_keywords"], "a, b");
  EXPECT_EQ(r["viewport"], "width=device-width");
  // Property names are matched exactly here, so "OG:type" is passed over; keys without a tag stay
  // as empty strings.
  EXPECT_EQ(r["og"],
            json::parse(R"({"title":"OG","description":"","image":"","type":"","url":""})"));
  // Both name and property are read, and the empty title by name does not hide the one given by
  // property.
  EXPECT_EQ(r["twitter"], json::parse(R"({"card":"summary","title":"TT","image":""})"));
  EXPECT_EQ(r["charset"], "ISO-8859-1");
  EXPECT_EQ(r["canonical"], "https://example.com/blog/post?x=1");
  EXPECT_EQ(r["rel_next"], "");  // the first rel=next has no href: later ones are not read
  EXPECT_EQ(r["rel_prev"], "");
  EXPECT_EQ(r["amphtml"], "https://amp.example.com/post");
  EXPECT_EQ(r["favicon"], true);
  // The alternate link with an empty language is dropped.
  EXPECT_EQ(r["hreflang"], json::parse(R"([{"lang":"en","url":"https://example.com/en/post"}])"));
  // Only "/a.js" counts: the others are async, deferred, inline or in the body.
  EXPECT_EQ(r["head_scripts"], 1);
}

// The charset attribute wins even though it comes second in the page, and its value is trimmed.
TEST(Extract, CharsetAttributeWinsOverHttpEquiv) {
  EXPECT_EQ(run(R"(<meta http-equiv="content-type" content="text/html; charset=latin1">
                  <meta charset=" utf-8 ">)")["charset"],
            "utf-8");
  EXPECT_EQ(run("<p>x</p>")["charset"], "");
}

TEST(Extract, TitleRules) {
  // A title in the body is accepted when the head has none, but the title of an SVG drawing is not
  // a page title.
  const std::pair<const char*, const char*> cases[] = {
      {"<html><head><title>Head</title></head><body><title>Body</title></body></html>", "Head"},
      {"<body><p>x</p><title>Late</title></body>", "Late"},
      {"<body><svg><title>Icon</title></svg><p>x</p><title>Late</title></body>", "Late"},
      {"<body><svg><title>Icon</title></svg></body>", ""},
      // A stray element closes the head early: the title lands in the body.
      {"<html><head><meta charset=utf-8><p>x</p><title> Vrai titre </title></head></html>",
       "Vrai titre"},
      {"<p>no title</p>", ""},
  };
  for (const auto& [html, title] : cases) EXPECT_EQ(run(html)["title"], title) << html;
}

TEST(Extract, HeadingsAcrossInlineMarkupAndQuestionHeadings) {
  json r = run(R"(<h1>Comment <em>choisir</em>
      son vélo</h1>
    <h2>Quinze astuces</h2><h2>Tout savoir ?</h2><h2>Isolation des murs</h2>
    <h3>OÙ partir</h3><h3>Que faire</h3><h3>Quebec</h3><h4>is it</h4><h5></h5>
    <h6>Why<script>x()</script> not</h6>)");
  // Inline tags and the line break inside the heading come down to single spaces.
  EXPECT_EQ(r["h1"], json::array({"Comment choisir son vélo"}));
  EXPECT_EQ(r["h2"], json::array({"Quinze astuces", "Tout savoir ?", "Isolation des murs"}));
  // An empty heading is kept as an empty string, so the list still shows that the element exists.
  EXPECT_EQ(r["h5"], json::array({""}));
  EXPECT_EQ(r["h6"], json::array({"Why not"}));
  // Questions: Comment, Quinze (prefix "qui"), "?", OÙ, "Que ", "is ", Why.
  EXPECT_EQ(r["question_headings"], 7);
}

// Some openers need a blank after them: "Do it" counts, "Dos" and "Doesn't" do not. A closing
// question mark is enough by itself, even with no blank before it.
TEST(Extract, QuestionOpenersArePlainPrefixes) {
  const std::pair<const char*, bool> cases[] = {{"Combien ça coûte", true},
                                                {"  what  ", true},
                                                {"Isolation", false},
                                                {"Do it", true},
                                                {"Dos", false},
                                                {"Quelques mots", true},
                                                {"", false},
                                                {"Rien?", true},
                                                {"Doesn't", false},
                                                {"Est-ce utile", true}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_question_heading(text), expected) << text;
}

TEST(Extract, Images) {
  json r = run(R"(<img src="data:image/gif;base64,R0lG" data-src="img/photo.webp" alt="Photo">
    <img src="/a.png?v=2.webp" alt="  " width="10" height="" loading=" LAZY ">
    <img srcset="/only-srcset.jpg 1x">
    <img src="data:image/png;base64,xx" srcset=" /small.avif 480w, /big.avif 800w">
    <img data-src="/lazy.svg" width="1" height="2">
    <img src="data:x">)");
  // Six images give four entries. A "data:" source yields to data-src or to the first srcset
  // candidate, and with neither, or with srcset alone, the image is left out. The "modern" flag
  // ignores the query, so "a.png?v=2.webp" is false. A blank alt is kept but counts as missing,
  // and dimensions need both width and height.
  json expected = json::parse(R"([
    {"src":"https://example.com/blog/img/photo.webp","alt":"Photo","has_alt":true,"has_dims":false,"lazy":false,"modern":true},
    {"src":"https://example.com/a.png?v=2.webp","alt":"  ","has_alt":false,"has_dims":false,"lazy":true,"modern":false},
    {"src":"https://example.com/small.avif","alt":"","has_alt":false,"has_dims":false,"lazy":false,"modern":true},
    {"src":"https://example.com/lazy.svg","alt":"","has_alt":false,"has_dims":true,"lazy":false,"modern":true}])");
  EXPECT_EQ(r["images"], expected);
}

TEST(Extract, JsonLdCleaningAndSchemaTypes) {
  json r = run(R"(<script type="application/ld+json"><!--
      {"@context":"https://schema.org","@type":"WebPage","@graph":[
        {"@type":"Article","author":{"name":"Ana"}},{"@type":["Organization","Thing"]}]}
    --></script>
    <script type="application/ld+json">{"@type":"Broken",}</script>
    <script type=" Application/LD+JSON; charset=utf-8"><![CDATA[ /*{"@type":"Product",
      "offers":{"@type":"Offer"},"datePublished":"2024-01-02"}*/ ]]></script>
    <script type="text/javascript">{"@type":"NotLd"}</script>)");
  ASSERT_EQ(r["json_ld"].size(), 2u);
  EXPECT_EQ(r["json_ld"][1]["@type"], "Product");
  // Entries of "@graph" are listed before the object that holds them, so WebPage follows Thing;
  // the nested Offer comes after its Product.
  EXPECT_EQ(r["schema_types"],
            json::array({"Article", "Organization", "Thing", "WebPage", "Product", "Offer"}));
  EXPECT_EQ(r["author"], "Ana");
  EXPECT_EQ(r["date_published"], "2024-01-02");
}

TEST(Extract, FaqFromJsonLdThenFromDetails) {
  // Covers markup and entities in the texts, an empty name that falls back to "text", a suggested
  // answer in place of an accepted one, and a blank question, which is dropped.
  const char* faq_ld = R"(<script type="application/ld+json">{"@type":"FAQPage","mainEntity":[
      {"@type":"Question","name":"Quel <b>prix</b> ?","acceptedAnswer":{"text":"<p>10 &euro;</p>"}},
      {"@type":"Question","name":"","text":"Livraison ?","suggestedAnswer":[{"text":"Oui"}]},
      {"@type":"Question","name":"   "}]}</script>)";
  const char* details = R"(<details><summary>Q1</summary>Réponse Q1 un</details>
      <details><summary>Q2</summary><p>A2</p></details><details><summary> Q3 </summary></details>
      <details><p>sans résumé</p></details>)";
  // Once the JSON-LD gives pairs, the details elements are not read, so nothing from Q1 to Q3
  // appears.
  json pairs = run(std::string(faq_ld) + details)["faq"];
  EXPECT_EQ(pairs, json::parse(R"([{"question":"Quel prix ?","answer":"10 €"},
                                   {"question":"Livraison ?","answer":"Oui"}])"));
  pairs = run(details)["faq"];
  // The summary is taken out of the answer. A details element without a summary is skipped, but
  // one without an answer is kept with an empty string.
  EXPECT_EQ(pairs, json::parse(R"([{"question":"Q1","answer":"Réponse Q1 un"},
      {"question":"Q2","answer":"A2"},{"question":"Q3","answer":""}])"));
}

TEST(Extract, AuthorAndDates) {
  json r = run(R"(<meta property="article:published_time" content=" 2020-05-01 ">
    <meta property="article:modified_time" content="2021-06-01T10:00:00+02:00 and far too long to keep">
    <script type="application/ld+json">[{"@type":"Thing","author":[]},
      {"@type":"Article","author":[{"@type":"Person","name":"Zoé"},{"name":"Other"}]}]</script>)");
  // The empty author list is passed over and the search goes on to the next object; of several
  // authors the first is taken.
  EXPECT_EQ(r["author"], "Zoé");
  EXPECT_EQ(r["date_published"], "2020-05-01");
  // Dates are cut to 40 characters, not parsed: 25 for the timestamp and 15 of what follows.
  EXPECT_EQ(r["date_modified"], "2021-06-01T10:00:00+02:00 and far too lo");
}

TEST(Extract, TextStepsAndMainRatio) {
  json r = run(R"(<body><header><nav>Menu</nav></header><main>Contenu principal
      <aside>pub</aside></main><script>var x;</script><noscript>JS requis</noscript>
      <svg><text>dessin</text></svg><footer>Pied</footer><ruby>漢<rt>kan</rt></ruby></body>)");
  // Script, noscript, SVG and the ruby reading "kan" are not part of the text.
  EXPECT_EQ(r["text"], "Menu Contenu principal pub Pied 漢");
  EXPECT_EQ(r["word_count"], 6);
  // Header, nav, aside and footer are left out, even the aside inside main, while the ruby outside
  // main stays.
  EXPECT_EQ(r["content_text"], "Contenu principal 漢");
  // "Contenu principal" is 17 of the 33 characters.
  EXPECT_DOUBLE_EQ(r["main_text_ratio"].get<double>(), 0.52);

  // The no-break space has to be treated alike in the main text and the whole text, or the ratio
  // would miss 1.
  EXPECT_DOUBLE_EQ(
      run("<body><main><p>Tout\u00a0ici</p></main></body>")["main_text_ratio"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(
      run("<body><div>Rien de principal</div></body>")["main_text_ratio"].get<double>(), 0.0);
  // The text is "ab cd", five characters with the separating blank, of which main holds two: 0.4.
  EXPECT_DOUBLE_EQ(run("<body><div role='main'>ab</div>cd</body>")["main_text_ratio"].get<double>(),
                   0.4);
  // With no text at all the ratio is 0, not the result of dividing by zero.
  EXPECT_DOUBLE_EQ(run("<body></body>")["main_text_ratio"].get<double>(), 0.0);
  // All text in furniture: the content text falls back to the text.
  EXPECT_EQ(run("<body><nav>Seul menu</nav></body>")["content_text"], "Seul menu");
}

// Words are counted sixteen ASCII bytes at a time: white space of every kind
// and multi-byte characters at every offset of a block give the count of the
// text read word by word.
TEST(Extract, WordCountAgreesWithTheTextAtEveryOffset) {
  const std::vector<std::string> pieces = {" ",  "\t",      "\n",         "  x  ", "é",
                                           "é ", "\u00a0", "\u3000ab", "a\u2003b", "-"};
  for (const auto& piece : pieces) {
    // Offsets up to 34 go past two blocks of sixteen, so a piece also falls across a block edge.
    for (std::size_t at = 0; at <= 34; ++at) {
      std::string text = "w";
      // Fills up to the offset with a blank at every seventh byte, so word starts are spread over
      // the block as well. Offsets 0 and 1 give the same text up to the piece, since the first "w"
      // is always there.
      for (std::size_t i = 1; i < at; ++i) text += i % 7 == 0 ? ' ' : 'w';
      text += piece + std::string(40 - at, 'z') + " fin";
      const json r = run("<html><body><p>" + text + "</p></body></html>");
      // The reference is a separate count over the record's own text, so the fast count is
      // compared with what was really extracted.
      EXPECT_EQ(r["word_count"], support::count_words(r["text"].get<std::string>()))
          << "piece " << piece << " at " << at;
    }
  }
}

// 0.125 and 0.375 are exact in binary, so they are true ties: 12.5 goes down to 12 and 37.5 up to
// 38.
TEST(Extract, RatioRoundsHalvesToEven) {
  EXPECT_DOUBLE_EQ(round2_half_even(0.125), 0.12);
  EXPECT_DOUBLE_EQ(round2_half_even(0.375), 0.38);
  EXPECT_DOUBLE_EQ(round2_half_even(0.674999), 0.67);
  EXPECT_DOUBLE_EQ(round2_half_even(1.0), 1.0);
}

TEST(Extract, TocNeedsThreeInPageAnchors) {
  // A blank before the "#" is tolerated. A bare "#" names no target, so the second page has only
  // two anchors and falls short.
  EXPECT_TRUE(run("<a href='#a'>1</a><a href=' #b'>2</a><a href='#c'>3</a>")["toc"]);
  EXPECT_FALSE(run("<a href='#a'>1</a><a href='#'>2</a><a href='#c'>3</a>")["toc"]);
}

TEST(Extract, CustomRules) {
  const json rules = json::parse(R"J([
    {"name":"sku","selector":"ref-produit\\s*:\\s*(\\d+)","type":"REGEX"},
    {"name":"whole","selector":"prix[^<]*","type":"regex"},
    {"name":"bad","selector":"(unclosed","type":"regex"},
    {"name":"price","selector":"div.offer > span.price","attr":" "},
    {"name":"link","selector":"a[href^='/p']:nth-of-type(2)","attr":"href"},
    {"name":"missing","selector":"section#none","type":"other"},
    {"name":"badcss","selector":"div::before"},
    {"name":"xp","selector":"//div[contains(@class,'offer')]","type":"xpath"},
    {"name":"xattr","selector":"//a[2]/@href","type":"xpath"},
    {"name":"count","selector":"count(//a)","type":"xpath"},
    {"name":"badxp","selector":"//div[","type":"xpath"},
    {"name":"  ","selector":"h1"},
    {"name":"skipped","selector":"  "},
    {"name":"price","selector":"h1","type":"css"}
  ])J");
  json r = run(R"(<h1>Titre</h1><div class="offer x"><span class="price"> 12
      €</span>Prix  total</div><p>REF-PRODUIT : 4711</p><a href="/p1">1</a><a href="/p2">2</a>)",
               rules);
  // Fourteen rules give eleven keys: the blank name and the blank selector are skipped, and the
  // second "price" replaces the value of the first. A regex ignores case and returns its first
  // group, or the whole match when it has none. Broken patterns and selectors give an empty string
  // instead of an error, and an XPath number is turned into text.
  json expected = json::parse(R"({"sku":"4711","whole":"Prix total","bad":"","price":"Titre",
      "link":"/p2","missing":"","badcss":"","xp":"12 €Prix total","xattr":"/p2","count":"2",
      "badxp":""})");
  EXPECT_EQ(r["custom"], expected);
  EXPECT_EQ(r["custom"].begin().key(), "sku");
  // Null rules and an empty list both leave the key out, not present and empty.
  EXPECT_FALSE(run("<p>x</p>").contains("custom"));
  EXPECT_FALSE(run("<p>x</p>", json::array()).contains("custom"));
}

TEST(Extract, CustomValuesAreCutTo500Characters) {
  const json rules = json::parse(R"([{"name":"p","selector":"p"}])");
  json r = run("<p>" + std::string(600, 'x') + "</p>", rules);
  // Size counts bytes, which equals characters here because the text is plain ASCII.
  EXPECT_EQ(r["custom"]["p"].get<std::string>().size(), 500u);
}

TEST(Extract, FieldsFitThePageRecord) {
  const json rules = json::parse(R"([{"name":"n","selector":"p"}])");
  // The rule is there so that "custom" is in the record and gets checked with the rest.
  json out = run("<title>T</title><p>x</p>", rules);
  json blank = crawler::_blank_fields();
  for (auto it = out.begin(); it != out.end(); ++it) {
    const json& fallback = crawler::field_default(it.key());
    ASSERT_FALSE(fallback.is_null()) << it.key();
    // Signed and unsigned integers are different JSON types, so two numbers are let through here;
    // the next check still keeps a float from standing in for an integer.
    bool both_numbers = it->is_number() && fallback.is_number();
    EXPECT_TRUE(it->type() == fallback.type() || both_numbers) << it.key();
    EXPECT_EQ(it->is_number_float(), fallback.is_number_float()) << it.key();
  }
  // Every document and link field of the default set comes from the extraction.
  for (const char* key : {"lang",
                          "title",
                          "meta_description",
                          "meta_robots",
                          "canonical",
                          "h1",
                          "h6",
                          "hreflang",
                          "internal_links",
                          "external_links",
                          "images",
                          "og",
                          "twitter",
                          "viewport",
                          "insecure_resources",
                          "word_count",
                          "json_ld",
                          "faq",
                          "text",
                          "meta_keywords",
                          "charset",
                          "amphtml",
                          "rel_next",
                          "rel_prev",
                          "favicon",
                          "schema_types",
                          "head_scripts",
                          "toc",
                          "question_headings",
                          "main_text_ratio",
                          "author",
                          "date_published",
                          "date_modified",
                          "custom"}) {
    EXPECT_TRUE(blank.contains(key)) << key;
    EXPECT_TRUE(out.contains(key)) << key;
  }
}

// Taking the page's text changes nothing in what is extracted: the text is
// parsed where it lies and freed early, the content text shared with the text
// until page furniture comes. Pages with and without furniture, body or clean
// text, with rules that read the raw HTML, and a page of a few megabytes.
TEST(Extract, TakingThePageTextGivesTheSameFields) {
  // Grown to at least 3 MiB below. Its text lies in main and a footer closes it, so furniture
  // turns up only at the very end.
  std::string big = "<html><body><main>";
  while (big.size() < (3u << 20)) big += "<p>Un paragraphe assez long, été comme hiver.</p>\n";
  big += "</main><footer>pied</footer></body></html>";
  // The page with NUL bytes is built with its length, 77, because a plain literal would end at the
  // first NUL. Its other bytes are not valid UTF-8, so the text has to be repaired in both forms.
  const std::vector<std::string> pages = {
      "",
      "\xef\xbb\xbf<html><head><title>bom</title></head><body><p>texte</p></body></html>",
      "<title>sans corps</title>texte libre <b>gras</b>",
      "<html><body><nav>menu</nav><p>avant</p><header>tête</header><p>après</p></body></html>",
      "<html><body><p>a</p><footer>pied seul</footer></body></html>",
      "<html><body><aside>tout en marge</aside></body></html>",
      std::string("<html><head><title>nul\0 \xff\xfe titre</title></head><body>\0 corps "
                  "\xc3\x28</body></html>",
                  77),
      "<?xml version=\"1.0\"?><html><body><p>xml</p></body></html>",
      big,
  };
  const json rules = json::array({{{"name", "r"}, {"selector", "<p>([^<]*)"}, {"type", "regex"}},
                                  {{"name", "x"}, {"selector", "//p"}, {"type", "xpath"}}});
  for (const std::string& page : pages) {
    // Runs once without rules and once with a regex and an XPath rule, since the regex reads the
    // raw HTML that the owning form may free early.
    for (const json& r : {json(nullptr), rules}) {
      // extract_owning takes the string over, so it gets a copy and the page stays intact for the
      // second call.
      std::string copy = page;
      EXPECT_EQ(extract_owning(kUrl, std::move(copy), r), extract(kUrl, page, r))
          << page.substr(0, 80);
    }
  }
  const json fields = extract_owning(kUrl, std::string(big));
  // The two texts differ only by the footer: a blank and "pied", five bytes.
  EXPECT_EQ(fields["content_text"].get_ref<const std::string&>().size() + 5,
            fields["text"].get_ref<const std::string&>().size());
}

}  // namespace
}  // namespace vellumkit::extractor
