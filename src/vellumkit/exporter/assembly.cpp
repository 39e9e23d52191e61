/*
 * Turns a stored run into an export file. A format first gives its needs; the named run is then
 * read, from its database or else its legacy file, and only the needed analyses are computed into
 * a context. The writer takes that context and streams the pages again to the target, so the page
 * source must stay re-readable until the file is written. Optional analyses that fail leave an
 * empty result instead of ending the export.
 */
#include "vellumkit/exporter/assembly.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "vellumkit/exporter/flat.h"
#include "vellumkit/exporter/memo.h"
#include "vellumkit/exporter/out_file.h"
#include "vellumkit/exporter/workbook.h"
#include "vellumkit/seo/analysis.h"
#include "vellumkit/seo/issues.h"
#include "vellumkit/seo/link_status.h"
#include "vellumkit/seo/near_duplicates.h"
#include "vellumkit/seo/synthesis.h"
#include "vellumkit/seo/url_key.h"
#include "vellumkit/shell/paths.h"
#include "vellumkit/storage/db.h"
#include "vellumkit/storage/storage.h"

namespace vellumkit::exporter {

namespace {

// Limits the user's part of the name only. The longest generated name adds "_", a 15-character
// timestamp, "." and "jsonl": 80 + 1 + 15 + 1 + 5 = 102 characters.
constexpr std::size_t STEM_MAX_CHARS = 80;

// The error code overload does not throw: a path that cannot be examined counts as absent.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

json object_or_empty(const json& v) {
  return v.is_object() ? v : json::object();
}

json array_or_empty(const json& v) {
  return v.is_array() ? v : json::array();
}

// The stored sitemap list, else the meta's.
json sitemap_of(const json& stored, const json& meta) {
  // A stored list wins even when empty: a stored [] gives [], whatever the meta holds.
  if (stored.is_array()) return stored;
  return array_or_empty(meta.value("sitemap", json::array()));
}

json link_rows_or_null(const RunData& run) {
  auto stream = run.pages();
  json rows = seo::link_rows(*stream, run.meta, run.sitemap);
  // No rows become null, the context's form for "no link rows", rather than an empty array.
  return rows.is_array() && !rows.empty() ? rows : json();
}

std::string theme_text(const json& theme) {
  std::string out;
  if (theme.is_array()) {
    int n = 0;
    for (const json& word : theme) {
      // Stops at the fourth word: ["a","b","c","d"] gives "a · b · c".
      if (n++ == 3) break;
      if (!out.empty()) out += " · ";
      out += word.is_string() ? word.get<std::string>() : support::dump_json(word);
    }
  } else if (theme.is_string()) {
    out = theme.get<std::string>();
  }
  return out.empty() ? "cocon" : out;
}

// Unlike json::value(), this also replaces a null member by the fallback and accepts an `obj` that
// is not an object, so an odd stored entry yields defaults instead of throwing.
json member_or(const json& obj, std::string_view key, const json& fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it == obj.end() || it->is_null() ? fallback : *it;
}

}  // namespace

// Must match what write_export reads: the workbook takes every part of the context, jsonl and
// sitemap take the pages alone, and CSV takes the issues by page.
Needs _BESOINS_EXPORT(std::string_view fmt) {
  if (fmt == "xlsx") return ALL_NEEDS;
  if (fmt == "jsonl" || fmt == "sitemap") return {};
  Needs needs;
  needs.issues = true;
  return needs;
}

std::optional<RunData> read_named_run(std::string_view project, std::string_view run_id) {
  const auto db_path = storage::run_path(project, run_id);
  if (is_file(db_path)) {
    storage::RunDB db(db_path);
    RunData run;
    run.meta = object_or_empty(db.get_kv("meta", json::object()));
    run.sitemap = sitemap_of(db.get_kv("sitemap", nullptr), run.meta);
    db.close();
    // The lambda owns a copy of the path and opens a new stream at each call, so the pages stay
    // readable after this handle is closed and the function has returned.
    run.pages = [db_path] { return storage::stream_database(db_path); };
    return run;
  }
  // Nothing is returned only when neither file exists. A legacy file that is there but does not
  // load as an object throws, so callers can tell a missing run from an unreadable one.
  if (!is_file(storage::legacy_run_path(project, run_id))) return std::nullopt;
  auto legacy = storage::load_run(project, run_id);
  if (!legacy || !legacy->is_object()) {
    throw storage::StorageError("run illisible : " + std::string(project) + "/" +
                                std::string(run_id));
  }
  RunData run;
  run.meta = object_or_empty(legacy->value("meta", json::object()));
  run.sitemap = sitemap_of(legacy->value("sitemap", json()), run.meta);
  // The shared pointer lets the page source own the list, since `legacy` is gone once this
  // function returns.
  run.pages = list_source(
      std::make_shared<const json>(array_or_empty(legacy->value("pages", json::array()))));
  return run;
}

IssueMap _compute_issues_for(const storage::ReReadableSource& pages, const json& sitemap_list,
                             const seo::LinkStatuses& extra_status, const Enrichments& enrich) {
  try {
    seo::UrlKeySet neardup;
    if (enrich.near_duplicates) {
      // Has its own try so that a failure here loses only the near-duplicate findings; the outer
      // one would drop the whole issue map.
      try {
        neardup = enrich.near_duplicates(pages);
      } catch (const std::exception&) {
        neardup.clear();
      }
    }
    return IssueMap(
        seo::compute_export_issues(pages, seo::url_key_set(sitemap_list), neardup, extra_status));
  } catch (const std::exception&) {
    return IssueMap();
  }
}

ExportContext named_export_context(std::string_view project, std::string_view run_id,
                                   const Needs& needs, const Enrichments& enrich) {
  auto run = read_named_run(project, run_id);
  if (!run) {
    throw std::runtime_error("run introuvable : " + std::string(project) + "/" +
                             std::string(run_id));
  }
  // Issues, links and keywords each walk the pages, and the writer walks them again. Cluster data
  // comes from the meta alone, so it does not count here.
  const bool several_passes = needs.issues || needs.liens || needs.lexical;
  // Replaced in `run` before anything else, so that the context and every analysis below share the
  // wrapped source.
  if (several_passes) run->pages = _source_memorisee(run->pages);
  ExportContext ctx;
  ctx.pages = run->pages;
  if (needs.issues) {
    ctx.issues_map = _compute_issues_for(run->pages, run->sitemap,
                                         seo::link_statuses_from_meta(run->meta), enrich);
    // Derived from issues_map, so it has to follow it. Without the issues need both stay empty.
    ctx.bypage = _invert_issues(ctx.issues_map);
  }
  if (needs.liens) ctx.links_broken = link_rows_or_null(*run);
  if (needs.cocons) ctx.cocoons = _cocoons_export_shape(run->meta.value("cocoons", json()));
  if (needs.lexical && enrich.keyword_report) {
    try {
      ctx.keywords = enrich.keyword_report(run->pages);
    } catch (const std::exception&) {
      ctx.keywords = nullptr;
    }
  }
  return ctx;
}

Enrichments standard_enrichments() {
  Enrichments e;
  // Opens its own stream, so the analysis starts at the first page whatever was read before.
  e.near_duplicates = [](const storage::ReReadableSource& pages) {
    auto stream = pages();
    return seo::neardup_set(seo::near_duplicates(seo::walk(*stream)));
  };
  e.keyword_report = [](const storage::ReReadableSource& pages) {
    auto stream = pages();
    return seo::keyword_report(seo::walk(*stream), {});
  };
  e.synthesis = [](const storage::ReReadableSource& pages, const json& meta, const json& sitemap) {
    return seo::build_synthesis(pages, meta, sitemap);
  };
  return e;
}

json _cocoons_export_shape(const json& cocoons) {
  // Null means no usable cluster result; a result with metrics but no clusters gives an object
  // with empty lists instead.
  if (!cocoons.is_object() || !cocoons.contains("metrics")) return nullptr;
  json shape = {
      {"clusters", json::array()}, {"orphans", json::array()}, {"unclustered", json::array()}};
  for (const json& c : array_or_empty(cocoons.value("clusters", json::array()))) {
    json size = member_or(c, "size", 0);
    // A missing, null or zero size is replaced by the number of listed pages: no size and four
    // pages give 4.
    if (size == 0) size = array_or_empty(member_or(c, "pages", json::array())).size();
    shape["clusters"].push_back({{"theme", theme_text(member_or(c, "theme", ""))},
                                 {"size", size},
                                 {"cohesion", member_or(c, "cohesion", nullptr)},
                                 {"hub", seo::short_url_of(member_or(c, "hub", ""))}});
  }
  for (const json& o : array_or_empty(cocoons.value("orphans_ranked", json::array()))) {
    shape["orphans"].push_back({{"url", seo::short_url_of(member_or(o, "url", ""))},
                                {"cocon", member_or(o, "cocon", "")},
                                {"out", member_or(o, "out", 0)}});
  }
  for (const json& u : array_or_empty(cocoons.value("unclustered_ranked", json::array()))) {
    shape["unclustered"].push_back(
        {{"url", seo::short_url_of(member_or(u, "url", ""))}, {"inl", member_or(u, "inl", 0)}});
  }
  return shape;
}

void write_export(std::string_view fmt, const std::filesystem::path& target,
                  const ExportContext& ctx, const std::string& lang) {
  if (fmt == "xlsx") {
    WorkbookData data;
    data.broken = ctx.links_broken;
    // These pointers borrow from `ctx`, which outlives the call that writes the workbook.
    data.issues = &ctx.issues_map;
    data.issues_by_page = &ctx.bypage;
    data.cocoons = ctx.cocoons;
    data.keywords = ctx.keywords;
    data.lang = lang;
    write_xlsx_stream(ctx.pages, target, data);
  } else if (fmt == "jsonl") {
    write_jsonl_stream(ctx.pages, target);
  } else if (fmt == "sitemap") {
    auto stream = ctx.pages();
    // The whole XML is built before the part file is created, so a failure while reading pages
    // leaves the target alone.
    const std::string xml = to_sitemap_xml(*stream);
    PartFile part(target);
    OutFile out(part.path());
    out.write(xml);
    out.close();
    // Comes after the close: an exception while writing or closing skips the commit.
    part.commit();
  } else {
    // Any other format name is written as CSV; _BESOINS_EXPORT and export_extension use the same
    // fallback and have to change together with this one.
    write_csv_stream(ctx.pages, target, &ctx.bypage, lang);
  }
}

std::string export_extension(std::string_view fmt) {
  if (fmt == "xlsx") return "xlsx";
  if (fmt == "jsonl") return "jsonl";
  if (fmt == "sitemap") return "xml";
  return "csv";
}

std::string export_stem(std::string_view fmt, const std::optional<std::string>& name) {
  // The format's default stem applies only when no name was given. A name that cleans down to
  // nothing becomes "export" instead.
  if (!name) {
    if (fmt == "jsonl") return "seo_quandrelix_textes";
    if (fmt == "sitemap") return "sitemap";
    return "seo_quandrelix";
  }
  const std::string stem = shell::clean_file_name(*name, STEM_MAX_CHARS);
  return stem.empty() ? "export" : stem;
}

std::string export_file_name(std::string_view fmt, const std::optional<std::string>& name,
                             std::chrono::system_clock::time_point now) {
  return export_stem(fmt, name) + "_" + storage::run_timestamp(now) + "." + export_extension(fmt);
}

}  // namespace vellumkit::exporter
