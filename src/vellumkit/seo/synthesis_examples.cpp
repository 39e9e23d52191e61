// Example groups of the synthesis: broken internal links from the
// link check, then up to 4 example pages per issue.
#include <algorithm>
#include <cstdint>

#include "vellumkit/crawler/page_record.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/support/numbers.h"
#include "vellumkit/support/text.h"

namespace vellumkit::seo {

namespace {

using crawler::field_list;
using crawler::field_text;

// Absent keys and non-objects both give the shared null, so a nested lookup needs no check at each
// level.
const json& member(const json& obj, const char* key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  const auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// "« value »", the value cut to 72 characters (then "…"); "" for an empty value.
std::string quote_value(std::string_view raw) {
  // Trimming comes first, so a value of blanks alone gives "" and not an empty pair of quotes. The
  // limit is in code points, which keeps the cut from splitting a UTF-8 character; a value of
  // exactly 72 stays whole.
  const std::string_view value = support::trim_space(raw);
  if (value.empty()) return "";
  std::string out = "« ";
  if (support::code_point_count(value) > 72) {
    out += support::prefix_code_points(value, 72);
    out += "…";
  } else {
    out += value;
  }
  out += " »";
  return out;
}

// A text status is returned without JSON quotes; any other value is written as JSON, so the number
// 404 becomes `404`. A missing status shows as "?".
std::string status_text(const json& page) {
  const json& status = member(page, "status");
  if (status.is_null()) return "?";
  if (status.is_string()) return status.get<std::string>();
  return status.dump();
}

// `h1` may be a single text or a list, and both forms are handled here and in `h1_count`. A list
// whose first item is not text gives "".
std::string first_h1(const json& page) {
  const json& h1 = member(page, "h1");
  if (h1.is_string()) return h1.get<std::string>();
  if (h1.is_array() && !h1.empty() && h1.front().is_string()) return h1.front().get<std::string>();
  return "";
}

// List items are counted as they are, empty ones included, whereas a single empty text counts as
// 0.
std::size_t h1_count(const json& page) {
  const json& h1 = member(page, "h1");
  if (h1.is_array()) return h1.size();
  return h1.is_string() && !h1.get_ref<const std::string&>().empty() ? 1 : 0;
}

std::string count_text(const json& page, const char* list, const char* suffix) {
  return std::to_string(field_list(page, list).size()) + suffix;
}

}  // namespace

// The identifiers are compared as plain text, so a new or renamed catalogue entry gets an empty
// detail until it has a branch here. Title, description and H1 issues quote the page's value,
// others give a fixed phrase or a figure taken from the page.
std::string example_detail(std::string_view id, const json& page) {
  if (id == "notitle") return "aucun <title>";
  if (id == "duptitle" || id == "titlelong" || id == "titleshort" || id == "titleeqh1") {
    return quote_value(field_text(page, "title"));
  }
  if (id == "nodesc") return "aucune meta description";
  if (id == "dupdesc" || id == "desclong" || id == "descshort") {
    return quote_value(field_text(page, "meta_description"));
  }
  if (id == "noh1") return "aucun H1";
  if (id == "multih1") return std::to_string(h1_count(page)) + " balises H1";
  if (id == "duph1") return quote_value(first_h1(page));
  if (id == "thin") {
    return support::whole(crawler::field_number(page, "word_count", 0)) + " mots";
  }
  if (id == "4xx" || id == "5xx") return "statut " + status_text(page);
  if (id == "pageforbidden") return "accès refusé (" + status_text(page) + ")";
  if (id == "pageantibot") return "refus anti-robot (" + status_text(page) + ")";
  if (id == "err") return "injoignable";
  if (id == "noviewport") return "pas de meta viewport";
  if (id == "noindex") return "noindex";
  if (id == "canonicalised" || id == "canonexternal") {
    const std::string& canonical = field_text(page, "canonical");
    return canonical.empty() ? "" : "canonical → " + short_url(canonical);
  }
  if (id == "noalt") {
    // The count is made from the page's image list, so three images of which one has the alt flag
    // give "2 image(s) sans alt".
    std::size_t n = 0;
    for (const json& img : field_list(page, "images")) {
      if (!crawler::field_bool(img, "has_alt")) ++n;
    }
    return std::to_string(n) + " image(s) sans alt";
  }
  if (id == "slow") {
    return support::whole(crawler::field_number(page, "response_time_ms", 0)) + " ms";
  }
  if (id == "nostructured") return "aucune donnée structurée";
  if (id == "jslinks") return count_text(page, "uncrawlable_links", " lien(s) en JS (non suivis)");
  if (id == "badlinks") return count_text(page, "invalid_links", " lien(s) malformé(s)");
  if (id == "mixed") return count_text(page, "insecure_resources", " ressource(s) en http");
  if (id == "nohttps") return "servie en http://";
  return "";
}

void ExampleGroups::add(const json& page, const std::vector<const Issue*>& labels) {
  // `info` issues get no examples. `brokenlinks` is left out because `finish` builds that group
  // from the link check, with the target and status of each link.
  for (const Issue* issue : labels) {
    if (issue->sev == Severity::info || issue->id == "brokenlinks" ||
        issue->id == "rediroutlinks") {
      continue;
    }
    // The catalogue position comes from pointer subtraction, so labels must point into `CATALOGUE`
    // itself; a pointer to a copied `Issue` would give a meaningless index.
    const auto index = static_cast<std::size_t>(issue - CATALOGUE.data());
    // -1 means the issue has no group yet. Groups are appended at first sight, so their order
    // follows the walk and later decides ties in `finish`.
    if (index_[index] < 0) {
      index_[index] = static_cast<int>(groups_.size());
      groups_.push_back({issue});
    }
    // The reference is taken after the `push_back` above, which may move the groups in memory.
    Group& group = groups_[static_cast<std::size_t>(index_[index])];
    // The first four pages met are kept, so the examples depend on the order in which pages are
    // passed in.
    if (group.items.size() >= 4) continue;
    const std::string& url = field_text(page, "url");
    group.items.push_back(json{
        {"page", short_url(url)}, {"page_url", url}, {"detail", example_detail(issue->id, page)}});
  }
}

json ExampleGroups::finish(const json& meta) const {
  json out = json::array();
  const json& broken = member(member(meta, "links"), "broken");
  if (broken.is_array() && !broken.empty()) {
    json items = json::array();
    for (const json& e : broken) {
      // The limit counts kept items, so skipped entries do not use up places. Only internal links
      // with an integer status of 400 or more qualify; an entry with a null or text status, for
      // instance, is passed over.
      if (items.size() >= 4) break;
      const json& scope = member(e, "scope");
      if (!scope.is_string() || scope.get_ref<const std::string&>() != "interne") continue;
      const json& status = member(e, "status");
      if (!status.is_number_integer() || status.get<std::int64_t>() < 400) continue;
      std::string source;
      // The first source page is taken from `froms`, then from the single `from`; with neither,
      // the source stays empty.
      const json& froms = member(e, "froms");
      if (froms.is_array() && !froms.empty() && froms.front().is_string()) {
        source = froms.front().get<std::string>();
      } else if (member(e, "from").is_string()) {
        source = member(e, "from").get<std::string>();
      }
      const json& link = member(e, "url");
      const std::string link_text = link.is_string() ? link.get<std::string>() : std::string();
      // `detail` is the decoded form for reading, while `link` keeps the URL exactly as recorded.
      items.push_back(json{{"page", short_url(source)},
                           {"page_url", source},
                           {"detail", decoded_url(link_text)},
                           {"link", link},
                           {"code", status}});
    }
    if (!items.empty()) {
      out.push_back(json{{"label", "Pages avec liens internes cassés"},
                         {"sev", "high"},
                         {"items", std::move(items)}});
    }
  }
  std::vector<const Group*> sorted;
  for (const Group& g : groups_) sorted.push_back(&g);
  // Groups go by severity, then by number of examples. Since a group holds at most four, an issue
  // on 5 pages ties with one on 500, and the stable sort keeps their first-seen order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Group* a, const Group* b) {
    if (a->issue->sev != b->issue->sev) return a->issue->sev < b->issue->sev;
    return a->items.size() > b->items.size();
  });
  for (const Group* g : sorted) {
    // The broken-links group counts towards the six, which leaves five places for the others when
    // it is present.
    if (out.size() >= 6) break;
    out.push_back(json{{"id", g->issue->id},
                       {"label", g->issue->label},
                       {"sev", severity_name(g->issue->sev)},
                       {"items", g->items}});
  }
  if (out.empty()) return nullptr;
  return out;
}

}  // namespace vellumkit::seo
