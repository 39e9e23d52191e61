// The account service (the maker's online back office): the credential, and
// the requests the application sends it (crawl requests, announcing and
// pushing a run). Every reply or error text built here leaves the credential out.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vellumkit/dashboard/account_store.h"
#include "vellumkit/support/json.h"

namespace vellumkit::dashboard {

inline constexpr const char* ACCOUNT_UA = "SEOQuandrelix";

class Account {
 public:
  explicit Account(std::unique_ptr<CredentialStore> store);

  // Both values, or nothing.
  std::optional<Credential> credential();
  bool configured() { return credential().has_value(); }
  // What the dashboard may see: whether each value is set, never the values.
  json view();
  // POST /api/account: `key` and `device_id` (texts; absent keeps, "" clears).
  // Throws std::invalid_argument with a French message for a bad body.
  json update(const json& body);

  // Domains requested by the service, in its order, once each; empty on any problem.
  std::vector<std::string> fetch_crawl_requests();
  // {ok true, id} or {ok false, error[, code]}.
  json push_run(const json& bundle);

  // Tests keep the credential away from the desktop's secret store.
  void set_store(std::unique_ptr<CredentialStore> store) {
    std::lock_guard lock(store_mutex_);
    store_ = std::move(store);
  }
  // The service's base URL (settings or built-in); tests point it elsewhere.
  void set_base(std::function<std::string()> base) { base_ = std::move(base); }
  // Text with the credential's values masked.
  std::string masque(std::string text);

 private:
  struct Answer {
    bool ok = false;  // a usable answer: status and decoded body
    long status = 0;
    json body = json::object();
    std::string error;
  };
  Answer post(const std::string& path, json body, const Credential& credential, double timeout_s);

  std::unique_ptr<CredentialStore> store_;
  std::mutex store_mutex_;  // one store call at a time; never held across a request
  std::function<std::string()> base_;
};

}  // namespace vellumkit::dashboard
