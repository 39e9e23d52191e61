// What the headless commands write: the exports of a run (through the
// dashboard's export context and writers) and its PDF reports (through the
// report renderers, with the input the dashboard would send them).
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "vellumkit/dashboard/exports.h"
#include "vellumkit/dashboard/routes_report.h"
#include "vellumkit/dashboard/server.h"
#include "vellumkit/exporter/assembly.h"
#include "vellumkit/linkcheck/checker.h"
#include "vellumkit/report/audit.h"
#include "vellumkit/report/branding.h"
#include "vellumkit/report/frame.h"
#include "vellumkit/report/special.h"
#include "vellumkit/seo/issue_catalogue.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/shell/headless_internal.h"
#include "vellumkit/support/fs.h"
#include "vellumkit/support/url.h"

namespace vellumkit::shell::headless {

namespace {

using report::list_of;
using report::member;

// The effective branding, as the dashboard sends it with every report.
json branding() {
  try {
    return report::branding_store()->get();
  } catch (const std::exception&) {
    return json::object();
  }
}

std::string display_url(const json& url) {
  return seo::decoded_url(seo::short_url_of(url));
}

// A broken URL record of the reports: url, disp, status, count, pages, from,
// from_disp, via.
json url_record(const json& e) {
  const json froms = list_of(e, "froms");
  std::string from = text(member(e, "from"));
  if (from.empty() && !froms.empty()) from = text(froms.front());
  json pages = froms.empty() ? member(e, "count") : json(froms.size());
  if (pages.is_null()) pages = 0;
  json count = member(e, "count");
  if (count.is_null()) count = froms.empty() ? json(1) : json(froms.size());
  json rec = {{"url", member(e, "url")},
              {"disp", display_url(member(e, "url"))},
              {"status", member(e, "status")},
              {"count", count},
              {"pages", pages},
              {"scope", member(e, "scope")},
              {"type", member(e, "type")}};
  if (!from.empty()) {
    rec["from"] = from;
    rec["from_disp"] = display_url(json(from));
  }
  const json& via = member(e, "via");
  if (via.is_string() && !via.get<std::string>().empty()) rec["via"] = via;
  return rec;
}

std::string size_text(const json& size) {
  if (!size.is_number()) return "?";
  const double mb = size.get<double>() / (1024.0 * 1024.0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f Mo", mb);
  return buf;
}

exporter::RunData read_run(const std::string& project, const std::string& run_id) {
  auto run = exporter::read_named_run(project, run_id);
  if (!run) throw Failure("Run introuvable : " + project + "/" + run_id);
  return std::move(*run);
}

// Runs the link check of the run unless a current one is stored.
void ensure_link_check(dashboard::AppServer& server, const std::string& project,
                       const std::string& run_id) {
  if (seo::has_link_check(read_run(project, run_id).meta)) return;
  say("  Vérification des liens du run…");
  const json result = server.links()._check_links(project, run_id);
  const json note = member(result, "note");
  if (!seo::has_link_check(read_run(project, run_id).meta) && note.is_string()) {
    say("  ⚠ " + note.get<std::string>());
  }
}

}  // namespace

std::vector<fs::path> write_exports(dashboard::AppServer& server, const std::string& project,
                                    const std::string& run_id,
                                    const std::vector<std::string>& formats, const fs::path& folder,
                                    const std::string& lang) {
  std::vector<fs::path> written;
  for (const auto& fmt : formats) {
    const fs::path target =
        folder / exporter::export_file_name(fmt, std::nullopt, std::chrono::system_clock::now());
    try {
      // The context and the writer of the export routes (GET /api/csv … with
      // project and id), in the language asked for.
      const exporter::ExportContext ctx =
          server.exports()._export_context(project, run_id, exporter::_BESOINS_EXPORT(fmt));
      exporter::write_export(fmt, target, ctx, lang);
    } catch (const std::exception& e) {
      throw Failure("Export " + fmt + " impossible : " + e.what());
    }
    written.push_back(target);
  }
  return written;
}

json audit_report_data(const std::string& project, const std::string& run_id) {
  const exporter::RunData run = read_run(project, run_id);
  const json& meta = run.meta;
  json data = seo::build_synthesis(run.pages, meta, run.sitemap);
  if (!data.is_object()) data = json::object();
  std::string domain = text(member(meta, "domain"));
  if (domain.empty()) domain = project;
  std::string date = text(member(meta, "crawled_at"));
  if (date.empty()) date = run_id;
  data["domain"] = domain;
  data["date"] = date;
  std::int64_t pages = 0;
  if (member(meta, "total_pages").is_number()) {
    pages = member(meta, "total_pages").get<std::int64_t>();
  } else {
    auto stream = run.pages();
    while (stream->next()) ++pages;
  }
  data["pages"] = pages;
  // The technical check-list: the technology snapshot, then the crawl audit.
  json tech = json::array();
  for (const char* key : {"tech_snapshot", "crawl_audit"}) {
    for (const auto& check : list_of(meta, key)) {
      if (!check.is_object()) continue;
      tech.push_back({{"status", member(check, "status")},
                      {"label", member(check, "label")},
                      {"detail", member(check, "detail")}});
    }
  }
  data["tech"] = std::move(tech);
  // Problem pages: those with a high or medium page-level issue, the most
  // serious first, each with those issues (site-wide findings are reported
  // once, in their own section).
  try {
    std::set<std::string> sitewide;
    for (const auto& issue :
         report::_split_sitewide(data.value("issues", json::array()), data["pages"]).second) {
      sitewide.insert(text(member(issue, "label")));
    }
    const exporter::ExportContext ctx =
        exporter::named_export_context(project, run_id, exporter::Needs{false, false, true, false},
                                       exporter::standard_enrichments());
    struct PageIssues {
      json status;
      std::vector<const seo::Issue*> issues;
    };
    std::map<std::string, PageIssues> by_url;
    std::vector<std::string> order;
    for (std::size_t g = 0; g < ctx.issues_map.group_count(); ++g) {
      const seo::Issue* issue = seo::issue_by_label(ctx.issues_map.label(g));
      if (!issue || sitewide.count(std::string(issue->label))) continue;
      const std::string_view sev = seo::severity_name(issue->sev);
      if (sev != "high" && sev != "med") continue;
      ctx.issues_map.for_each_row(g, [&](const exporter::IssueMap::Row& row) {
        const std::string url(row.url);
        auto [it, fresh] = by_url.try_emplace(url);
        if (fresh) {
          it->second.status = row.status;
          order.push_back(url);
        }
        it->second.issues.push_back(issue);
      });
    }
    struct Ranked {
      std::string url;
      int high = 0, med = 0, all = 0;
    };
    std::vector<Ranked> ranked;
    for (const auto& url : order) {
      Ranked r{url};
      for (const seo::Issue* issue : by_url[url].issues) {
        const std::string_view sev = seo::severity_name(issue->sev);
        r.high += sev == "high";
        r.med += sev == "med";
        ++r.all;
      }
      if (r.high + r.med > 0) ranked.push_back(r);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
      if (a.high != b.high) return a.high > b.high;
      if (a.med != b.med) return a.med > b.med;
      return a.all > b.all;
    });
    json problem_pages = json::array();
    for (const auto& r : ranked) {
      auto issues = by_url[r.url].issues;
      std::stable_sort(issues.begin(), issues.end(), [](const seo::Issue* a, const seo::Issue* b) {
        return seo::severity_order(seo::severity_name(a->sev)) <
               seo::severity_order(seo::severity_name(b->sev));
      });
      json list = json::array();
      for (const seo::Issue* issue : issues) {
        list.push_back({{"sev", seo::severity_name(issue->sev)}, {"label", issue->label}});
      }
      problem_pages.push_back(
          {{"url", r.url}, {"status", by_url[r.url].status}, {"issues", std::move(list)}});
    }
    data["problemPages"] = std::move(problem_pages);
  } catch (const std::exception&) {
    // The report is written without the problem pages.
  }
  data["branding"] = branding();
  return data;
}

json resources_report_data(const std::string& project, const std::string& run_id) {
  const exporter::RunData run = read_run(project, run_id);
  const json& meta = run.meta;
  const json links = seo::buckets_liens(meta);
  auto stream = run.pages();
  const json unified = seo::unified_broken(*stream, meta, run.sitemap);
  std::size_t badlinks = 0;
  json badlinks_pages = json::array();
  {
    auto pages = run.pages();
    while (auto page = pages->next()) {
      const json invalid = list_of(*page, "invalid_links");
      if (invalid.empty()) continue;
      ++badlinks;
      json group = {{"page", member(*page, "url")},
                    {"page_disp", display_url(member(*page, "url"))},
                    {"links", json::array()}};
      for (const auto& l : invalid) group["links"].push_back(l.is_string() ? l : json(text(l)));
      badlinks_pages.push_back(std::move(group));
    }
  }
  const json block = seo::resources_block(meta, unified, badlinks);

  json res = json::object();
  res["total"] = member(links, "total").is_null() ? json(0) : member(links, "total");
  res["broken_count"] = unified.size();
  json broken = json::array();
  json by_scope = {{"ressource", 0}, {"externe", 0}, {"interne", 0}};
  // Page groups: every broken URL under each page that links to it.
  std::map<std::string, json> bypage;
  std::vector<std::string> page_order;
  for (const auto& e : unified) {
    json rec = url_record(e);
    const std::string scope = text(member(e, "scope"));
    if (by_scope.contains(scope)) by_scope[scope] = by_scope[scope].get<int>() + 1;
    for (const auto& f : list_of(e, "froms")) {
      const std::string page = text(f);
      if (page.empty()) continue;
      auto [it, fresh] = bypage.try_emplace(page, json::array());
      if (fresh) page_order.push_back(page);
      it->second.push_back(
          {{"url", member(e, "url")}, {"disp", rec["disp"]}, {"status", member(e, "status")}});
    }
    broken.push_back(std::move(rec));
  }
  res["by_scope"] = by_scope;
  res["broken"] = std::move(broken);
  json groups = json::array();
  for (const auto& page : page_order) {
    groups.push_back(
        {{"page", page}, {"page_disp", display_url(json(page))}, {"links", bypage[page]}});
  }
  res["bypage"] = std::move(groups);
  res["badlinks"] = badlinks;
  res["badlinks_pages"] = std::move(badlinks_pages);
  json heavy = json::array();
  for (const auto& h : list_of(links, "heavy")) {
    const json froms = list_of(h, "froms");
    heavy.push_back({{"url", member(h, "url")},
                     {"size", size_text(member(h, "size"))},
                     {"pages", froms.empty() ? json(member(h, "count")) : json(froms.size())}});
  }
  res["heavy_count"] = heavy.size();
  res["heavy"] = std::move(heavy);
  const std::pair<const char*, const char*> lists[] = {
      {"throttled", "throttled"},     {"antibot", "antibot"},       {"forbidden_list", "forbidden"},
      {"unreachable", "unreachable"}, {"functional", "functional"}, {"technical", "technical"}};
  for (const auto& [out_key, in_key] : lists) {
    json list = json::array();
    for (const auto& e : list_of(links, in_key)) list.push_back(url_record(e));
    res[out_key] = std::move(list);
  }
  res["summary"] = member(block, "summary").is_object() ? member(block, "summary") : json::object();

  std::string domain = text(member(meta, "domain"));
  if (domain.empty()) domain = project;
  std::string date = text(member(meta, "crawled_at"));
  if (date.empty()) date = run_id;
  json pages = member(meta, "total_pages");
  if (!pages.is_number()) pages = 0;
  return {{"domain", domain},
          {"date", date},
          {"pages", pages},
          {"resources", std::move(res)},
          {"branding", branding()}};
}

std::vector<fs::path> write_reports(dashboard::AppServer& server, const std::string& project,
                                    const std::string& run_id,
                                    const std::vector<std::string>& reports, const fs::path& folder,
                                    const std::string& lang) {
  std::vector<fs::path> written;
  for (const auto& kind : reports) {
    try {
      if (kind == "semantic") {
        // The route POST /api/report-semantic's own builder.
        written.push_back(report::_build_special_report("semantic",
                                                        {{"project", project},
                                                         {"after", run_id},
                                                         {"branding", branding()},
                                                         {"dest", folder.string()}},
                                                        lang));
        continue;
      }
      if (kind != "teaser") ensure_link_check(server, project, run_id);
      const json data = kind == "resources" ? resources_report_data(project, run_id)
                                            : audit_report_data(project, run_id);
      // The file of POST /api/report: prefix, company, domain, time stamp.
      const std::string prefix = kind == "teaser"      ? "apercu-premier-contact"
                                 : kind == "resources" ? "ressources-liens"
                                                       : "audit-complet";
      const fs::path target =
          folder / dashboard::report_file_name(prefix, member(member(data, "branding"), "company"),
                                               member(data, "domain"),
                                               std::chrono::system_clock::now());
      const std::string pdf = kind == "teaser"      ? report::render_teaser(data, lang)
                              : kind == "resources" ? report::render_resources(data, lang)
                                                    : report::render(data, lang);
      support::write_file_atomic(target, pdf);
      written.push_back(target);
    } catch (const Failure&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure("Rapport " + kind + " impossible : " + e.what());
    }
  }
  return written;
}

fs::path write_hygiene_pdf(const std::string& project, const std::string& run_a,
                           const std::string& run_b, const fs::path& folder,
                           const std::string& lang) {
  try {
    return report::_build_special_report("hygiene",
                                         {{"project", project},
                                          {"before", run_a},
                                          {"after", run_b},
                                          {"branding", branding()},
                                          {"dest", folder.string()}},
                                         lang);
  } catch (const std::exception& e) {
    throw Failure(std::string("Rapport d'hygiène impossible : ") + e.what());
  }
}

}  // namespace vellumkit::shell::headless
