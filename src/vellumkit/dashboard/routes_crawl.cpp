/*
 * Translates request bodies into calls on `Sessions`. Start, resume-run and apply-rule read a
 * lenient body and answer a `ValidationError` with a bad request; stop, drop, pause and resume
 * share `with_crawl_id`, which parses strictly and answers a `BodyError` the same way. Other
 * exception types leave these handlers uncaught. The handlers keep a reference to the server's
 * sessions, which must therefore outlive the registered routes.
 */
#include "vellumkit/dashboard/routes_crawl.h"

#include <cmath>

#include "vellumkit/dashboard/server.h"
#include "vellumkit/dashboard/session.h"

namespace vellumkit::dashboard {

namespace {

// A lenient body: empty is an empty object, anything else must be a JSON object.
json lenient_body(const Request& req) {
  if (req.body.empty()) return json::object();
  // With exceptions off, a parse failure comes back as a discarded value, which has to be tested
  // before any other use.
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) throw ValidationError("corps JSON malformé");
  if (!body.is_object()) throw ValidationError("corps JSON : objet attendu");
  return body;
}

json text_items(const json& v) {
  json out = json::array();
  // A value that is not an array gives an empty list; a single string is dropped, not wrapped.
  if (!v.is_array()) return out;
  for (const auto& item : v) out.push_back(text_of(item));
  return out;
}

json rules_of(const json& body) {
  // The default of `value` applies only to a missing key, so a null or an object sent under this
  // name still has to be caught by the array check.
  json rules = body.value("extract_rules", json::array());
  return rules.is_array() ? rules : json::array();
}

std::optional<std::string> crawl_id_of(const json& body) {
  auto it = body.find("crawl_id");
  // Missing, null and empty ids all become "no id", so the callers have a single case to handle.
  if (it == body.end() || it->is_null()) return std::nullopt;
  std::string id = text_of(*it);
  if (id.empty()) return std::nullopt;
  return id;
}

Reply post_start(Sessions& sessions, const Request& req) {
  try {
    const json body = lenient_body(req);
    const std::string url = trimmed(text_of(body.value("url", json(""))));
    const double rate = _cadence_valide(body.value("rate", json(3.0)));
    const int workers = whole_number(body.value("workers", json(5)), "workers");
    const bool render = truthy(body.value("render", json(false)));
    const bool seed_sitemap = truthy(body.value("seed_sitemap", json(true)));
    const std::string user_agent = text_of(body.value("user_agent", json("")));
    const bool image_weights = truthy(body.value("image_weights", json(false)));
    const json max_pages_raw = body.value("max_pages", json(0));
    // A falsy limit is taken as 0 without going through `whole_number`.
    const int max_pages = truthy(max_pages_raw) ? whole_number(max_pages_raw, "max_pages") : 0;
    const int max_depth = whole_number(body.value("max_depth", json(-1)), "max_depth");
    json opts = {{"max_pages", max_pages},
                 {"max_depth", max_depth},
                 {"include", text_items(body.value("include", json::array()))},
                 {"exclude", text_items(body.value("exclude", json::array()))},
                 {"check_external", truthy(body.value("check_external", json(false)))},
                 {"extract_rules", rules_of(body)}};
    // Checked after the numbers, so a body with both a bad number and no URL is answered with the
    // number's error.
    if (url.empty()) throw ValidationError("URL manquante");
    const std::string id = sessions._start_crawl(url, rate, workers, render, seed_sitemap,
                                                 user_agent, image_weights, std::move(opts));
    return Reply::json({{"ok", true}, {"crawl_id", id}});
  } catch (const ValidationError& e) {
    return Reply::bad_request(e.what());
  }
}

Reply post_resume_run(Sessions& sessions, const Request& req) {
  try {
    const json body = lenient_body(req);
    const std::string project = trimmed(text_of(body.value("project", json(""))));
    const std::string run_id = trimmed(text_of(body.value("run_id", json(""))));
    if (project.empty() || run_id.empty()) throw ValidationError("project/run_id manquant");
    // Left empty when the member is missing or null, so `_resume_run` can tell "not given" from a
    // chosen value.
    std::optional<double> rate;
    std::optional<int> workers;
    if (auto r = body.find("rate"); r != body.end() && !r->is_null()) rate = _cadence_valide(*r);
    if (auto w = body.find("workers"); w != body.end() && !w->is_null())
      workers = whole_number(*w, "workers");
    const std::string id = sessions._resume_run(project, run_id, rate, workers);
    return Reply::json({{"ok", true}, {"crawl_id", id}});
  } catch (const ValidationError& e) {
    return Reply::bad_request(e.what());
  }
}

// Routes with a strict object body holding an optional crawl id.
template <typename Fn>
Handler with_crawl_id(Fn fn) {
  // `fn` is captured by copy, because the handler is called long after this function has returned.
  // Its boolean becomes `ok`, so an action that did nothing is still a normal reply with `ok`
  // false.
  return [fn](const Request& req) {
    try {
      const json body = _body_json(req.body);
      return Reply::json({{"ok", fn(crawl_id_of(body))}});
    } catch (const BodyError& e) {
      return Reply::bad_request(e.what());
    }
  };
}

Reply post_apply_rule(Sessions& sessions, const Request& req) {
  try {
    const json body = lenient_body(req);
    std::vector<std::string> patterns;
    // An array under `patterns` wins even when it is empty: with `patterns` [] and `pattern` "x",
    // no pattern is passed on. `pattern` is read only when `patterns` is missing or not an array.
    if (auto p = body.find("patterns"); p != body.end() && p->is_array()) {
      for (const auto& item : *p) patterns.push_back(text_of(item));
    } else if (auto one = body.find("pattern"); one != body.end() && !one->is_null()) {
      patterns.push_back(text_of(*one));
    }
    const bool resume = truthy(body.value("resume", json(true)));
    const int added = sessions._apply_rule(patterns, resume, crawl_id_of(body));
    return Reply::json({{"ok", true}, {"added", added}});
  } catch (const ValidationError& e) {
    return Reply::bad_request(e.what());
  }
}

}  // namespace

void register_crawl_routes(AppServer& server) {
  Sessions& s = server.sessions();
  server.add_post("/api/start", [&s](const Request& r) { return post_start(s, r); });
  server.add_post("/api/resume-run", [&s](const Request& r) { return post_resume_run(s, r); });
  server.add_post("/api/stop", with_crawl_id([&s](auto id) { return s._stop_crawl(id); }));
  // Dropping needs an explicit id: without one the answer is `ok` false and `Sessions` is not
  // called. Stop, pause and resume hand the missing id on and leave its meaning to `Sessions`.
  server.add_post("/api/drop", with_crawl_id([&s](auto id) { return id && s._drop_crawl(*id); }));
  server.add_post("/api/pause", with_crawl_id([&s](auto id) { return s._pause_crawl(id); }));
  server.add_post("/api/resume", with_crawl_id([&s](auto id) { return s._resume_crawl(id); }));
  server.add_post("/api/apply-rule", [&s](const Request& r) { return post_apply_rule(s, r); });
  server.add_get("/api/crawls", [&s](const Request&) {
    return Reply::json({{"crawls", s.list_crawls()}, {"max", s._max_crawls()}});
  });
}

}  // namespace vellumkit::dashboard
