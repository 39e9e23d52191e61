// The Audit tab: the site information, the technology snapshot and the crawl
// audit of the run's description, as check lists with status colours.
import { h } from "./dom.js";
import { T_AUDIT as T, T_COMMON, fmtInt } from "./texts.js";

function statusBadge(status) {
  const s = T.status[status] ? status : "unknown";
  return h("span", { class: `status st-${s}`, text: T.status[s] });
}

function sampleItem(item) {
  if (item === null || typeof item !== "object") return h("li", { class: "mono break", text: String(item) });
  const parts = Object.entries(item)
    .filter(([, v]) => v !== null && v !== undefined && v !== "")
    .map(([k, v]) => `${k} : ${typeof v === "object" ? JSON.stringify(v) : v}`);
  return h("li", { class: "mono break", text: parts.join(" · ") });
}

function checkList(checks) {
  return h(
    "ul",
    { class: "checks" },
    checks.map((c) => {
      const sample = Array.isArray(c.sample) ? c.sample : [];
      return h(
        "li",
        { class: `check-item st-${c.status}` },
        statusBadge(c.status),
        h(
          "div",
          { class: "check-text" },
          h("div", { class: "check-label", text: c.label || c.key || "" }),
          h("div", { class: "muted", text: c.detail || "" }),
          sample.length
            ? h("details", { class: "sample" }, h("summary", { text: T.sample(sample.length) }), h("ul", {}, sample.map(sampleItem)))
            : null,
        ),
        typeof c.count === "number" && c.count > 0 ? h("span", { class: "check-count", text: fmtInt(c.count) }) : null,
      );
    }),
  );
}

function siteInfo(meta) {
  const info = meta.siteinfo && typeof meta.siteinfo === "object" ? meta.siteinfo : {};
  const robots = info.robots && typeof info.robots === "object" ? info.robots : {};
  const tech = info.tech && typeof info.tech === "object" ? info.tech : {};
  const rows = [
    [T.startUrl, meta.start_url || ""],
    [T.cms, info.cms ? `${info.cms}${info.cms_js_rendered ? ` (${T.jsRendered})` : ""}` : T.cmsNone],
    [T.sitemapUrls, Array.isArray(meta.sitemap) ? fmtInt(meta.sitemap.length) : "—"],
    [T.aiBlocked, (robots.ai_blocked || []).join(", ") || T_COMMON.none],
    [T.seBlocked, (robots.se_blocked || []).join(", ") || T_COMMON.none],
  ];
  if (robots.content_signal_noai) rows.push([T.contentSignal, T_COMMON.yes]);
  for (const [k, label] of Object.entries(T.techFacts)) {
    if (!(k in tech)) continue;
    const v = tech[k];
    const text = v === true ? T_COMMON.yes : v === false ? T_COMMON.no : Array.isArray(v) ? v.join(", ") : String(v);
    rows.push([label, T.factValues[text] || text]);
  }
  return h("dl", { class: "kv" }, rows.flatMap(([k, v]) => [h("dt", { text: k }), h("dd", { class: "break", text: v })]));
}

export function createAuditTab(run) {
  const meta = run.meta || {};
  const tech = Array.isArray(meta.tech_snapshot) ? meta.tech_snapshot : [];
  const audit = Array.isArray(meta.crawl_audit) ? meta.crawl_audit : [];
  const root = h(
    "section",
    { class: "audit-tab" },
    h("div", { class: "card" }, h("h3", { text: T.site }), siteInfo(meta)),
    h("div", { class: "card" }, h("h3", { text: T.tech }), tech.length ? checkList(tech) : h("p", { class: "muted", text: T.noData })),
    h("div", { class: "card" }, h("h3", { text: T.crawl }), audit.length ? checkList(audit) : h("p", { class: "muted", text: T.noData })),
  );
  return { el: root };
}
