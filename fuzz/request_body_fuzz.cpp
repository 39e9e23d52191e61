// Request bodies as the routes read them: the input's first byte picks a POST route,
// the rest is the body, dispatched by the server as a request that passed the frame
// checks (so the nesting-depth refusal comes first, as in the application). Only
// routes without network or lasting effects are used: the settings route writes into
// a temporary app base that is emptied after each input; "/fuzz/fields" reads the
// body the way the crawl routes read their fields. No body may produce a server
// error, and a body nested deeper than the limit is always refused.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/json.h"

namespace {

namespace fs = std::filesystem;
namespace dash = vellumkit::dashboard;
using vellumkit::json;

// The loose readers of the crawl routes over every member of a body.
dash::Reply read_fields(const dash::Request& req) {
  try {
    const json body = dash::_body_json(req.body);
    json out = json::object();
    for (const auto& [key, value] : body.items()) {
      out[key] = {dash::truthy(value), dash::text_of(value), dash::trimmed(dash::text_of(value))};
      try {
        out[key].push_back(dash::_cadence_valide(value));
      } catch (const dash::ValidationError&) {
      }
      try {
        out[key].push_back(dash::whole_number(value, key));
      } catch (const dash::ValidationError&) {
      }
    }
    return dash::Reply::json(out);
  } catch (const dash::BodyError& e) {
    return dash::Reply::bad_request(e.what());
  }
}

// A private app base (in memory when /dev/shm is there) and a server that never listens.
struct Harness {
  fs::path base;
  std::unique_ptr<dash::AppServer> server;

  Harness() {
    std::string pattern =
        (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
        "vk-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    base = pattern;
    vellumkit::shell::set_app_base_override(base);
    vellumkit::storage::reset_data_root();
    server = std::make_unique<dash::AppServer>(0);
    server->add_post("/fuzz/fields", read_fields);
  }
  ~Harness() {
    server.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

constexpr const char* kTargets[] = {"/api/config", "/api/stop",       "/api/pause",  "/api/resume",
                                    "/api/drop",   "/api/apply-rule", "/fuzz/fields"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  dash::Request req;
  req.method = "POST";
  req.target = req.path = kTargets[data[0] % std::size(kTargets)];
  req.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const dash::Reply reply = harness.server->dispatch(req);
  if (reply.status != 200 && reply.status != 400) __builtin_trap();
  if (vellumkit::support::json_nesting_depth(req.body) > vellumkit::support::MAX_JSON_DEPTH &&
      reply.status != 400) {
    __builtin_trap();
  }
  std::error_code ec;
  fs::remove(harness.base / "config.json", ec);
  return 0;
}
