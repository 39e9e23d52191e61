/*
 * Turns the probed targets into one JSON record. A requested target gets at most one class, from
 * the first rule that matches, and is written as a link entry into that class's list; a large one
 * also lands in the heavy list, whatever its class. Totals by scope and by type include the
 * targets that were not requested. Lists are gathered whole, counted, and only then cut, so the
 * counts stay exact and the full broken list can be handed back beside the record.
 */
#include "vellumkit/linkcheck/classify.h"

#include <algorithm>
#include <array>
#include <set>

#include "vellumkit/seo/link_status.h"

namespace vellumkit::linkcheck {

namespace {

// `key` serves twice: as the list's name in the record and, with `_count` added, as the name of
// its uncut size.
struct ListCap {
  const char* key;
  std::size_t cap;
};
// Result lists in the order of the record, with their caps.
constexpr std::array<ListCap, 8> kLists = {{{"broken", 400},
                                            {"throttled", 200},
                                            {"saturated", 300},
                                            {"unreachable", 300},
                                            {"functional", 300},
                                            {"technical", 300},
                                            {"forbidden", 300},
                                            {"antibot", 300}}};
constexpr std::size_t kHeavyCap = 100;

// A null or non-integer status becomes 0, which matches none of the numeric ranges tested in
// class_of.
int status_int(const json& status) {
  return status.is_number_integer() ? status.get<int>() : 0;
}

// The first class that matches, "" when the link works.
std::string class_of(const Target& t, const std::set<std::string>& saturated) {
  // Order decides the class: the target's category wins over whatever status it got, so a
  // technical URL answering 404 is not broken.
  if (t.category == Category::technical) return "technical";
  if (t.category == Category::functional) return "functional";
  const int s = status_int(t.status);
  if (s == 429 || s == 503) return "throttled";
  if (t.status.is_null()) return "unreachable";
  // Must precede the 401/403 test, or a 403 recognised as antibot would be filed as forbidden.
  if (seo::statut_antibot(t.status, t.url)) return "antibot";
  if (s == 401 || s == 403) return "forbidden";
  // `saturated` holds hosts in the form netloc_of gives. A 500 from a listed host stops here; the
  // same 500 elsewhere goes on to the broken test.
  if (s >= 500 && s <= 599 && saturated.count(netloc_of(t.url))) return "saturated";
  if (seo::statut_casse(t.status)) return "broken";
  return "";
}

int scope_rank(const json& entry) {
  const std::string scope = entry.value("scope", "");
  return scope == "ressource" ? 0 : scope == "interne" ? 1 : 2;
}

// A non-integer status ranks 999, after the numeric codes such as 404 or 500.
int status_rank(const json& entry) {
  const json& s = entry["status"];
  return s.is_number_integer() ? s.get<int>() : 999;
}

// Works on a copy, since classify still needs the uncut broken list afterwards.
json capped(const json& list, std::size_t cap) {
  if (list.size() <= cap) return list;
  return json(list.begin(), list.begin() + static_cast<long>(cap));
}

void bump(json& counts, const std::string& key) {
  counts[key] = counts.value(key, 0) + 1;
}

}  // namespace

json link_entry(const Target& t) {
  std::string type = t.scope == "interne" ? "page" : t.scope == "externe" ? "externe" : "";
  if (t.scope == "ressource") type = resource_type(t.url);
  return json{{"url", t.url},
              {"scope", t.scope},
              {"type", type},
              {"status", t.status},
              {"size", t.size ? json(*t.size) : json(nullptr)},
              {"from", t.froms.empty() ? "" : t.froms.front()},
              {"froms", t.froms},
              {"count", t.count}};
}

json count_by_scope(const std::vector<Target>& targets) {
  json by_scope = json::object();
  for (const Target& t : targets) bump(by_scope, t.scope);
  return by_scope;
}

// `unchecked` is read by position and must be at least as long as `targets`.
Classified classify(const std::vector<Target>& targets, const std::vector<bool>& unchecked,
                    const std::vector<std::string>& saturated_hosts, const CheckCounts& counts) {
  const std::set<std::string> saturated(saturated_hosts.begin(), saturated_hosts.end());
  json lists = json::object();
  for (const auto& l : kLists) lists[l.key] = json::array();
  json heavy = json::array();
  json by_scope = json::object(), broken_by_scope = json::object(), by_type = json::object();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    bump(by_scope, t.scope);
    if (t.scope == "ressource") bump(by_type, resource_type(t.url));
    if (unchecked[i]) continue;
    const std::string cls = class_of(t, saturated);
    // Strictly above the limit: 5242880 bytes is not heavy, 5242881 is. Tested before the
    // empty-class exit so that working links count too.
    if (t.size && *t.size > HEAVY_BYTES) heavy.push_back(link_entry(t));
    if (cls.empty()) continue;
    lists[cls].push_back(link_entry(t));
    // Saturated targets appear in both lists, so the class counts can add up to more than the
    // targets checked.
    if (cls == "saturated") lists["unreachable"].push_back(link_entry(t));
    if (cls == "broken") bump(broken_by_scope, t.scope);
  }
  json& broken = lists["broken"];
  // Sorted before the cut so that the cap drops the least important: a resource's 500 comes before
  // an internal page's 404, and ties keep target order.
  std::stable_sort(broken.begin(), broken.end(), [](const json& a, const json& b) {
    const int ra = scope_rank(a), rb = scope_rank(b);
    return ra != rb ? ra < rb : status_rank(a) < status_rank(b);
  });
  std::stable_sort(heavy.begin(), heavy.end(), [](const json& a, const json& b) {
    return a["size"].get<std::int64_t>() > b["size"].get<std::int64_t>();
  });

  json r = json::object();
  r["total"] = targets.size();
  r["pinged"] = counts.pinged;
  r["capped"] = counts.capped;
  r["skipped"] = counts.skipped;
  r["v"] = VERIF_VERSION;
  r["by_scope"] = by_scope;
  r["broken_by_scope"] = broken_by_scope;
  for (const auto& l : kLists) {
    // Taken before the cut: 1000 broken links give a count of 1000 and a list of 400.
    r[std::string(l.key) + "_count"] = lists[l.key].size();
    r[l.key] = capped(lists[l.key], l.cap);
    if (std::string_view(l.key) == "saturated") r["saturated_hosts"] = saturated_hosts;
  }
  r["resources_by_type"] = by_type;
  r["heavy"] = capped(heavy, kHeavyCap);
  // `broken` refers into `lists`, so it may be moved out only once the loop above has copied its
  // capped part.
  return {std::move(r), std::move(broken)};
}

}  // namespace vellumkit::linkcheck
