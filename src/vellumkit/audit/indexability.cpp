/*
 * Reads a crawled page's stored fields and settles on one verdict by running checks in a fixed
 * order, the first failing one giving the reason. The helpers absorb missing or wrongly typed
 * fields, so the rules below them need no type checks of their own. A single redirect gets a
 * second look through _is_slash_norm before it counts against the page.
 */
#include "vellumkit/audit/indexability.h"

#include <string>

#include "vellumkit/crawler/url_rules.h"

namespace vellumkit::audit {

namespace {

// A text field, "" when absent or not text.
std::string text_field(const json& record, const char* key) {
  const auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The status when it is a number; null (absent, null or not a number) counts as none.
const json* status_of(const json& record) {
  const auto it = record.find("status");
  return (it != record.end() && it->is_number()) ? &*it : nullptr;
}

// A missing or non-array chain counts as 0, so such a record passes as not redirected.
std::size_t chain_length(const json& record) {
  const auto it = record.find("redirect_chain");
  return (it != record.end() && it->is_array()) ? it->size() : 0;
}

// Null and "" mean no error; a value of another type, even false or 0, counts as one.
bool has_error(const json& record) {
  const auto it = record.find("error");
  if (it == record.end() || it->is_null()) return false;
  return !it->is_string() || !it->get_ref<const std::string&>().empty();
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

json verdict(bool indexable, std::string reason) {
  json out = json::object();
  out["indexable"] = indexable;
  out["indexability_reason"] = std::move(reason);
  return out;
}

}  // namespace

bool _is_slash_norm(const json& record) {
  if (chain_length(record) != 1) return false;
  const json* status = status_of(record);
  // A status stored as 200.0 is a number but not an integer, and is refused here.
  if (!status || !status->is_number_integer()) return false;
  const auto code = status->get<long long>();
  if (code < 200 || code > 299) return false;
  const std::string url = text_field(record, "url");
  const std::string final_url = text_field(record, "final_url");
  // Both halves are needed: the raw URLs must differ while their stripped forms agree.
  return url != final_url && crawler::strip_url(url) == crawler::strip_url(final_url);
}

json indexability(const json& record) {
  if (!record.is_object()) return verdict(false, "Erreur réseau");
  const json* status = status_of(record);
  if (has_error(record) || !status) return verdict(false, "Erreur réseau");
  // Reading the status as a double lets integer and fractional numbers share one test; 404 gives
  // "Statut 404".
  if (status->get<double>() >= 400) return verdict(false, "Statut " + status->dump());
  if (chain_length(record) > 0 && !_is_slash_norm(record)) {
    return verdict(false, "Redirection (3xx)");
  }
  const auto html = record.find("content_type_html");
  if (html == record.end() || !html->is_boolean() || !html->get<bool>()) {
    return verdict(false, "Non-HTML");
  }
  // The joining space keeps the end of one value and the start of the other from forming "noindex"
  // together.
  const std::string robots =
      ascii_lower(text_field(record, "meta_robots") + " " + text_field(record, "x_robots_tag"));
  if (robots.find("noindex") != std::string::npos) return verdict(false, "noindex");
  const std::string canonical = text_field(record, "canonical");
  if (!canonical.empty()) {
    std::string page = text_field(record, "final_url");
    // Without a final URL the canonical is compared with the requested one.
    if (page.empty()) page = text_field(record, "url");
    if (crawler::strip_url(canonical) != crawler::strip_url(page)) {
      return verdict(false, "Canonicalisée");
    }
  }
  return verdict(true, "Indexable");
}

}  // namespace vellumkit::audit
