/*
 * Builds PDF reports from posted JSON, writes them to disk and answers with their path, not their
 * bytes. Each report route passes its reply through remember, which records the path in a
 * ProducedReports set shared by the handlers, and the read-back route serves a path only when that
 * set holds it. The set lives in memory, so it starts empty at each registration. The branding
 * routes read and save through the report module's store and parse their body the same lenient
 * way.
 */
#include "vellumkit/dashboard/routes_report.h"

#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/report/audit.h"
#include "vellumkit/report/branding.h"
#include "vellumkit/report/special.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/storage.h"
#include "vellumkit/support/fs.h"

namespace vellumkit::dashboard {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SAFE_PART = 50;

// A null value becomes an empty name, which report_file_name then replaces with its default.
std::string safe_part(const json& v) {
  return shell::clean_file_name(v.is_null() ? std::string() : text_of(v), SAFE_PART);
}

// A lenient body: empty is an empty object; anything else must be an object.
json lenient_object(const std::string& body) {
  // Failures are thrown, not answered, so that each route chooses the status: 500 for the reports,
  // 400 for branding. The nesting depth is measured on the raw text, before parsing builds a value
  // from it.
  if (body.empty()) return json::object();
  if (support::json_nesting_depth(body) > support::MAX_JSON_DEPTH) {
    throw std::runtime_error("corps JSON malformé");
  }
  json v = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) throw std::runtime_error("corps JSON malformé");
  if (!v.is_object()) throw std::runtime_error("corps JSON : objet attendu");
  return v;
}

// The reports this server wrote: only they can be read back by the dashboard.
class ProducedReports {
 public:
  void add(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Paths are kept and compared as exact strings, so the dashboard has to send back the path as
    // the reply gave it; another spelling of the same file is not found.
    paths_.insert(path);
  }
  bool has(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.count(path) > 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Records the path of a successful reply.
Reply remember(ProducedReports& produced, Reply reply) {
  // The path is known here only through the JSON of the reply, hence the second parse. Another
  // status, or a body without a string path, passes through unrecorded.
  if (reply.status == 200) {
    const json r = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
    if (r.is_object() && r.contains("path") && r["path"].is_string()) {
      produced.add(r["path"].get<std::string>());
    }
  }
  return reply;
}

Reply report(const Request& req) {
  try {
    const json data = lenient_object(req.body);
    const std::string variant = text_of(data.value("variant", json()));
    // Any variant other than these two gives the full audit. The renderer is chosen below by the
    // same tests, and the two chains must stay in step or a file would be named after another
    // report.
    const std::string prefix = variant == "teaser"       ? "apercu-premier-contact"
                               : variant == "ressources" ? "ressources-liens"
                                                         : "audit-complet";
    const json domain = data.value("domain", json());
    const std::string domain_text = text_of(domain);
    // The folder is settled before rendering, so an unusable destination fails before the PDF is
    // built.
    const fs::path folder =
        report_folder(data.value("dest", json()), domain_text.empty() ? "site" : domain_text);
    const json branding = data.value("branding", json::object());
    // Branding that is not an object leaves the company null, and the file name then takes its
    // default.
    const json company = branding.is_object() ? branding.value("company", json()) : json();
    const fs::path target =
        folder / report_file_name(prefix, company, domain, std::chrono::system_clock::now());
    const std::string lang = Exports::_ui_lang();
    const std::string pdf = variant == "teaser"       ? report::render_teaser(data, lang)
                            : variant == "ressources" ? report::render_resources(data, lang)
                                                      : report::render(data, lang);
    // The PDF is complete in memory before this write, so a failed render leaves nothing at the
    // target.
    support::write_file_atomic(target, pdf);
    return Reply::json({{"ok", true}, {"path", target.string()}, {"pdf", true}});
  } catch (const std::exception& e) {
    return Reply::server_error(e.what(), "text/plain; charset=utf-8");
  }
}

Reply special_report(const std::string& kind, const Request& req) {
  try {
    // Unlike in report, the report module picks the target itself. The reply keeps the same shape
    // so that remember can find the path.
    const fs::path path =
        report::_build_special_report(kind, lenient_object(req.body), Exports::_ui_lang());
    return Reply::json({{"ok", true}, {"path", path.string()}, {"pdf", true}});
  } catch (const std::exception& e) {
    return Reply::server_error(e.what(), "text/plain; charset=utf-8");
  }
}

json branding_reply() {
  auto store = report::branding_store();
  json reply = store->get();
  reply["saved"] = store->get_raw();
  return reply;
}

Reply save_branding(const Request& req) {
  try {
    report::branding_store()->save(lenient_object(req.body));
    // The store is read again after the save, so the reply shows the values as the store now
    // returns them, not as they were posted.
    return Reply::json({{"ok", true}, {"branding", branding_reply()}});
  } catch (const std::exception& e) {
    return Reply::bad_request(e.what());
  }
}

}  // namespace

std::string report_file_name(const std::string& prefix, const json& company, const json& domain,
                             std::chrono::system_clock::time_point now) {
  std::string c = safe_part(company), d = safe_part(domain);
  // Defaults are applied after cleaning, so a value that cleaning empties gets one too. With the
  // prefix audit-complet, a company cleaned to studio and a null domain, the name is
  // audit-complet_studio_site_ followed by the time stamp and .pdf.
  if (c.empty()) c = "SEO-Quandrelix";
  if (d.empty()) d = "site";
  std::string name = prefix;
  for (const std::string& part : {c, d, storage::run_timestamp(now)}) {
    if (part.empty()) continue;
    if (!name.empty()) name.push_back('_');
    name += part;
  }
  return name + ".pdf";
}

fs::path report_folder(const json& dest, const std::string& fallback_name) {
  // A dest that is not a string counts as missing, as does one made of blanks.
  const std::string wanted = dest.is_string() ? trimmed(dest.get<std::string>()) : std::string();
  if (wanted.empty()) return shell::project_exports_dir(fallback_name);
  const fs::path folder(wanted);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Success is judged by the folder being there, not by the error code, which serves only to add
  // its text to the message. A folder that already exists is accepted.
  if (!fs::is_directory(folder)) {
    throw std::runtime_error("dossier de destination inaccessible : " + folder.string() +
                             (ec ? " (" + ec.message() + ")" : std::string()));
  }
  return folder;
}

void register_report_routes(AppServer& server) {
  // The handlers share ownership of the set, so it lives as long as the routes that use it.
  auto produced = std::make_shared<ProducedReports>();
  server.add_post("/api/report",
                  [produced](const Request& req) { return remember(*produced, report(req)); });
  server.add_post("/api/report-hygiene", [produced](const Request& req) {
    return remember(*produced, special_report("hygiene", req));
  });
  server.add_post("/api/report-semantic", [produced](const Request& req) {
    return remember(*produced, special_report("semantic", req));
  });
  // A report written by this server, to open it from the dashboard; any other
  // path is unknown (404), so the route reads no file the user did not produce.
  server.add_get("/api/report-file", [produced](const Request& req) {
    const auto path = req.param("path");
    if (!path || !produced->has(*path)) return Reply::not_found();
    return Reply::file(*path, "application/pdf");
  });
  server.add_get("/api/branding", [](const Request&) { return Reply::json(branding_reply()); });
  server.add_post("/api/branding", save_branding);
}

}  // namespace vellumkit::dashboard
