/*
 * Exchanges JSON with the account service on behalf of the stored credential. Methods read the
 * credential under store_mutex_ and release the lock before any request, so a slow service never
 * blocks the store. post() adds the credential to the body and reduces the reply to an Answer,
 * which fetch_crawl_requests() and push_run() then interpret by status and shape. Error text that
 * comes from the transport or the service passes through masque() before push_run() returns it.
 */
#include "vellumkit/dashboard/account.h"

#include <algorithm>
#include <stdexcept>

#include "vellumkit/shell/appconfig.h"
#include "vellumkit/support/http_call.h"
#include "vellumkit/support/outside_json.h"
#include "vellumkit/support/text.h"

namespace vellumkit::dashboard {

namespace {

constexpr double FETCH_TIMEOUT_S = 12.0;
constexpr double ANNOUNCE_TIMEOUT_S = 8.0;
constexpr double PUSH_TIMEOUT_S = 180.0;
// 8 << 20 is 8,388,608 bytes, or 8 MiB.
constexpr std::size_t ANSWER_MAX_BYTES = 8 << 20;

std::string text_of(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. An empty pattern must return early: find("") matches at every position and the
// loop would not end.
void replace_all(std::string& text, const std::string& what, const std::string& by) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size())) {
    text.replace(at, what.size(), by);
  }
}

}  // namespace

Account::Account(std::unique_ptr<CredentialStore> store)
    : store_(std::move(store)), base_(appconfig::bo_base) {}

std::optional<Credential> Account::credential() {
  std::optional<Credential> c;
  {
    std::lock_guard lock(store_mutex_);
    c = store_->load();
  }
  // A value made only of spaces counts as missing, and one missing value makes the whole
  // credential absent.
  if (!c || support::trim_space(c->key).empty() || support::trim_space(c->device_id).empty()) {
    return std::nullopt;
  }
  return c;
}

json Account::view() {
  std::optional<Credential> c;
  {
    std::lock_guard lock(store_mutex_);
    c = store_->load();
  }
  const bool key_set = c && !c->key.empty();
  const bool device_set = c && !c->device_id.empty();
  return {
      {"configured", key_set && device_set}, {"key_set", key_set}, {"device_id_set", device_set}};
}

json Account::update(const json& body) {
  if (!body.is_object()) throw std::invalid_argument("compte : objet JSON attendu");
  // The lock spans both load and save. Otherwise two updates that each change one field could
  // start from the same old credential, and the later save would undo the earlier one.
  std::lock_guard lock(store_mutex_);
  // With nothing stored yet, the fields start empty. Sending only `key` therefore saves a half
  // credential, and credential() keeps returning nothing until `device_id` arrives.
  Credential c = store_->load().value_or(Credential{});
  for (const char* field : {"key", "device_id"}) {
    auto it = body.find(field);
    if (it == body.end() || it->is_null()) continue;
    // This throws before save(), so a bad field leaves the store as it was even when the other
    // field was valid.
    if (!it->is_string()) {
      throw std::invalid_argument(std::string("compte : ") + field + " doit être un texte");
    }
    (std::string(field) == "key" ? c.key : c.device_id) =
        std::string(support::trim_space(it->get<std::string>()));
  }
  store_->save(c);
  return {{"ok", true}};
}

std::string Account::masque(std::string text) {
  std::optional<Credential> c;
  {
    std::lock_guard lock(store_mutex_);
    c = store_->load();
  }
  // An empty value is skipped by replace_all(), so a half-filled credential still masks the half
  // that exists.
  if (c) {
    replace_all(text, c->key, "•••");
    replace_all(text, c->device_id, "•••");
  }
  return text;
}

Account::Answer Account::post(const std::string& path, json body, const Credential& credential,
                              double timeout_s) {
  // `body` is the function's own copy, so the credential does not appear in the caller's JSON. It
  // must be an object or null, because indexing another JSON type by name throws.
  body["key"] = credential.key;
  body["device_id"] = credential.device_id;
  support::HttpCall call;
  call.method = "POST";
  call.url = base_() + path;
  call.headers = {{"Content-Type", "application/json"},
                  {"Accept", "application/json"},
                  {"User-Agent", ACCOUNT_UA}};
  // The replace handler turns invalid UTF-8 into a replacement character. With the default strict
  // handler, one bad byte in a crawled page would make dump() throw.
  call.body = body.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
  call.timeout_s = timeout_s;
  call.total_timeout_s = timeout_s;
  call.max_bytes = ANSWER_MAX_BYTES;
  const auto r = support::http_call(call);
  Answer out;
  if (!r.ok) {
    out.error = r.error;
    return out;
  }
  // `ok` means that an answer was obtained, not that the service agreed: a 404 with a JSON body
  // gives ok true and status 404. Callers must check the status as well.
  out.status = r.status;
  if (support::trim_space(r.body).empty()) {
    out.ok = true;
    return out;
  }
  if (auto decoded = support::parse_outside_json(r.body)) {
    out.ok = true;
    out.body = std::move(*decoded);
  } else if (r.status >= 400) {
    // An error reply that does not decode still counts as an answer. A 502 with an HTML page gives
    // ok true and the reason phrase as message, so push_run() can act on the status; the same page
    // with status 200 is a failure.
    out.ok = true;
    out.body = {{"message", r.reason}};
  } else {
    out.error = "réponse illisible";
  }
  return out;
}

std::vector<std::string> Account::fetch_crawl_requests() {
  std::vector<std::string> domains;
  const auto c = credential();
  if (!c) return domains;
  const Answer a = post("/api/crawl-requests", json::object(), *c, FETCH_TIMEOUT_S);
  if (!a.ok || a.status != 200 || !a.body.is_object()) return domains;
  const auto requests = a.body.find("requests");
  if (requests == a.body.end() || !requests->is_array()) return domains;
  for (const auto& r : *requests) {
    if (!r.is_object()) continue;
    const std::string domain(support::trim_space(text_of(r, "domain")));
    // The linear search drops duplicates while keeping the order of the reply: a, b, a gives a, b.
    if (!domain.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end()) {
      domains.push_back(domain);
    }
  }
  return domains;
}

json Account::push_run(const json& bundle) {
  const auto c = credential();
  if (!c) {
    return {{"ok", false},
            {"error",
             "Compte non configuré : renseignez la clé et l'identifiant de l'appareil "
             "dans les réglages du compte."}};
  }
  // The announcement is best effort: a failure or exception does not prevent the push below, it
  // only delays it by the request's own duration.
  try {
    json announce = {{"domain", bundle.is_object() ? text_of(bundle, "domain") : ""}};
    (void)post("/api/runs/incoming", announce, *c, ANNOUNCE_TIMEOUT_S);
  } catch (...) {
    // The announcement's outcome is not used.
  }
  const Answer a = post("/api/runs", {{"bundle", bundle}}, *c, PUSH_TIMEOUT_S);
  if (!a.ok) return {{"ok", false}, {"error", masque("Back Office injoignable : " + a.error)}};
  const std::string code = std::to_string(a.status);
  // Server errors are handled before refusals, so the body of a 5xx reply is ignored and the user
  // is told to retry later.
  if (a.status >= 500) {
    return {{"ok", false},
            {"code", a.status},
            {"error", "Le Back Office est en panne (erreur " + code +
                          ") — le crawl reste ici, relance la remontée plus tard."}};
  }
  // Only these three statuses count as accepted. For a 422, the service's `message` is shown when
  // it is a non-empty string, else the generic text.
  if (a.status != 200 && a.status != 201 && a.status != 202) {
    std::string message = a.body.is_object() ? text_of(a.body, "message") : "";
    if (message.empty()) message = "Envoi refusé.";
    return {{"ok", false}, {"error", masque(message)}, {"code", a.status}};
  }
  // A missing id does not undo a successful push; the result then carries a null id.
  json id = a.body.is_object() ? a.body.value("id", json(nullptr)) : json(nullptr);
  return {{"ok", true}, {"id", id}};
}

}  // namespace vellumkit::dashboard
